/* The C library's allocation, locking, waiting, file and library functions as this program defines them:
   each tells the watcher of its call (audiothread_record), then does the real thing, found with dlsym.
   dlsym itself may allocate before the real allocator is known: that comes from a small static arena. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* In AudioThreadWatch.cpp; numbers as its Call enumeration. */
void audiothread_record (int call);
/* The numbers cross into C++ as plain ints: callAllocate is 0 and callLoadLibrary is 5, and
   audiothread_record drops a number outside that range without counting it. */
enum { callAllocate, callFree, callLock, callWait, callOpenFile, callLoadLibrary };

static void* (*realMalloc) (size_t);
static void* (*realCalloc) (size_t, size_t);
static void* (*realRealloc) (void*, size_t);
static void (*realFree) (void*);
static int (*realPosixMemalign) (void**, size_t, size_t);
static void* (*realAlignedAlloc) (size_t, size_t);
static void* (*realMemalign) (size_t, size_t);
/* The lock itself without dlsym, which may lock while it looks the others up: the C library's other
   name for it. */
int libraryMutexLock (pthread_mutex_t*);
/* Binds the name at link time, so pthread_mutex_lock needs no function pointer and works before
   resolve() has run. The version tag must be one that the target's C library exports: 2.2.5 is the
   baseline of glibc on x86-64, and other architectures have their own. */
__asm__ (".symver libraryMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
static int (*realMutexTrylock) (pthread_mutex_t*);
static int (*realRwlockRdlock) (pthread_rwlock_t*);
static int (*realRwlockWrlock) (pthread_rwlock_t*);
static int (*realSemWait) (sem_t*);
static int (*realSemTimedwait) (sem_t*, const struct timespec*);
static int (*realCondWait) (pthread_cond_t*, pthread_mutex_t*);
static int (*realCondTimedwait) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
static int (*realOpen) (const char*, int, ...);
static int (*realOpenat) (int, const char*, int, ...);
static FILE* (*realFopen) (const char*, const char*);
static void* (*realDlopen) (const char*, int);

/* Seen by every library of the process, whatever visibility the build gives this program's functions. */
#define HOOK __attribute__ ((visibility ("default")))

/* resolving is set while dlsym looks the functions up, which is how malloc and calloc recognise a
   nested call. resolved is set only after the last pointer has been filled in. */
static int resolving, resolved;
static _Alignas (16) char arena[1 << 16];
static size_t arenaUsed;

static void* arenaAllocate (size_t n)
{
    /* Rounds up to a multiple of 16, so that every block keeps the arena's alignment: 1 becomes
       16, 16 stays 16, 17 becomes 32. */
    n = (n + 15) & ~(size_t) 15;
    /* A full arena fails as malloc does. Space is not given back, because free ignores arena
       blocks, so the 65536 bytes must last for all the lookups. */
    if (arenaUsed + n > sizeof arena)
        return NULL;
    void* p = arena + arenaUsed;
    arenaUsed += n;
    return p;
}

/* Tells arena blocks by address alone. The C library's allocator did not hand them out, so neither
   its free nor its realloc may get them. */
static int inArena (const void* p)
{
    return (const char*) p >= arena && (const char*) p < arena + sizeof arena;
}

/* RTLD_NEXT searches only the objects after this one. A search from the start would find the hook
   itself, which would then call itself without end. */
#define RESOLVE(var, name) var = dlsym (RTLD_NEXT, name)

static void resolve (void)
{
    /* A hook reached from inside dlsym returns here instead of starting the lookups again. Its
       pointer may still be NULL then, so malloc and calloc test resolving before they come here. */
    if (resolved || resolving)
        return;
    resolving = 1;
    RESOLVE (realMalloc, "malloc");
    RESOLVE (realCalloc, "calloc");
    RESOLVE (realRealloc, "realloc");
    RESOLVE (realFree, "free");
    RESOLVE (realPosixMemalign, "posix_memalign");
    RESOLVE (realAlignedAlloc, "aligned_alloc");
    RESOLVE (realMemalign, "memalign");
    RESOLVE (realMutexTrylock, "pthread_mutex_trylock");
    RESOLVE (realRwlockRdlock, "pthread_rwlock_rdlock");
    RESOLVE (realRwlockWrlock, "pthread_rwlock_wrlock");
    RESOLVE (realSemWait, "sem_wait");
    RESOLVE (realSemTimedwait, "sem_timedwait");
    RESOLVE (realCondWait, "pthread_cond_wait");
    RESOLVE (realCondTimedwait, "pthread_cond_timedwait");
    RESOLVE (realOpen, "open");
    RESOLVE (realOpenat, "openat");
    RESOLVE (realFopen, "fopen");
    RESOLVE (realDlopen, "dlopen");
    resolving = 0;
    resolved = 1;
}

/* Early, though a library's constructor may still come first: every function resolves when it must. */
__attribute__ ((constructor (101))) static void resolveAtStart (void) { resolve(); }

HOOK void* malloc (size_t n)
{
    if (! resolved)
    {
        /* The arena serves until the last lookup is done, even once realMalloc is known, and these
           blocks are not recorded. */
        if (resolving)
            return arenaAllocate (n);
        resolve();
    }
    audiothread_record (callAllocate);
    return realMalloc (n);
}

HOOK void* calloc (size_t count, size_t size)
{
    if (! resolved)
    {
        if (resolving)
        {
            void* p = arenaAllocate (count * size);
            if (p != NULL)
                memset (p, 0, count * size);
            return p;
        }
        resolve();
    }
    audiothread_record (callAllocate);
    return realCalloc (count, size);
}

HOOK void* realloc (void* p, size_t n)
{
    if (! resolved)
        resolve();
    /* One call counts as one allocation, also when it moves the block and so releases the old one. */
    audiothread_record (callAllocate);
    if (inArena (p))
    {
        /* The arena keeps no sizes: copy what may belong to the block, never past the arena's end. */
        const size_t left = (size_t) (arena + sizeof arena - (const char*) p);
        /* With p at offset 65504 of the 65536 bytes, left is 32: growing to 100 copies 32 bytes.
           The old block stays in the arena unused. A null p is not in the arena and goes on to
           realRealloc, which allocates. */
        void* moved = realMalloc (n);
        if (moved != NULL)
            memcpy (moved, p, n < left ? n : left);
        return moved;
    }
    return realRealloc (p, n);
}

HOOK void free (void* p)
{
    /* This comes before the test of resolved, so dlsym can release an arena block while realFree
       is still unknown. Neither case is recorded. */
    if (p == NULL || inArena (p))
        return;
    if (! resolved)
        resolve();
    audiothread_record (callFree);
    realFree (p);
}

HOOK int posix_memalign (void** out, size_t alignment, size_t n)
{
    if (! resolved)
        resolve();
    audiothread_record (callAllocate);
    return realPosixMemalign (out, alignment, n);
}

HOOK void* aligned_alloc (size_t alignment, size_t n)
{
    if (! resolved)
        resolve();
    audiothread_record (callAllocate);
    return realAlignedAlloc (alignment, n);
}

HOOK void* memalign (size_t alignment, size_t n)
{
    if (! resolved)
        resolve();
    audiothread_record (callAllocate);
    return realMemalign (alignment, n);
}

HOOK int pthread_mutex_lock (pthread_mutex_t* m)
{
    /* Unlike the other hooks this one does not resolve: a lock taken before or during the lookups
       goes straight to the library, unrecorded. */
    if (resolved)
        audiothread_record (callLock);
    return libraryMutexLock (m);
}

HOOK int pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (! resolved)
        resolve();
    /* Counted whether or not the lock is obtained, although a try does not block. */
    audiothread_record (callLock);
    return realMutexTrylock (m);
}

