#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vesk
{

/** Byte layout of the two files shared with the maker's other products. The
    offsets are fixed to the byte: other programs map the same files. */
namespace spectra
{
    constexpr std::size_t fileSize = 73348;
    constexpr int slotCount = 48;
    constexpr std::size_t slotSize = 1528;
    constexpr std::size_t viewMs = 0;                  // u32, written by displays only
    constexpr std::size_t firstSlot = 4;

    // Offsets inside a slot.
    constexpr std::size_t id = 0;                      // u32, 0 = free
    constexpr std::size_t beatMs = 4;                  // u32 heartbeat
    constexpr std::size_t spectrumMs = 8;              // u32
    constexpr std::size_t label = 12;                  // 96 bytes UTF-8, zero-terminated
    constexpr std::size_t labelSize = 96;
    constexpr std::size_t spectrum = 108;              // 160 floats, dB
    constexpr int spectrumPoints = 160;
    constexpr std::size_t bandCount = 748;             // u32
    constexpr std::size_t bandVersion = 752;           // u32, not ours
    constexpr std::size_t commandVersion = 756;        // u32, not ours
    constexpr std::size_t bands = 760;                 // 384 bytes, not ours
    constexpr std::size_t commands = 1144;             // 384 bytes, not ours

    constexpr uint32_t liveMs = 5000;                  // heartbeat age still counted live
    constexpr uint32_t wantedMs = 2000;                // viewMs age that still asks for spectra

    constexpr std::size_t slotOffset (int slot) noexcept { return firstSlot + slotSize * (std::size_t) slot; }

    static_assert (firstSlot + slotSize * slotCount == fileSize, "spectra table layout");
    static_assert (commands + 384 == slotSize, "spectra slot layout");
    static_assert (spectrum + 4 * spectrumPoints == bandCount, "spectra slot layout");
}

namespace bass
{
    constexpr std::size_t fileSize = 96;
    constexpr int slotCount = 8;
    constexpr std::size_t id = 0;                      // + 4 * slot
    constexpr std::size_t on = 32;                     // + 4 * slot
    constexpr std::size_t beatMs = 64;                 // + 4 * slot
    constexpr uint32_t liveMs = 499;
}

inline constexpr const char* kSharedFolderName = "VeskwoodAudio";
inline constexpr const char* kSpectraFileName = "spectra_v2.bin";
inline constexpr const char* kBassFileName = "bass_v1.bin";

//==============================================================================
/** The machine-wide millisecond counter every process shares (it counts from
    system start). Ages are unsigned differences so they survive the wrap. */
inline uint32_t nowMs() noexcept                       { return juce::Time::getMillisecondCounter(); }
inline uint32_t ageMs (uint32_t now, uint32_t stamp) noexcept { return now - stamp; }

/** Single 32-bit words of a mapped table. Other processes write the same words,
    so every access is one atomic word; writers exchange, readers load. */
inline uint32_t loadWord (const void* base, std::size_t offset) noexcept
{
    return __atomic_load_n (reinterpret_cast<const uint32_t*> (static_cast<const uint8_t*> (base) + offset),
                            __ATOMIC_RELAXED);
}

inline uint32_t exchangeWord (void* base, std::size_t offset, uint32_t value) noexcept
{
    return __atomic_exchange_n (reinterpret_cast<uint32_t*> (static_cast<uint8_t*> (base) + offset),
                                value, __ATOMIC_SEQ_CST);
}

/** Bulk fields (label, spectrum) are written word by word without ordering;
    readers accept momentarily mixed content. */
inline void storeWordRelaxed (void* base, std::size_t offset, uint32_t value) noexcept
{
    __atomic_store_n (reinterpret_cast<uint32_t*> (static_cast<uint8_t*> (base) + offset), value, __ATOMIC_RELAXED);
}

//==============================================================================
/** Liveness rules shared with the other products. */
bool spectraSlotLive (const void* table, int slot, uint32_t now) noexcept;
bool spectrumWanted (const void* table, uint32_t now) noexcept;
bool bassSlotLive (const void* table, int slot, uint32_t now) noexcept;

/** High-pass "With Vesk Bass" state from the bass table: 0 = no live bass
    instance (or no table), 1 = live instances exist and all are off, 2 = a live
    one is on. Reads 24 words. */
int bassLinkStateFrom (const void* table, uint32_t now) noexcept;

//==============================================================================
/** One shared file, mapped read-write at an address that stays the same for the
    object's life.

    Any process of the same user can truncate, grow, replace or hard-link the file
    at any moment, and touching a mapped page past a shortened file's end raises
    SIGBUS. So the mapping is never trusted for longer than one use:
    - `acquire` checks, every time, that the name still leads to the mapped file
      and that it is our own regular file of exactly the table's size with a
      single link. If not, the range is swapped for private zero pages and the
      file is opened afresh, at most once a second.
    - Opening reserves the file's blocks first, so a sparse file on a full disk
      is refused instead of faulting on the first write into it.
    - A fault inside the range between two checks (the file cut short meanwhile)
      swaps the range for private zero pages and the access goes on there; every
      other SIGBUS goes to whatever handled it before.
    Because the address never changes, a pointer from `acquire` stays safe to
    touch; after a loss it reads and writes private zeros nobody else sees.

    The folder lives at a predictable path in a world-writable directory, so
    nothing is followed or trusted blindly: the folder and the file must be ours
    and not symbolic links, the file a regular one (a named pipe is refused
    without waiting on it), and a missing or wrongly sized file is replaced
    atomically by a zero-filled one. Anything unexpected gives no table; callers
    then stay quiet. Message thread (or any thread but the audio thread). */
class SharedTable
{
public:
    /** Where the file lives; asked again whenever the file is (re)opened. */
    using FolderSource = std::function<juce::File()>;

    SharedTable (FolderSource folder, const char* name, std::size_t size);
    ~SharedTable();

    /** Maps `name` in `folder` with exactly `size` bytes, or returns null. */
    static std::unique_ptr<SharedTable> open (const juce::File& folder, const char* name, std::size_t size);

    /** The mapping while the file under it is sound, else null (see the class notes). */
    uint8_t* acquire();

    /** The fixed address of the mapping, whether or not the file is still under it. */
    uint8_t* data() const noexcept          { return base; }
    std::size_t size() const noexcept       { return length; }

    /** Reserves a file's blocks: 0 or an errno value. Replaceable so that a full
        disk can be tried without one. */
    using BlockReserver = int (*) (int fd, std::size_t size);
    static int reserveBlocks (int fd, std::size_t size) noexcept;
    static void setBlockReserver (BlockReserver reserver) noexcept;

    SharedTable (const SharedTable&) = delete;
    SharedTable& operator= (const SharedTable&) = delete;

private:
    bool fileStillSound() const;
    bool attach();
    void detach() noexcept;

    const FolderSource folderSource;
    const std::string name;
    const std::size_t length;
    std::size_t mappedLength = 0;
    uint8_t* base = nullptr;
    int guardIndex = -1;

    std::mutex lock;
    int fd = -1;
    std::string path;
    bool tried = false;
    uint32_t lastTryMs = 0;
};

/** "VeskwoodAudio" under TMPDIR (or /tmp), created owner-only (with any missing parents) if missing. */
juce::File sharedDir();

/** The same path, without creating anything. */
juce::File sharedDirPath();

/** The process-wide tables, each checked on every call (see SharedTable::acquire):
    null while unavailable. Test for null every time, and never call these on the
    audio thread: they make system calls. */
uint8_t* spectraTable();
uint8_t* bassTable();

} // namespace vesk
