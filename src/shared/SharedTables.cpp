#include "shared/SharedTables.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Code that must not enter a sanitizer's runtime at all, atomics included (clang; other
// compilers build no sanitized binaries of ours).
#if defined(__has_attribute)
 #if __has_attribute (disable_sanitizer_instrumentation)
  #define VESK_UNINSTRUMENTED __attribute__ ((disable_sanitizer_instrumentation))
 #endif
#endif
#ifndef VESK_UNINSTRUMENTED
 #define VESK_UNINSTRUMENTED
#endif

namespace vesk
{

bool spectraSlotLive (const void* table, int slot, uint32_t now) noexcept
{
    const auto base = spectra::slotOffset (slot);
    return loadWord (table, base + spectra::id) != 0
        && ageMs (now, loadWord (table, base + spectra::beatMs)) <= spectra::liveMs;
}

bool spectrumWanted (const void* table, uint32_t now) noexcept
{
    return ageMs (now, loadWord (table, spectra::viewMs)) <= spectra::wantedMs;
}

bool bassSlotLive (const void* table, int slot, uint32_t now) noexcept
{
    const auto word = 4 * (std::size_t) slot;
    return loadWord (table, bass::id + word) != 0
        && ageMs (now, loadWord (table, bass::beatMs + word)) <= bass::liveMs;
}

int bassLinkStateFrom (const void* table, uint32_t now) noexcept
{
    if (table == nullptr)
        return 0;

    int state = 0;
    for (int slot = 0; slot < bass::slotCount; ++slot)
        if (bassSlotLive (table, slot, now))
            state = std::max (state, loadWord (table, bass::on + 4 * (std::size_t) slot) != 0 ? 2 : 1);

    return state;
}

//==============================================================================
namespace
{
    constexpr uint32_t kRetryMs = 1000;

    /** Closes a descriptor on every exit path of the opening steps. */
    struct Fd
    {
        explicit Fd (int d = -1) noexcept : fd (d) {}
        ~Fd() { if (fd >= 0) ::close (fd); }
        Fd (const Fd&) = delete;
        Fd& operator= (const Fd&) = delete;
        int release() noexcept { const auto d = fd; fd = -1; return d; }
        void reset() noexcept { if (fd >= 0) ::close (fd); fd = -1; }
        int fd;
    };

    bool ownedByUs (const struct stat& st) noexcept     { return st.st_uid == ::geteuid(); }

    /** A table file we may map: our own regular file of the exact size, and its only name, so
        no other file changes through it. */
    bool soundTableFile (const struct stat& st, std::size_t size) noexcept
    {
        return S_ISREG (st.st_mode) && ownedByUs (st) && st.st_nlink == 1 && st.st_size == (off_t) size;
    }

    bool writeAll (int fd, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= (std::size_t) n;
        }
        return true;
    }

