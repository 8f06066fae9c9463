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

int fcntl (int fd, int command, ...)
{
    static int (*real) (int, int, ...);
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
    if (real == 0)
        real = (int (*) (int, int, ...)) dlsym (RTLD_NEXT, "fcntl");
    return real (fd, command, argument);
}
