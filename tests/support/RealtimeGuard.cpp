// Interposes the allocator, the blocking pthread and semaphore calls, a few blocking system
// calls and the calls that do file work (open, close, mkdir, rename, stat, ...) for the whole
// test binary. Everything forwards to glibc; only calls made while a
// RealtimeGuard is alive on the calling thread are recorded.

#include "support/RealtimeGuard.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <cstdarg>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc's own allocator entry points, called directly so the wrappers below never re-enter
// themselves and allocate without any dlsym lookup.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// Per thread, set only while a RealtimeGuard lives on that thread.
thread_local bool armed = false;
// Per-thread re-entry flag, so whatever note() itself calls is neither counted nor recursed into.
thread_local bool recording = false;

// Counters shared by all threads; only the call that takes the count from 0 fills firstSymbol and
// frames.
std::atomic<int> violationCount { 0 };
std::atomic<const char*> firstSymbol { nullptr };
constexpr int maxFrames = 48;
void* frames[maxFrames];
std::atomic<int> frameCount { 0 };

// Counts every armed call, but records the symbol and stack only for the first one since the last
// reset.
void note (const char* symbol) noexcept
{
    if (! armed || recording)
        return;
    recording = true;
    if (violationCount.fetch_add (1) == 0)
    {
        firstSymbol.store (symbol);
        // backtrace() was warmed up when the first guard was made, so it no longer allocates.
        frameCount.store (backtrace (frames, maxFrames));
    }
    recording = false;
}

template <typename Fn>
Fn realFunction (const char* name) noexcept
{
    // RTLD_NEXT finds glibc's definition behind ours; dlsym itself does not come back here.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

// Looks the real symbol up once per wrapper through a function-local static and aborts if it is
// missing, since the call would have nowhere to go.
#define CORVANE_REAL(fnType, name)                                 \
    static const auto real = realFunction<fnType> (name);          \
    if (real == nullptr)                                           \
        std::abort();

// Raises the alignment to at least a pointer's size: a request for 1 becomes 8 on a 64-bit build.
void* alignedAlloc (size_t alignment, size_t size) noexcept
{
    return __libc_memalign (alignment < sizeof (void*) ? sizeof (void*) : alignment, size);
}
} // namespace

