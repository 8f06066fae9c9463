/* fcntl as the test binary sees it: the system's, except that a test can have the next seals that forbid
   writing refused as busy, as the system refuses them while it still holds a page of the file for its
   own work (moving it, for one). Everything else passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>

static atomic_int sealsToRefuse, sealsRefused;

void sealrefusal_refuseNext (int count)
{
    atomic_store (&sealsRefused, 0);
    atomic_store (&sealsToRefuse, count);
}

int sealrefusal_refused (void)
{
    return atomic_load (&sealsRefused);
}

typedef int (*Fcntl) (int, int, ...);
static _Atomic (Fcntl) real;

static Fcntl realFcntl (void)
{
    Fcntl f = atomic_load (&real);
    if (f == 0)
    {
        f = (Fcntl) dlsym (RTLD_NEXT, "fcntl");
        atomic_store (&real, f);
    }
    return f;
}

/* Found before any thread of the test's starts. */
__attribute__ ((constructor)) static void findTheSystemsFcntl (void) { realFcntl(); }

int fcntl (int fd, int command, ...)
{
    va_list arguments;
    va_start (arguments, command);
    void* argument = va_arg (arguments, void*);
    va_end (arguments);

    if (command == F_ADD_SEALS && ((long) argument & F_SEAL_WRITE) != 0)
    {
        int left = atomic_load (&sealsToRefuse);
        while (left > 0 && ! atomic_compare_exchange_weak (&sealsToRefuse, &left, left - 1))
        {
        }
        if (left > 0)
        {
            atomic_fetch_add (&sealsRefused, 1);
            errno = EBUSY;
            return -1;
        }
    }
    return realFcntl() (fd, command, argument);
}