HOOK int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    if (! resolved)
        resolve();
    audiothread_record (callLock);
    return realRwlockRdlock (l);
}

HOOK int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    if (! resolved)
        resolve();
    audiothread_record (callLock);
    return realRwlockWrlock (l);
}

HOOK int sem_wait (sem_t* s)
{
    if (! resolved)
        resolve();
    /* Recorded before the call, so it counts even when the semaphore is free and the thread does
       not sleep. */
    audiothread_record (callWait);
    return realSemWait (s);
}

HOOK int sem_timedwait (sem_t* s, const struct timespec* t)
{
    if (! resolved)
        resolve();
    audiothread_record (callWait);
    return realSemTimedwait (s, t);
}

HOOK int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    if (! resolved)
        resolve();
    audiothread_record (callWait);
    return realCondWait (c, m);
}

HOOK int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    if (! resolved)
        resolve();
    audiothread_record (callWait);
    return realCondTimedwait (c, m, t);
}

HOOK int open (const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const unsigned mode = va_arg (args, unsigned);
    va_end (args);
    if (! resolved)
        resolve();
    audiothread_record (callOpenFile);
    return realOpen (path, flags, mode);
}

HOOK int openat (int directory, const char* path, int flags, ...)
{
    va_list args;
    va_start (args, flags);
    const unsigned mode = va_arg (args, unsigned);
    va_end (args);
    if (! resolved)
        resolve();
    audiothread_record (callOpenFile);
    return realOpenat (directory, path, flags, mode);
}

HOOK FILE* fopen (const char* path, const char* mode)
{
    if (! resolved)
        resolve();
    audiothread_record (callOpenFile);
    return realFopen (path, mode);
}

HOOK void* dlopen (const char* file, int flags)
{
    if (! resolved)
        resolve();
    /* Recorded first, so an attempt that fails to load counts too. */
    audiothread_record (callLoadLibrary);
    return realDlopen (file, flags);
}