//==============================================================================
// C allocator
extern "C"
{
void* malloc (size_t size) noexcept
{
    note ("malloc");
    return __libc_malloc (size);
}

void free (void* p) noexcept
{
    // Freeing null is not counted, because it does no allocator work.
    if (p != nullptr)
        note ("free");
    __libc_free (p);
}

void* calloc (size_t count, size_t size) noexcept
{
    note ("calloc");
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size) noexcept
{
    note ("realloc");
    return __libc_realloc (p, size);
}

int posix_memalign (void** out, size_t alignment, size_t size) noexcept
{
    // The call is counted even when its arguments are rejected.
    note ("posix_memalign");
    // POSIX alignment rule: a power of two that is a multiple of the pointer size, so 24 fails
    // and, on 64-bit, so does 4; *out stays untouched on any error.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    note ("aligned_alloc");
    return alignedAlloc (alignment, size);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    note ("memalign");
    return alignedAlloc (alignment, size);
}

//==============================================================================
// Locks and waits
int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    // Each lock and wait below is counted even when it would not block, as with the try variants.
    note ("pthread_mutex_lock");
    CORVANE_REAL (int (*) (pthread_mutex_t*), "pthread_mutex_lock")
    return real (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
{
    note ("pthread_mutex_trylock");
    CORVANE_REAL (int (*) (pthread_mutex_t*), "pthread_mutex_trylock")
    return real (m);
}

int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t) noexcept
{
    note ("pthread_mutex_timedlock");
    CORVANE_REAL (int (*) (pthread_mutex_t*, const struct timespec*), "pthread_mutex_timedlock")
    return real (m, t);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
{
    note ("pthread_rwlock_rdlock");
    CORVANE_REAL (int (*) (pthread_rwlock_t*), "pthread_rwlock_rdlock")
    return real (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
{
    note ("pthread_rwlock_wrlock");
    CORVANE_REAL (int (*) (pthread_rwlock_t*), "pthread_rwlock_wrlock")
    return real (l);
}

int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept
{
    note ("pthread_rwlock_tryrdlock");
    CORVANE_REAL (int (*) (pthread_rwlock_t*), "pthread_rwlock_tryrdlock")
    return real (l);
}

int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept
{
    note ("pthread_rwlock_trywrlock");
    CORVANE_REAL (int (*) (pthread_rwlock_t*), "pthread_rwlock_trywrlock")
    return real (l);
}

int pthread_spin_lock (pthread_spinlock_t* l) noexcept
{
    note ("pthread_spin_lock");
    CORVANE_REAL (int (*) (pthread_spinlock_t*), "pthread_spin_lock")
    return real (l);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    note ("pthread_cond_wait");
    CORVANE_REAL (int (*) (pthread_cond_t*, pthread_mutex_t*), "pthread_cond_wait")
    return real (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    note ("pthread_cond_timedwait");
    CORVANE_REAL (int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*), "pthread_cond_timedwait")
    return real (c, m, t);
}

int sem_wait (sem_t* s)
{
    note ("sem_wait");
    CORVANE_REAL (int (*) (sem_t*), "sem_wait")
    return real (s);
}

int sem_timedwait (sem_t* s, const struct timespec* t)
{
    note ("sem_timedwait");
    CORVANE_REAL (int (*) (sem_t*, const struct timespec*), "sem_timedwait")
    return real (s, t);
}

//==============================================================================
// Blocking or slow system calls
ssize_t write (int fd, const void* data, size_t size)
{
    // Every write is counted, including to stdout or stderr.
    note ("write");
    CORVANE_REAL (ssize_t (*) (int, const void*, size_t), "write")
    return real (fd, data, size);
}

ssize_t read (int fd, void* data, size_t size)
{
    note ("read");
    CORVANE_REAL (ssize_t (*) (int, void*, size_t), "read")
    return real (fd, data, size);
}

int nanosleep (const struct timespec* t, struct timespec* rest)
{
    note ("nanosleep");
    CORVANE_REAL (int (*) (const struct timespec*, struct timespec*), "nanosleep")
    return real (t, rest);
}

int usleep (useconds_t us)
{
    note ("usleep");
    CORVANE_REAL (int (*) (useconds_t), "usleep")
    return real (us);
}

// Counted because yielding hands the thread to the scheduler.
int sched_yield() noexcept
{
    note ("sched_yield");
    CORVANE_REAL (int (*)(), "sched_yield")
    return real();
}

// Page mapping and unmapping reach the kernel, so they are counted alongside the allocator.
void* mmap (void* addr, size_t len, int prot, int flags, int fd, off_t offset) noexcept
{
    note ("mmap");
    CORVANE_REAL (void* (*) (void*, size_t, int, int, int, off_t), "mmap")
    return real (addr, len, prot, flags, fd, offset);
}

int munmap (void* addr, size_t len) noexcept
{
    note ("munmap");
    CORVANE_REAL (int (*) (void*, size_t), "munmap")
    return real (addr, len);
}

//==============================================================================
// File work: opening, creating, renaming, sizing and closing files and folders
namespace
{
// The variadic mode exists only when O_CREAT or O_TMPFILE is set. O_TMPFILE carries O_DIRECTORY
// bits, hence the full-mask comparison. mode_t is read as int because of default argument
// promotion; otherwise 0 is passed.
mode_t modeArgument (int flags, va_list args) noexcept
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t> (va_arg (args, int)) : 0;
}
} // namespace

// Reads the optional mode before noting, then always forwards it as a third argument; the variadic
// parameters are the path-side parameter types.
#define CORVANE_OPEN(name, ...)                                          \
    va_list args;                                                        \
    va_start (args, flags);                                              \
    const auto mode = modeArgument (flags, args);                        \
    va_end (args);                                                       \
    note (name);                                                         \
    CORVANE_REAL (int (*) (__VA_ARGS__, int, mode_t), name)

int open (const char* path, int flags, ...)
{
    CORVANE_OPEN ("open", const char*)
    return real (path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    CORVANE_OPEN ("open64", const char*)
    return real (path, flags, mode);
}

// The directory descriptor comes first, so the macro gets both leading types.
int openat (int dir, const char* path, int flags, ...)
{
    CORVANE_OPEN ("openat", int, const char*)
    return real (dir, path, flags, mode);
}

int openat64 (int dir, const char* path, int flags, ...)
{
    CORVANE_OPEN ("openat64", int, const char*)
    return real (dir, path, flags, mode);
}

int close (int fd)
{
    // Closing a descriptor is file work too, so it is counted like open.
    note ("close");
    CORVANE_REAL (int (*) (int), "close")
    return real (fd);
}

int mkdir (const char* path, mode_t mode) noexcept
{
    note ("mkdir");
    CORVANE_REAL (int (*) (const char*, mode_t), "mkdir")
    return real (path, mode);
}

// Both rename forms are counted; renameat takes a directory descriptor for each path.
int rename (const char* from, const char* to) noexcept
{
    note ("rename");
    CORVANE_REAL (int (*) (const char*, const char*), "rename")
    return real (from, to);
}

int renameat (int fromDir, const char* from, int toDir, const char* to) noexcept
{
    note ("renameat");
    CORVANE_REAL (int (*) (int, const char*, int, const char*), "renameat")
    return real (fromDir, from, toDir, to);
}

// Unlinking goes through unlinkat only; it is counted like the other file calls.
int unlinkat (int dir, const char* path, int flags) noexcept
{
    note ("unlinkat");
    CORVANE_REAL (int (*) (int, const char*, int), "unlinkat")
    return real (dir, path, flags);
}

int ftruncate (int fd, off_t length) noexcept
{
    note ("ftruncate");
    CORVANE_REAL (int (*) (int, off_t), "ftruncate")
    return real (fd, length);
}

int fchmod (int fd, mode_t mode) noexcept
{
    note ("fchmod");
    CORVANE_REAL (int (*) (int, mode_t), "fchmod")
    return real (fd, mode);
}

int fstat (int fd, struct stat* st) noexcept
{
    // Each of the three stat forms is counted, even though none of them changes a file.
    note ("fstat");
    CORVANE_REAL (int (*) (int, struct stat*), "fstat")
    return real (fd, st);
}

int stat (const char* path, struct stat* st) noexcept
{
    note ("stat");
    CORVANE_REAL (int (*) (const char*, struct stat*), "stat")
    return real (path, st);
}

int lstat (const char* path, struct stat* st) noexcept
{
    note ("lstat");
    CORVANE_REAL (int (*) (const char*, struct stat*), "lstat")
    return real (path, st);
}
} // extern "C"

//==============================================================================
// C++ allocator, every replaceable form
namespace
{
// A zero size becomes 1, so each call still returns a distinct non-null pointer; failure throws as
// the throwing forms must.
void* newOrThrow (size_t size, const char* symbol)
{
    note (symbol);
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Same as newOrThrow, but the memory comes through alignedAlloc.
void* newAlignedOrThrow (size_t size, std::align_val_t alignment, const char* symbol)
{
    note (symbol);
    if (void* p = alignedAlloc (static_cast<size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Shared by every delete form; null is uncounted, and aligned blocks also go to __libc_free, since
// memalign memory is freed that way.
void release (void* p, const char* symbol) noexcept
{
    if (p != nullptr)
        note (symbol);
    __libc_free (p);
}
} // namespace

void* operator new (size_t size) { return newOrThrow (size, "operator new"); }
void* operator new[] (size_t size) { return newOrThrow (size, "operator new[]"); }
// The nothrow forms return null on failure instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    note ("operator new(nothrow)");
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    note ("operator new[](nothrow)");
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (size_t size, std::align_val_t a) { return newAlignedOrThrow (size, a, "operator new(aligned)"); }
void* operator new[] (size_t size, std::align_val_t a) { return newAlignedOrThrow (size, a, "operator new[](aligned)"); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note ("operator new(aligned, nothrow)");
    return alignedAlloc (static_cast<size_t> (a), size == 0 ? 1 : size);
}
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note ("operator new[](aligned, nothrow)");
    return alignedAlloc (static_cast<size_t> (a), size == 0 ? 1 : size);
}

// Size and alignment arguments are ignored; only the symbol differs between forms.
void operator delete (void* p) noexcept { release (p, "operator delete"); }
void operator delete[] (void* p) noexcept { release (p, "operator delete[]"); }
void operator delete (void* p, size_t) noexcept { release (p, "operator delete(sized)"); }
void operator delete[] (void* p, size_t) noexcept { release (p, "operator delete[](sized)"); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p, "operator delete(nothrow)"); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p, "operator delete[](nothrow)"); }
void operator delete (void* p, std::align_val_t) noexcept { release (p, "operator delete(aligned)"); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p, "operator delete[](aligned)"); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p, "operator delete(sized, aligned)"); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p, "operator delete[](sized, aligned)"); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p, "operator delete(aligned, nothrow)");
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p, "operator delete[](aligned, nothrow)");
}