    /** Writes `size` zero bytes under a fresh name in the folder and renames the
        result over `name`, so no reader ever maps a half-written file and no
        existing entry (or link) is written through. */
    bool replaceWithZeros (int dirFd, const char* name, std::size_t size)
    {
        const std::vector<char> zeros (size);   // may throw std::bad_alloc, as any allocation
        juce::Random random;                    // a private generator: the first use may be on any thread

        for (int attempt = 0; attempt < 16; ++attempt)
        {
            const auto tempName = juce::String (".") + name + "."
                                + juce::String::toHexString (random.nextInt64());

            Fd temp (::openat (dirFd, tempName.toRawUTF8(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (temp.fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return false;
            }

            const bool ok = ::fchmod (temp.fd, 0644) == 0
                         && writeAll (temp.fd, zeros.data(), zeros.size())
                         && ::renameat (dirFd, tempName.toRawUTF8(), dirFd, name) == 0;

            if (! ok)
                ::unlinkat (dirFd, tempName.toRawUTF8(), 0);

            return ok;
        }

        return false;
    }

    /** The folder must be a real directory of ours, never reached through a link. Its group and
        other bits do not matter: a sister product may have made it 0775 or 0777, and every entry
        is opened without following links and checked as our own regular file once open. */
    int openSafeFolder (const juce::File& folder)
    {
        Fd dir (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0)
            return -1;

        struct stat st {};
        if (::fstat (dir.fd, &st) != 0 || ! S_ISDIR (st.st_mode) || ! ownedByUs (st))
            return -1;

        return dir.release();
    }

    /** Opens `name` as a regular file of ours with a single link, never through a symbolic link
        and never waiting (a named pipe in its place would otherwise block the open). */
    int openOwnFile (int dirFd, const char* name, int extraFlags, struct stat& st)
    {
        Fd file (::openat (dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, 0644));
        if (file.fd < 0)
            return -1;

        if (::fstat (file.fd, &st) != 0 || ! S_ISREG (st.st_mode) || ! ownedByUs (st) || st.st_nlink != 1)
        {
            errno = EPERM;
            return -1;
        }

        return file.release();
    }

    void* mapPrivateZeros (void* at, std::size_t size) noexcept
    {
        return ::mmap (at, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (at != nullptr ? MAP_FIXED : 0), -1, 0);
    }

    std::size_t wholePages (std::size_t size) noexcept
    {
        const auto page = (std::size_t) ::sysconf (_SC_PAGESIZE);
        return (size + page - 1) / page * page;
    }

    std::atomic<SharedTable::BlockReserver> blockReserver { &SharedTable::reserveBlocks };

    //==============================================================================
    /** The address ranges of the mapped tables, for the SIGBUS handler. A plain static array of
        words, each touched only through atomic builtins: the handler may run at any moment, even
        while statics are being destroyed, and must not call into anything (see below). */
    struct GuardedRange
    {
        bool used;
        uintptr_t begin;
        std::size_t size;
        bool faulted;
    };

    constexpr int kMaxGuarded = 64;
    GuardedRange guardedRanges[kMaxGuarded] {};
    struct sigaction busActionBefore {};
    std::atomic<bool> busHandlerInstalled { false };

    template <typename Word> Word loadAtomic (const Word& w) noexcept       { return __atomic_load_n (&w, __ATOMIC_ACQUIRE); }
    template <typename Word> void storeAtomic (Word& w, Word v) noexcept    { __atomic_store_n (&w, v, __ATOMIC_RELEASE); }

    /** Hands a SIGBUS that is not ours on exactly as if we had never been there. */
    void passBusErrorOn (int sig, siginfo_t* info, void* context)
    {
        const auto& before = busActionBefore;
        if ((before.sa_flags & SA_SIGINFO) != 0)
        {
            if (before.sa_sigaction != nullptr)
                before.sa_sigaction (sig, info, context);
            return;
        }
        if (before.sa_handler == SIG_IGN && info != nullptr && info->si_code <= 0)
            return;                                     // sent by someone, and ignored before
        if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
        {
            before.sa_handler (sig);
            return;
        }

        // The default action: restore it; the signal, raised again, ends the process once this
        // handler returns (a faulting access would also simply fault again).
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset (&fallback.sa_mask);
        ::sigaction (sig, &fallback, nullptr);
        ::raise (sig);
    }

    /** A table's file was cut short under the mapping between two checks: the access faulted on
        a page past the file's new end. Swap the whole range for private zeros and let the access
        go on there; the next check sees the loss and opens the file afresh.

        The fault lands inside whatever access touched the page, and a sanitizer's runtime may be
        in the middle of its own bookkeeping for that access, holding its locks (ThreadSanitizer
        does, around an atomic exchange). So this handler is left uninstrumented, reads the ranges
        with bare atomic builtins and maps with the system call itself, never through a wrapper
        that could wait on such a lock. */
    VESK_UNINSTRUMENTED void onBusError (int sig, siginfo_t* info, void* context)
    {
        const int savedErrno = errno;
        const auto address = info != nullptr ? reinterpret_cast<uintptr_t> (info->si_addr) : 0;

        for (auto& range : guardedRanges)
        {
            const auto begin = __atomic_load_n (&range.begin, __ATOMIC_ACQUIRE);
            const auto size = __atomic_load_n (&range.size, __ATOMIC_ACQUIRE);
            if (begin != 0 && address - begin < size
                && ::syscall (SYS_mmap, begin, size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != -1)
            {
                __atomic_store_n (&range.faulted, true, __ATOMIC_RELEASE);
                errno = savedErrno;
                return;
            }
        }

        errno = savedErrno;
        passBusErrorOn (sig, info, context);
    }

    /** Puts the previous handler back when the library goes (if nobody came after us), so no
        handler is left pointing into unloaded code. */
    struct BusHandlerRemoval
    {
        ~BusHandlerRemoval()
        {
            struct sigaction current {};
            if (busHandlerInstalled.load() && ::sigaction (SIGBUS, nullptr, &current) == 0
                && (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &onBusError)
            {
                ::sigaction (SIGBUS, &busActionBefore, nullptr);
                busHandlerInstalled = false;
            }
        }
    };

    void installBusHandler()
    {
        static std::once_flag once;
        std::call_once (once, []
        {
            static BusHandlerRemoval removal;
            struct sigaction action {};
            action.sa_sigaction = &onBusError;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
            sigemptyset (&action.sa_mask);
            busHandlerInstalled = ::sigaction (SIGBUS, &action, &busActionBefore) == 0;
        });
    }

    int guardRange (void* begin, std::size_t size) noexcept
    {
        installBusHandler();
        for (int i = 0; i < kMaxGuarded; ++i)
        {
            auto& range = guardedRanges[i];
            bool expected = false;
            if (__atomic_compare_exchange_n (&range.used, &expected, true, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            {
                storeAtomic (range.faulted, false);
                storeAtomic (range.size, size);
                storeAtomic (range.begin, reinterpret_cast<uintptr_t> (begin));
                return i;
            }
        }
        return -1;                                      // still works, without the fault backstop
    }

    void unguardRange (int index) noexcept
    {
        if (index < 0)
            return;
        auto& range = guardedRanges[index];
        storeAtomic (range.begin, uintptr_t { 0 });
        storeAtomic (range.size, std::size_t { 0 });
        storeAtomic (range.used, false);
    }

    bool rangeFaulted (int index) noexcept      { return index >= 0 && loadAtomic (guardedRanges[index].faulted); }
    void clearFault (int index) noexcept        { if (index >= 0) storeAtomic (guardedRanges[index].faulted, false); }
}

//==============================================================================
int SharedTable::reserveBlocks (int fd, std::size_t size) noexcept
{
   #if defined(__linux__)
    // A file system that cannot reserve keeps the fault backstop alone.
    if (::fallocate (fd, 0, 0, (off_t) size) != 0)
        return errno == EOPNOTSUPP ? 0 : errno;
    return 0;
   #elif defined(__APPLE__)
    fstore_t store { F_ALLOCATEALL, F_PEOFPOSMODE, 0, (off_t) size, 0 };
    if (::fcntl (fd, F_PREALLOCATE, &store) == -1)
        return errno == ENOTSUP ? 0 : errno;
    return 0;
   #else
    juce::ignoreUnused (fd, size);
    return 0;
   #endif
}

void SharedTable::setBlockReserver (BlockReserver reserver) noexcept
{
    blockReserver = reserver != nullptr ? reserver : &SharedTable::reserveBlocks;
}

SharedTable::SharedTable (FolderSource folder, const char* fileName, std::size_t size)
    : folderSource (std::move (folder)), name (fileName), length (size)
{
    mappedLength = wholePages (size);
    void* range = mapPrivateZeros (nullptr, mappedLength);
    if (range == MAP_FAILED)
        return;

    base = static_cast<uint8_t*> (range);
    guardIndex = guardRange (base, mappedLength);
}

SharedTable::~SharedTable()
{
    unguardRange (guardIndex);
    if (base != nullptr)
        ::munmap (base, mappedLength);
    if (fd >= 0)
        ::close (fd);
}

std::unique_ptr<SharedTable> SharedTable::open (const juce::File& folder, const char* name, std::size_t size)
{
    auto table = std::make_unique<SharedTable> ([folder] { return folder; }, name, size);
    return table->acquire() != nullptr ? std::move (table) : nullptr;
}

uint8_t* SharedTable::acquire()
{
    if (base == nullptr)
        return nullptr;

    const std::lock_guard<std::mutex> guard (lock);

    if (fd >= 0 && ! fileStillSound())
        detach();

    if (fd < 0)
    {
        const auto now = nowMs();
        if (tried && ageMs (now, lastTryMs) < kRetryMs)
            return nullptr;

        tried = true;
        lastTryMs = now;
        if (! attach())
            return nullptr;

        // The name may have been taken off a hard-linked file between opening it and counting
        // its links, leaving another file's only name elsewhere: the same check as every call.
        if (! fileStillSound())
        {
            detach();
            return nullptr;
        }
    }

    return base;
}

bool SharedTable::fileStillSound() const
{
    // The open file itself, and what the name leads to now: a file renamed over ours, a link
    // or a pipe in its place means other processes no longer see what we write.
    struct stat open {}, named {};
    return ! rangeFaulted (guardIndex)
        && ::fstat (fd, &open) == 0 && soundTableFile (open, length)
        && ::lstat (path.c_str(), &named) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool SharedTable::attach()
{
    const auto folder = folderSource();
    Fd dir (openSafeFolder (folder));
    if (dir.fd < 0)
        return false;

    struct stat st {};
    Fd file (openOwnFile (dir.fd, name.c_str(), 0, st));

    if (file.fd < 0)
    {
        if (errno != ENOENT)
            return false;                       // a link, a pipe, someone else's file, or unreadable
    }
    else if (st.st_size != (off_t) length)
    {
        file.reset();
    }
    // Right size: used as found, whatever it holds.

    if (file.fd < 0)
    {
        if (! replaceWithZeros (dir.fd, name.c_str(), length))
            return false;

        file.fd = openOwnFile (dir.fd, name.c_str(), O_CREAT, st);
        if (file.fd < 0 || st.st_size != (off_t) length)
            return false;
    }

    // A file of the right size may still be sparse; on a full disk the first write into an
    // unbacked page would fault. Reserved blocks cannot run out later.
    if (blockReserver.load() (file.fd, length) != 0)
        return false;

    clearFault (guardIndex);
    if (::mmap (base, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file.fd, 0) == MAP_FAILED)
    {
        mapPrivateZeros (base, mappedLength);   // a failed fixed mapping may have taken the range
        return false;
    }

    path = folder.getChildFile (juce::String::fromUTF8 (name.c_str())).getFullPathName().toStdString();
    fd = file.release();
    return true;
}

void SharedTable::detach() noexcept
{
    // Swapped in one step: a pointer into the range never dangles, it only stops being shared.
    mapPrivateZeros (base, mappedLength);
    ::close (fd);
    fd = -1;
}

//==============================================================================
juce::File sharedDirPath()
{
    const char* tmp = std::getenv ("TMPDIR");
    const juce::String base = (tmp != nullptr && *tmp != 0) ? juce::String::fromUTF8 (tmp) : juce::String ("/tmp");

    return juce::File::getCurrentWorkingDirectory().getChildFile (base).getChildFile (kSharedFolderName);
}

juce::File sharedDir()
{
    const auto folder = sharedDirPath();

    // TMPDIR may name a folder that does not exist yet: make the missing parents too. New
    // folders are owner-only; the maker's other products run as the same user. Failure shows
    // up later as a missing table.
    juce::Array<juce::File> missing;
    for (auto f = folder; ! f.isRoot() && ! f.exists(); f = f.getParentDirectory())
        missing.insert (0, f);
    for (const auto& f : missing)
        ::mkdir (f.getFullPathName().toRawUTF8(), 0700);
    return folder;
}

uint8_t* spectraTable()
{
    static SharedTable table (&sharedDir, kSpectraFileName, spectra::fileSize);
    return table.acquire();
}

uint8_t* bassTable()
{
    static SharedTable table (&sharedDir, kBassFileName, bass::fileSize);
    return table.acquire();
}

} // namespace vesk
