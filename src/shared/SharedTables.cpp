#include "shared/SharedTables.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    /** Closes a descriptor on every exit path of the opening steps. */
    struct Fd
    {
        explicit Fd (int d = -1) noexcept : fd (d) {}
        ~Fd() { if (fd >= 0) ::close (fd); }
        Fd (const Fd&) = delete;
        Fd& operator= (const Fd&) = delete;
        int release() noexcept { const auto d = fd; fd = -1; return d; }
        int fd;
    };

    bool ownedByUs (const struct stat& st) noexcept     { return st.st_uid == ::geteuid(); }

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

    /** Opens `name` as a regular file of ours, never through a link. */
    int openOwnFile (int dirFd, const char* name, int extraFlags, struct stat& st)
    {
        Fd file (::openat (dirFd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0644));
        if (file.fd < 0)
            return -1;

        if (::fstat (file.fd, &st) != 0 || ! S_ISREG (st.st_mode) || ! ownedByUs (st))
        {
            errno = EPERM;
            return -1;
        }

        return file.release();
    }
}

SharedTable::SharedTable (int fileFd, uint8_t* mapped, std::size_t size) noexcept
    : fd (fileFd), bytes (mapped), length (size)
{
}

SharedTable::~SharedTable()
{
    ::munmap (bytes, length);
    ::close (fd);
}

std::unique_ptr<SharedTable> SharedTable::open (const juce::File& folder, const char* name, std::size_t size)
{
    Fd dir (openSafeFolder (folder));
    if (dir.fd < 0)
        return {};

    struct stat st {};
    Fd file (openOwnFile (dir.fd, name, 0, st));

    if (file.fd < 0)
    {
        if (errno != ENOENT)
            return {};                          // a link, someone else's file, or unreadable
    }
    else if (st.st_size == (off_t) size)
    {
        // Right size: used as found, whatever it holds.
    }
    else
    {
        ::close (file.release());
    }

    if (file.fd < 0)
    {
        if (! replaceWithZeros (dir.fd, name, size))
            return {};

        file.fd = openOwnFile (dir.fd, name, O_CREAT, st);
        if (file.fd < 0 || st.st_size < (off_t) size)
            return {};
    }

    void* mapped = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (mapped == MAP_FAILED)
        return {};

    return std::unique_ptr<SharedTable> (new SharedTable (file.release(), static_cast<uint8_t*> (mapped), size));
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
    static const auto table = SharedTable::open (sharedDir(), kSpectraFileName, spectra::fileSize);
    return table != nullptr ? table->data() : nullptr;
}

uint8_t* bassTable()
{
    static const auto table = SharedTable::open (sharedDir(), kBassFileName, bass::fileSize);
    return table != nullptr ? table->data() : nullptr;
}

} // namespace vesk