//==============================================================================
namespace corvane::test
{

// Saving the previous flag lets guards nest: an inner guard's destructor leaves the outer one
// armed.
RealtimeGuard::RealtimeGuard() noexcept : wasArmed (armed)
{
    // The first backtrace() loads the unwinder (and allocates); do that before arming.
    static const bool unwinderLoaded = [] {
        void* warm[2];
        return backtrace (warm, 2) >= 0;
    }();
    (void) unwinderLoaded;
    armed = true;
}

RealtimeGuard::~RealtimeGuard() { armed = wasArmed; }

// The frames array is left as it is; a zero frameCount makes firstBacktrace ignore it.
void RealtimeGuard::reset() noexcept
{
    violationCount.store (0);
    firstSymbol.store (nullptr);
    frameCount.store (0);
}

int RealtimeGuard::violations() noexcept { return violationCount.load(); }

std::string RealtimeGuard::firstViolation()
{
    const char* s = firstSymbol.load();
    return s != nullptr ? s : "";
}

// backtrace_symbols allocates and the array is released with free, so calling this while a guard
// is alive on this thread counts those calls.
std::string RealtimeGuard::firstBacktrace()
{
    const int n = frameCount.load();
    if (n <= 0)
        return {};
    std::string text;
    if (char** symbols = backtrace_symbols (frames, n))
    {
        for (int i = 0; i < n; ++i)
            text.append ("  ").append (symbols[i]).append ("\n");
        free (symbols);
    }
    return text;
}

} // namespace corvane::test
