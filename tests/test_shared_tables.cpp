/*
 * Tests the process-wide shared table files. Child processes open the spectra and bass tables in a
 * folder under TMPDIR, and the parent then reads the files on disk to check their size, mode,
 * owner and the marker word the child wrote. Pure helpers for slot liveness and bass link state
 * are checked against in-memory buffers. Later sections run real processor instances in a child
 * while this process truncates, replaces, relinks and pokes the table files, then checks that
 * audio keeps playing and no other file changes. The last sections cover sparse tables on a full
 * disk and the SIGBUS handler when a mapped file is cut short.
 */
#include "SharedTestChild.h"
#include "shared/SharedTables.h"
#include "shell/Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using vesk::test::ChildProcess;
using vesk::test::ScratchFolder;

// Marker the children write at one known offset per table, so the parent can find it in the file
// and see that the mapping writes through to the file on disk.
constexpr uint32_t kMarkWord = 0xC0FFEE01u;
// Offset of the spectrum time field of spectra slot 47, which lies inside the spectra file.
constexpr std::size_t kSpectraMarkOffset = vesk::spectra::slotOffset (47) + vesk::spectra::spectrumMs;
// Offset of the heartbeat word of bass slot 7. Bass fields are parallel arrays with four bytes per
// slot, so slot 7 sits 28 bytes after beatMs.
constexpr std::size_t kBassMarkOffset = vesk::bass::beatMs + 4 * 7;

// Child: opens both process-wide tables once, reports which exist and marks
// each mapped table with one word, so the parent can see the write land in
// the very file on disk.
const corvane::test::ChildModeRegistration tablesChild ("shared-tables", [] (const std::vector<std::string>& args)
{
    // "path-only" prints only the resolved folder path and opens no table, so TMPDIR handling can
    // be checked without touching any file.
    if (! args.empty() && args[0] == "path-only")
    {
        // std::endl flushes, so the parent sees the line before the child exits.
        std::cout << vesk::sharedDirPath().getFullPathName() << std::endl;
        return 0;
    }

    // Either call can return null when its folder or file is refused. The marker goes only into
    // tables that did map, so a null table leaves its file unmarked.
    auto* spectra = vesk::spectraTable();
    auto* bass = vesk::bassTable();
    if (spectra != nullptr) vesk::exchangeWord (spectra, kSpectraMarkOffset, kMarkWord);
    if (bass != nullptr)    vesk::exchangeWord (bass, kBassMarkOffset, kMarkWord);

    // A second call must give the same mapping: one holder per process.
    const bool stable = vesk::spectraTable() == spectra && vesk::bassTable() == bass;
    // The parent compares this whole line, trailing newline included, against one expected string
    // per case.
    std::cout << "spectra=" << (spectra != nullptr) << " bass=" << (bass != nullptr) << " stable=" << stable << std::endl;
    return 0;
});

// Points TMPDIR at the given folder, so the shared folder is created inside a scratch directory.
// Checks that the child exited with 0 and returns everything it printed.
std::string runTablesChild (const std::string& tmpdir)
{
    ChildProcess child ("shared-tables", {}, { { "TMPDIR", tmpdir } });
    const auto [code, out] = child.finish();
    EXPECT_EQ (code, 0);
    return out;
}

juce::MemoryBlock contents (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

// Returns the native-endian word at offset, or 0 when the block is too short. A truncated or empty
// file therefore compares as unmarked instead of being read past its end.
uint32_t wordAt (const juce::MemoryBlock& block, std::size_t offset)
{
    uint32_t w = 0;
    if (offset + 4 <= block.getSize())
        std::memcpy (&w, static_cast<const char*> (block.getData()) + offset, 4);
    return w;
}

// Writes size copies of one byte. A size of 0 gives an empty file, which the wrong-size cases rely
// on.
void writeFilled (const juce::File& f, std::size_t size, uint8_t byte)
{
    const std::vector<char> bytes (size, (char) byte);
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

// True when every byte equals byte, except the four starting at skipOffset where a marker may sit.
// Callers pass 1u << 30 to skip nothing, because these files are far smaller than that.
bool allBytesAre (const juce::MemoryBlock& block, uint8_t byte, std::size_t skipOffset)
{
    for (std::size_t i = 0; i < block.getSize(); ++i)
        if ((i < skipOffset || i >= skipOffset + 4) && (uint8_t) block[i] != byte)
            return false;
    return true;
}

// uid of the nobody account, or 65534 when there is no such entry. It is used only in root-only
// cases, to give a folder or file an owner other than us.
uid_t nobodyUid()
{
    const auto* pw = ::getpwnam ("nobody");
    return pw != nullptr ? pw->pw_uid : (uid_t) 65534;
}

//==============================================================================
TEST (SharedTables, FreshFolderCreatesBothFilesOwnerOnlyAndMapsThemShared)
{
    // A fresh scratch TMPDIR, so the child has to create both the folder and the two files itself.
    ScratchFolder tmp;
    EXPECT_EQ (runTablesChild (tmp.str()), "spectra=1 bass=1 stable=1\n");

    const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
    struct stat st {};
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    // The folder is created owner-only: 0700 with no group or other bits.
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    const auto spectraFile = folder.getChildFile ("spectra_v2.bin");
    const auto bassFile = folder.getChildFile ("bass_v1.bin");
    ASSERT_EQ (::lstat (spectraFile.getFullPathName().toRawUTF8(), &st), 0);
    // Table files are 0644, unlike the folder, which is what keeps others out.
    EXPECT_EQ (st.st_mode & 0777, 0644u);

    const auto spectra = contents (spectraFile);
    const auto bass = contents (bassFile);
    // Sizes fixed by the two table layouts. A fresh file is all zero except for the child's
    // marker.
    EXPECT_EQ (spectra.getSize(), 73348u);
    EXPECT_EQ (bass.getSize(), 96u);
    EXPECT_EQ (wordAt (spectra, kSpectraMarkOffset), kMarkWord);   // the child's write reached the file
    EXPECT_EQ (wordAt (bass, kBassMarkOffset), kMarkWord);
    EXPECT_TRUE (allBytesAre (spectra, 0, kSpectraMarkOffset));
    EXPECT_TRUE (allBytesAre (bass, 0, kBassMarkOffset));

    // No temporary files are left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    // Both counts, with and without hidden files, come to two, so no hidden temporary name is left
    // behind either.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST (SharedTables, WrongSizeIsReplacedByZerosRightSizeKeepsContents)
{
    // kept says whether a file of that size keeps its 0xAB fill. Only the exact table size is
    // kept; one byte more or less, or an empty file, is expected to be replaced by zeros.
    struct Case { const char* file; std::size_t size; bool kept; std::size_t markOffset; };
    const Case cases[] = {
        { "spectra_v2.bin", 73347, false, kSpectraMarkOffset },
        { "spectra_v2.bin", 73348, true,  kSpectraMarkOffset },
        { "spectra_v2.bin", 73349, false, kSpectraMarkOffset },
        { "spectra_v2.bin", 0,     false, kSpectraMarkOffset },
        { "bass_v1.bin",    95,    false, kBassMarkOffset },
        { "bass_v1.bin",    96,    true,  kBassMarkOffset },
        { "bass_v1.bin",    97,    false, kBassMarkOffset },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.file) + " of " + std::to_string (c.size) + " bytes");
        ScratchFolder tmp;
        const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
        ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
        const auto file = folder.getChildFile (c.file);
        // The 0xAB prefill lets a kept file be told apart from one that was recreated as zeros.
        writeFilled (file, c.size, 0xAB);

        EXPECT_EQ (runTablesChild (tmp.str()), "spectra=1 bass=1 stable=1\n");

        const auto after = contents (file);
        // Whatever size was on disk before, the file ends at the table's own size.
        const auto expectedSize = std::string (c.file) == "bass_v1.bin" ? 96u : 73348u;
        EXPECT_EQ (after.getSize(), expectedSize);
        EXPECT_EQ (wordAt (after, c.markOffset), kMarkWord);
        // A kept file still reads 0xAB everywhere but the marker, and a replaced one reads zero.
        // Either way the marker landed, so the table was mapped.
        EXPECT_TRUE (allBytesAre (after, c.kept ? 0xAB : 0x00, c.markOffset));
    }
}

TEST (SharedTables, UnsafeOrUnusableFolderGivesNoTablesAndWritesNothingThroughLinks)
{
    // Some cases need root to chown, and one needs a non-root user because root ignores write
    // permission. The loop skips any case this user can't set up.
    const bool root = ::geteuid() == 0;

    struct Case
    {
        const char* name;
        std::function<void (const juce::File& tmp)> setUp;
        const char* expected;
        bool needsRoot = false;
        bool needsNonRoot = false;
    };

    const auto folderOf = [] (const juce::File& tmp) { return tmp.getChildFile ("VeskwoodAudio"); };
    // Creates the folder and then chmods it, because the mode given to mkdir is masked by the
    // umask and some cases need bits the umask would clear.
    const auto makeFolder = [folderOf] (const juce::File& tmp, mode_t mode)
    {
        const auto path = folderOf (tmp).getFullPathName().toStdString();
        ASSERT_EQ (::mkdir (path.c_str(), 0700), 0);
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);
    };

    const Case cases[] = {
        { "folder is a symbolic link",
          [] (const juce::File& tmp)
          {
              ASSERT_EQ (::mkdir (tmp.getChildFile ("elsewhere").getFullPathName().toRawUTF8(), 0700), 0);
              // Relative link target: the shared folder's name resolves to a sibling folder. Both
              // tables must be refused, and nothing may be created in the sibling.
              ASSERT_EQ (::symlink ("elsewhere", tmp.getChildFile ("VeskwoodAudio").getFullPathName().toRawUTF8()), 0);
          },
          "spectra=0 bass=0 stable=1\n" },
        { "spectra file is a symbolic link",
          [&] (const juce::File& tmp)
          {
              makeFolder (tmp, 0700);
              writeFilled (tmp.getChildFile ("target.bin"), 73348, 0x5A);
              // The spectra name links to a real file of the right size. Only the spectra table is
              // refused, the bass table still opens, and the target must keep its 0x5A bytes.
              ASSERT_EQ (::symlink (tmp.getChildFile ("target.bin").getFullPathName().toRawUTF8(),
                                    folderOf (tmp).getChildFile ("spectra_v2.bin").getFullPathName().toRawUTF8()), 0);
          },
          "spectra=0 bass=1 stable=1\n" },
        { "dangling symbolic link in place of the spectra file",
          [&] (const juce::File& tmp)
          {
              makeFolder (tmp, 0700);
              // A link whose target does not exist. Opening must refuse it and must not create the
              // target through the link.
              ASSERT_EQ (::symlink (tmp.getChildFile ("created-through-link.bin").getFullPathName().toRawUTF8(),
                                    folderOf (tmp).getChildFile ("spectra_v2.bin").getFullPathName().toRawUTF8()), 0);
          },
          "spectra=0 bass=1 stable=1\n" },
        { "folder cannot be created (TMPDIR is a file)",
          [] (const juce::File& tmp) { writeFilled (tmp.getChildFile ("notadir"), 1, 0); },
          "spectra=0 bass=0 stable=1\n" },
        { "folder belongs to someone else",
          [&] (const juce::File& tmp)
          {
              makeFolder (tmp, 0755);
              // chown to another user needs root, which is why this case is marked needsRoot.
              ASSERT_EQ (::chown (folderOf (tmp).getFullPathName().toRawUTF8(), nobodyUid(), (gid_t) -1), 0);
          },
          "spectra=0 bass=0 stable=1\n", true },
        { "spectra file belongs to someone else",
          [&] (const juce::File& tmp)
          {
              makeFolder (tmp, 0700);
              const auto file = folderOf (tmp).getChildFile ("spectra_v2.bin");
              writeFilled (file, 73348, 0x5A);
              ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), nobodyUid(), (gid_t) -1), 0);
          },
          "spectra=0 bass=1 stable=1\n", true },
        { "folder not writable", [&] (const juce::File& tmp) { makeFolder (tmp, 0500); }, "spectra=0 bass=0 stable=1\n", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if ((c.needsRoot && ! root) || (c.needsNonRoot && root))
            continue;   // ownership needs root to set up; root ignores write permission

        ScratchFolder tmp;
        c.setUp (tmp.path());
        // An ASSERT inside setUp only returns from the lambda. HasFatalFailure stops the test
        // here, instead of running the child on a half-built folder.
        if (testing::Test::HasFatalFailure())
            return;

        // In the TMPDIR-is-a-file case, TMPDIR points at the regular file itself, so no folder can
        // be created under it.
        const auto tmpdir = std::string (c.name).find ("TMPDIR is a file") != std::string::npos
                              ? tmp.path().getChildFile ("notadir").getFullPathName().toStdString()
                              : tmp.str();
        EXPECT_EQ (runTablesChild (tmpdir), c.expected);

        // Nothing was created or written through a link.
        EXPECT_FALSE (tmp.path().getChildFile ("elsewhere/spectra_v2.bin").exists());
        EXPECT_FALSE (tmp.path().getChildFile ("elsewhere/bass_v1.bin").exists());
        EXPECT_FALSE (tmp.path().getChildFile ("created-through-link.bin").exists());
        if (tmp.path().getChildFile ("target.bin").exists())
        {
            // target.bin exists only in the spectra-link case, and it must still read 0x5A
            // throughout.
            EXPECT_TRUE (allBytesAre (contents (tmp.path().getChildFile ("target.bin")), 0x5A, 1u << 30));
        }
        const auto foreign = tmp.path().getChildFile ("VeskwoodAudio/spectra_v2.bin");
        // In the foreign-owner case the other user's file must keep its bytes. A link left in its
        // place is excluded from this check.
        if (c.needsRoot && foreign.existsAsFile() && ! foreign.isSymbolicLink())
        {
            EXPECT_TRUE (allBytesAre (contents (foreign), 0x5A, 1u << 30));
        }
    }
}

TEST (SharedTables, FolderOfOursIsUsedWhateverItsGroupAndOtherBits)
{
    // A sister product running under umask 002 (or a user) may have made the folder 0775 or
    // 0777: what counts is that it is ours and not a link. The mode is left as found.
    for (const mode_t mode : { 0700, 0755, 0775, 0777, 0770, 0711 })
    {
        // Builds the octal mode text digit by digit for the trace. For example, 0775 gives "mode
        // 0775".
        SCOPED_TRACE ("mode 0" + std::to_string ((mode >> 6) & 7) + std::to_string ((mode >> 3) & 7)
                      + std::to_string (mode & 7));
        ScratchFolder tmp;
        const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
        const auto path = folder.getFullPathName().toStdString();
        ASSERT_EQ (::mkdir (path.c_str(), 0700), 0);
        // chmod after mkdir sets the exact bits, which the umask would otherwise clear.
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);

        EXPECT_EQ (runTablesChild (tmp.str()), "spectra=1 bass=1 stable=1\n");

        struct stat st {};
        ASSERT_EQ (::lstat (path.c_str(), &st), 0);
        // The child leaves the folder's mode exactly as it found it, even 0777.
        EXPECT_EQ (st.st_mode & 0777, mode);
        for (const auto* name : { "spectra_v2.bin", "bass_v1.bin" })
        {
            ASSERT_EQ (::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &st), 0) << name;
            EXPECT_TRUE (S_ISREG (st.st_mode)) << name;
            // The files the child creates are regular files owned by the effective user.
            EXPECT_EQ (st.st_uid, ::geteuid()) << name;
        }
        // The bass marker in the file proves the table was mapped inside this folder, whatever the
        // folder's mode.
        EXPECT_EQ (wordAt (contents (folder.getChildFile ("bass_v1.bin")), kBassMarkOffset), kMarkWord);
    }
}

TEST (SharedTables, MissingTmpdirFoldersAreCreated)
{
    ScratchFolder tmp;
    const auto tmpdir = tmp.path().getChildFile ("not/there/yet");
    // TMPDIR is three levels deep, and none of those levels exist yet.
    EXPECT_EQ (runTablesChild (tmpdir.getFullPathName().toStdString()), "spectra=1 bass=1 stable=1\n");

    EXPECT_EQ (contents (tmpdir.getChildFile ("VeskwoodAudio/bass_v1.bin")).getSize(), 96u);
    for (const auto& made : { tmp.path().getChildFile ("not"), tmpdir, tmpdir.getChildFile ("VeskwoodAudio") })
    {
        struct stat st {};
        ASSERT_EQ (::lstat (made.getFullPathName().toRawUTF8(), &st), 0) << made.getFullPathName();
        EXPECT_TRUE (S_ISDIR (st.st_mode));
        // Every folder created on the way is 0700, not only the shared one.
        EXPECT_EQ (st.st_mode & 0777, 0700u) << made.getFullPathName();
    }
}

TEST (SharedTables, FolderFollowsTmpdirAndFallsBackToSlashTmp)
{
    {
        // std::nullopt removes TMPDIR from the child's environment, so the path falls back to
        // /tmp.
        ChildProcess child ("shared-tables", { "path-only" }, { { "TMPDIR", std::nullopt } });
        EXPECT_EQ (child.finish().second, "/tmp/VeskwoodAudio\n");
    }
    {
        ScratchFolder tmp;
        ChildProcess child ("shared-tables", { "path-only" }, { { "TMPDIR", tmp.str() } });
        EXPECT_EQ (child.finish().second, tmp.str() + "/VeskwoodAudio\n");
    }
}

TEST (SharedTables, TablesOpenedTwiceShareTheSameBytes)
{
    ScratchFolder tmp;
    const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);

    // Two separate opens of the same file in one process.
    const auto a = vesk::SharedTable::open (folder, "bass_v1.bin", 96);
    const auto b = vesk::SharedTable::open (folder, "bass_v1.bin", 96);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // The two mappings have different addresses, so the check below cannot pass just by reading
    // the same pointer.
    EXPECT_NE (a->data(), b->data());

    vesk::exchangeWord (a->data(), vesk::bass::on + 8, 77);
    // A word exchanged through one mapping is read back through the other, so both are shared
    // mappings of the one file.
    EXPECT_EQ (vesk::loadWord (b->data(), vesk::bass::on + 8), 77u);
}

//==============================================================================
struct TableBuffer
{
    // Rounds the byte size up to whole 32-bit words, so word access at any 4-aligned offset below
    // the size stays inside the vector and aligned. For example, 97 bytes gives 25 words.
    explicit TableBuffer (std::size_t size) : words ((size + 3) / 4) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*> (words.data()); }
    void set (std::size_t offset, uint32_t v) { vesk::exchangeWord (data(), offset, v); }
    std::vector<uint32_t> words;
};

TEST (SharedTables, SpectraSlotLivenessBoundaries)
{
    TableBuffer t (vesk::spectra::fileSize);
    const uint32_t now = 1'000'000;
    const auto slot = vesk::spectra::slotOffset (3);

    struct Case { uint32_t id; uint32_t beat; bool live; };
    // Live means a nonzero id and an unsigned age, now - beat, of at most 5000 ms. An age of 5001
    // fails, a beat 3 ms ahead wraps to an age near 2^32, and id 0 fails even when fresh.
    const Case cases[] = {
        { 42, now,           true },
        { 42, now - 5000,    true },
        { 42, now - 5001,    false },
        { 42, now + 3,       false },   // written "later" by another process: a huge unsigned age
        { 0,  now,           false },
    };
    for (const auto& c : cases)
    {
        t.set (slot + vesk::spectra::id, c.id);
        t.set (slot + vesk::spectra::beatMs, c.beat);
        // The signed cast in the message only makes a future beat print as -3 instead of a huge
        // number.
        EXPECT_EQ (vesk::spectraSlotLive (t.data(), 3, now), c.live) << "id " << c.id << " age " << (int32_t) (now - c.beat);
    }

    // Ages are unsigned: a heartbeat just before the counter wrapped is still recent after it.
    t.set (slot + vesk::spectra::id, 42);
    // From 0xFFFFFF00 to a counter reading of 100 is 356 ms in unsigned arithmetic: 256 up to the
    // wrap plus 100 after it. So the slot is live.
    t.set (slot + vesk::spectra::beatMs, 0xFFFFFF00u);
    EXPECT_TRUE (vesk::spectraSlotLive (t.data(), 3, 100));

    // spectrumWanted accepts a view time at most 2000 ms old. A time 1 ms in the future counts as
    // not wanted, by the same unsigned-age rule.
    t.set (vesk::spectra::viewMs, now - 2000);
    EXPECT_TRUE (vesk::spectrumWanted (t.data(), now));
    t.set (vesk::spectra::viewMs, now - 2001);
    EXPECT_FALSE (vesk::spectrumWanted (t.data(), now));
    t.set (vesk::spectra::viewMs, now + 1);
    EXPECT_FALSE (vesk::spectrumWanted (t.data(), now));
}

TEST (SharedTables, BassLinkStateFollowsLiveSlots)
{
    const uint32_t now = 500'000;
    struct Slot { int index; uint32_t id; uint32_t on; uint32_t age; };
    struct Case { const char* name; std::vector<Slot> slots; int state; };

    // Expected states: 0 when no slot is live, 1 when slots are live but all off, 2 when any live
    // slot is on. Bass heartbeats must be under 500 ms old: 499 passes and 500 fails.
    const Case cases[] = {
        { "empty table",                 {},                                             0 },
        { "live and off",                { { 0, 7, 0, 0 } },                             1 },
        { "live and on",                 { { 5, 7, 1, 10 } },                            2 },
        { "heartbeat 499 ms old",        { { 2, 7, 0, 499 } },                           1 },
        { "heartbeat 500 ms old",        { { 2, 7, 1, 500 } },                           0 },
        { "heartbeat from the future",   { { 2, 7, 1, (uint32_t) -5 } },                 0 },
        { "on but no owner",             { { 1, 0, 1, 0 } },                             0 },
        { "off and on: the largest",     { { 1, 7, 0, 0 }, { 6, 9, 3, 100 } },           2 },
        { "stale on, live off",          { { 1, 7, 1, 900 }, { 7, 9, 0, 0 } },           1 },
        { "last slot counts",            { { 7, 1, 0, 0 } },                             1 },
    };

    for (const auto& c : cases)
    {
        TableBuffer t (vesk::bass::fileSize);
        for (const auto& s : c.slots)
        {
            // The id, on and heartbeat fields each begin at their own offset, with four bytes per
            // slot, so slot i's field is at field + 4 * i.
            t.set (vesk::bass::id + 4 * (std::size_t) s.index, s.id);
            t.set (vesk::bass::on + 4 * (std::size_t) s.index, s.on);
            t.set (vesk::bass::beatMs + 4 * (std::size_t) s.index, now - s.age);
        }
        // Any nonzero on value, such as 3, still reads as state 2.
        EXPECT_EQ (vesk::bassLinkStateFrom (t.data(), now), c.state) << c.name;
    }

    // A null table reads as state 0 and is not dereferenced.
    EXPECT_EQ (vesk::bassLinkStateFrom (nullptr, now), 0);
}

//==============================================================================
// Other processes of the same user changing the files under running instances.

/** Real instances as a host runs them: the high-pass following the bass table, an audio
    thread playing blocks into both, and this (message) thread running their timers. */
class RunningInstances
{
public:
    // Each instance gets hpfbyp 0 and hpfbass 1 before prepareToPlay, so the high-pass follows the
    // bass table from its first block.
    explicit RunningInstances (int count = 2)
    {
        for (int i = 0; i < count; ++i)
        {
            auto p = std::make_unique<CorvaneProcessor>();
            for (const auto& [id, value] : { std::pair { "hpfbyp", 0.0f }, std::pair { "hpfbass", 1.0f } })
            {
                auto* param = p->apvts.getParameter (id);
                // Values are given in parameter units and converted to the normalised 0..1 range
                // the host call takes.
                param->setValueNotifyingHost (param->convertTo0to1 (value));
            }
            // 48 kHz and kBlock samples per block, which matches the buffer the audio thread
            // fills.
            p->prepareToPlay (48000.0, kBlock);
            instances.push_back (std::move (p));
        }

        // One audio thread plays every instance in turn, each with fresh noise between -0.1 and
        // 0.1, then sleeps 5 ms. blocks counts rounds over all instances, not single calls.
        audio = std::thread ([this]
        {
            juce::AudioBuffer<float> buffer (2, kBlock);
            juce::MidiBuffer midi;
            juce::Random noise (1);
            while (running)
            {
                for (auto& p : instances)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < kBlock; ++i)
                            buffer.setSample (ch, i, noise.nextFloat() * 0.2f - 0.1f);
                    p->processBlock (buffer, midi);
                }
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~RunningInstances()
    {
        // running must go false before join, or the loop would never end and join would hang.
        running = false;
        audio.join();
    }

    // Runs the message loop for ms milliseconds. The instances' timers fire here, including the
    // table heartbeats and retries.
    void pump (int ms)                  { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
    uint64_t blocksPlayed() const       { return blocks.load(); }
    // The first instance's bass link state stands in for all of them.
    int bassState() const               { return instances.front()->bassLinkState.load(); }

private:
    static constexpr int kBlock = 256;
    std::vector<std::unique_ptr<CorvaneProcessor>> instances;
    std::atomic<bool> running { true };
    std::atomic<uint64_t> blocks { 0 };
    std::thread audio;
};

// Child: two running instances on the process-wide tables. Between commands it keeps
// running its message loop.   "status" -> "<blocks played> <bassLinkState>",  "quit" -> "bye".
const corvane::test::ChildModeRegistration tablesHost ("tables-host", [] (const std::vector<std::string>&)
{
    // Prints ok only once both instances exist and play. The parent waits for this line before it
    // starts.
    RunningInstances host;
    std::cout << "ok" << std::endl;

    for (;;)
    {
        host.pump (10);
        // A zero-timeout poll on stdin keeps the message loop running between commands. getline is
        // called only when input is ready, so it never blocks the timers.
        pollfd p { 0, POLLIN, 0 };
        if (::poll (&p, 1, 0) <= 0)
            continue;

        std::string line;
        // End of input also ends the loop, so the child exits if the parent closes its pipe.
        if (! std::getline (std::cin, line) || line == "quit")
            break;
        if (line == "status")
            std::cout << host.blocksPlayed() << " " << host.bassState() << std::endl;
    }

    std::cout << "bye" << std::endl;
    return 0;
});

/** A file's identity, which an open descriptor keeps whatever happens to the names. */
using FileIdentity = std::pair<dev_t, ino_t>;

// Device and inode of whatever the name leads to; stat follows links. A name that can't be stat'ed
// gives a zero pair.
FileIdentity identityOf (const juce::File& file)
{
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return {};
    return { st.st_dev, st.st_ino };
}

/** Another process's view of a table file: only ever through the file, by name, and only
    into a single-linked regular file that is none of `never`. The link count alone cannot
    keep it out of a bystander: between our open and our check, the test may remove the
    table's name from a file it had hard-linked there, leaving the bystander single-linked. */
void pokeWords (const juce::File& file, const std::vector<std::pair<std::size_t, uint32_t>>& words,
                const std::vector<FileIdentity>& never)
{
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
    // waiting on a named pipe with no reader.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    // Every check runs on the opened descriptor rather than the name, so a rename after the open
    // can't redirect the write. Each word is written only if all four bytes lie within the current
    // size, so a shrunk file is never grown.
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_nlink == 1
        && std::find (never.begin(), never.end(), FileIdentity { st.st_dev, st.st_ino }) == never.end())
        for (const auto& [offset, value] : words)
            if ((off_t) (offset + 4) <= st.st_size)
                [[maybe_unused]] const auto n = ::pwrite (fd, &value, 4, (off_t) offset);
    ::close (fd);
}

/** A display that asks for spectra and a bass instance that is on, both in slot terms.
    They never write into the `bystanders`. */
class SisterProducts
{
public:
    // The poking thread starts in the member initialiser. It may only use spectra, bass, never and
    // running, which are declared, and so initialised, before thread.
    SisterProducts (const juce::File& folder, const std::vector<juce::File>& bystanders)
        : spectra (folder.getChildFile ("spectra_v2.bin")), bass (folder.getChildFile ("bass_v1.bin")),
          never (identities (bystanders)),
          thread ([this]
          {
              while (running)
              {
                  // Every 20 ms this refreshes the spectra view time, so producers keep
                  // publishing. It also claims bass slot 0 as on, with id 77 and a current
                  // heartbeat.
                  const auto now = vesk::nowMs();
                  pokeWords (spectra, { { vesk::spectra::viewMs, now } }, never);
                  pokeWords (bass, { { vesk::bass::on, 1 }, { vesk::bass::beatMs, now }, { vesk::bass::id, 77 } }, never);
                  std::this_thread::sleep_for (std::chrono::milliseconds (20));
              }
          })
    {
    }

    ~SisterProducts()
    {
        running = false;
        thread.join();
    }

    /** Spectra slots with a live heartbeat that carry one of our labels. */
    int liveGuitarSlots() const
    {
        const auto bytes = contents (spectra);
        // A file of any other size, as in the middle of a truncate, counts as having no slots.
        if (bytes.getSize() != vesk::spectra::fileSize)
            return 0;
        int live = 0;
        for (int i = 0; i < vesk::spectra::slotCount; ++i)
        {
            const auto* slot = static_cast<const char*> (bytes.getData()) + vesk::spectra::slotOffset (i);
            // The label is read up to 96 bytes with no terminator needed. Only live slots whose
            // label starts with "Guitar " count.
            if (vesk::spectraSlotLive (bytes.getData(), i, vesk::nowMs())
                && std::string (slot + vesk::spectra::label, strnlen (slot + vesk::spectra::label, 96)).rfind ("Guitar ", 0) == 0)
                ++live;
        }
        return live;
    }

private:
    static std::vector<FileIdentity> identities (const std::vector<juce::File>& files)
    {
        std::vector<FileIdentity> ids;
        for (const auto& f : files)
            ids.push_back (identityOf (f));
        return ids;
    }

    juce::File spectra, bass;
    const std::vector<FileIdentity> never;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** Every entry under `root` but the two tables: its kind and its bytes or link target. */
std::map<std::string, std::string> snapshotBesidesTables (const juce::File& root)
{
    namespace fs = std::filesystem;
    // Keys are full paths. Each value is the entry's kind plus its bytes or link target, so any
    // created, removed, rewritten or relinked entry changes the map.
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator (root.getFullPathName().toStdString()))
    {
        const auto name = e.path().filename().string();
        // Skips only the two table names inside the shared folder. The outside- files and
        // notes.txt are still compared.
        if (e.path().parent_path().filename() == "VeskwoodAudio" && (name == "spectra_v2.bin" || name == "bass_v1.bin"))
            continue;
        const auto status = e.symlink_status();
        std::string what;
        if (fs::is_symlink (status))
            what = "link to " + fs::read_symlink (e.path()).string();
        else if (fs::is_regular_file (status))
            what = "file " + contents (juce::File (e.path().string())).toString().toStdString();
        else
            what = fs::is_directory (status) ? "folder" : "other";
        entries[e.path().string()] = what;
    }
    return entries;
}

/** Polls `done` until it holds or `ms` pass. */
bool within (int ms, const std::function<bool()>& done)
{
    // Deadline on the millisecond counter. done is checked before each 20 ms sleep, so a condition
    // that already holds returns at once.
    const auto end = juce::Time::getMillisecondCounter() + (uint32_t) ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

struct HostStatus
{
    uint64_t blocks = 0;
    // -1 is left when the reply cannot be parsed, so it never matches a real state.
    int bassState = -1;
};

HostStatus askStatus (ChildProcess& host)
{
    HostStatus s;
    // The reply is "<blocks> <state>", read in that order.
    std::istringstream (host.ask ("status")) >> s.blocks >> s.bassState;
    return s;
}

TEST (SharedTables, RunningInstancesSurviveAnyChangeToTheFilesUnderThem)
{
    ScratchFolder tmp;
    const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);

    // Bystanders: files the attacks point the tables' names at, and a file beside the tables.
    struct Table { const char* name; std::size_t size; };
    const Table tables[] = { { "spectra_v2.bin", vesk::spectra::fileSize }, { "bass_v1.bin", vesk::bass::fileSize } };
    const auto outside = [&] (const Table& t) { return tmp.path().getChildFile (juce::String ("outside-") + t.name); };
    // Each outside file has its table's size and is filled with 0x5A, so a link to it looks like a
    // valid table. Any write through such a link would show as changed bytes.
    for (const auto& t : tables)
        writeFilled (outside (t), t.size, 0x5A);
    // A file beside the tables that must come through every change untouched.
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("mine"));

    ChildProcess host ("tables-host", {}, { { "TMPDIR", tmp.str() } });
    // Waits up to 30 s for the child's ok line.
    ASSERT_EQ (host.readLine (30000), "ok");
    SisterProducts sisters (folder, { outside (tables[0]), outside (tables[1]) });

    // Settled means two live guitar slots, one per instance, and a host state of 2 from following
    // the sisters' on instance.
    const auto settled = [&] { return sisters.liveGuitarSlots() == 2 && askStatus (host).bassState == 2; };
    ASSERT_TRUE (within (10000, settled)) << "the instances never published or followed the bass";
    // Baseline of everything except the tables, taken once both sides are running.
    const auto before = snapshotBesidesTables (tmp.path());

    const auto path = [&] (const Table& t) { return folder.getChildFile (t.name).getFullPathName().toStdString(); };
    // Builds the replacement under a temporary name in the same folder, then renames it over the
    // table. The name switches in one step while the instances still hold the old file.
    const auto placeOver = [&] (const Table& t, const std::function<int (const char* temp)>& make)
    {
        const auto temp = folder.getChildFile (juce::String ("incoming-") + t.name).getFullPathName().toStdString();
        ASSERT_EQ (make (temp.c_str()), 0) << std::strerror (errno);
        ASSERT_EQ (::rename (temp.c_str(), path (t).c_str()), 0) << std::strerror (errno);
    };

    struct Attack
    {
        const char* name;
        std::function<void (const Table&)> apply;
        bool removeAfter;   // leave the name empty afterwards, for the instances to make the table anew
    };
    const Attack attacks[] = {
        { "cut to nothing", [&] (const Table& t) { ASSERT_EQ (::truncate (path (t).c_str(), 0), 0); }, true },
        { "shrunk and regrown, over and over", [&] (const Table& t)
          {
              // 150 rounds of cutting the file to 0 or to half its size, then regrowing it, with
              // short pauses. The instances keep touching their mappings while the file is shorter
              // than them.
              for (int i = 0; i < 150; ++i)
              {
                  ASSERT_EQ (::truncate (path (t).c_str(), (off_t) (i % 2 == 0 ? 0 : t.size / 2)), 0);
                  std::this_thread::sleep_for (std::chrono::microseconds (300));
                  ASSERT_EQ (::truncate (path (t).c_str(), (off_t) t.size), 0);
                  std::this_thread::sleep_for (std::chrono::microseconds (1500));
              }
          }, false },
        { "grown", [&] (const Table& t) { ASSERT_EQ (::truncate (path (t).c_str(), (off_t) t.size + 4096), 0); }, true },
        { "replaced by a symbolic link", [&] (const Table& t)
          { placeOver (t, [&] (const char* temp) { return ::symlink (outside (t).getFullPathName().toRawUTF8(), temp); }); }, true },
        { "replaced by a named pipe", [&] (const Table& t)
          { placeOver (t, [] (const char* temp) { return ::mkfifo (temp, 0644); }); }, true },
        { "replaced by a hard link to another file", [&] (const Table& t)
          { placeOver (t, [&] (const char* temp) { return ::link (outside (t).getFullPathName().toRawUTF8(), temp); }); }, true },
    };

    for (const auto& attack : attacks)
    {
        SCOPED_TRACE (attack.name);
        // Block count before the change, to show the audio thread keeps going afterwards.
        const auto played = askStatus (host).blocks;
        for (const auto& t : tables)
            attack.apply (t);
        // Gives the instances' timers and the audio thread time to meet the changed files.
        juce::Thread::sleep (400);

        // Still alive and playing, and nothing but the tables has changed.
        const auto during = askStatus (host);
        // Blocks must still rise both during the wait and after it: the audio thread never
        // stalled.
        EXPECT_GT (during.blocks, played);
        EXPECT_TRUE (within (2000, [&] { return askStatus (host).blocks > during.blocks; }));
        for (const auto& t : tables)
            EXPECT_TRUE (allBytesAre (contents (outside (t)), 0x5A, 1u << 30)) << t.name;

        // Most changes leave a name that is no usable table. Unlinking it lets the instances
        // create a fresh file. The resize loop ends at full size, so that table is kept.
        if (attack.removeAfter)
        {
            for (const auto& t : tables)
                ASSERT_EQ (::unlink (path (t).c_str()), 0) << t.name;
        }

        // Back to normal once the names lead to sound tables again.
        EXPECT_TRUE (within (10000, settled));
        // Nothing but the tables differs from the snapshot taken before the first change.
        EXPECT_EQ (snapshotBesidesTables (tmp.path()), before);
    }

    // A second name for a live table: the instances stop writing through it at once.
    for (const auto& t : tables)
    {
        SCOPED_TRACE (std::string ("second name for ") + t.name);
        const auto second = tmp.path().getChildFile (juce::String ("second-") + t.name);
        // A hard link gives the live table a second name, so its link count becomes two.
        ASSERT_EQ (::link (path (t).c_str(), second.getFullPathName().toRawUTF8()), 0);
        // The pause lets the instances notice the second link before the first copy is taken.
        juce::Thread::sleep (300);
        const auto frozen = contents (second);
        juce::Thread::sleep (600);
        EXPECT_EQ (contents (second), frozen);   // heartbeats every 50 ms would have moved it
        // Removing the second name brings the link count back to one, and both sides are expected
        // to settle again.
        ASSERT_TRUE (second.deleteFile());
        EXPECT_TRUE (within (10000, settled));
    }

    EXPECT_EQ (host.ask ("quit"), "bye");
    EXPECT_EQ (host.wait(), 0);
}

//==============================================================================
// A full disk under sparse tables. A small file system of our own in a private mount
// namespace (as root, or as a user where user namespaces are allowed) vanishes with the child.

std::string setUpPrivateTmpfs (const std::string& dir)
{
    // As a non-root user, a new user namespace maps our uid and gid to 0 inside it, so the mount
    // below is allowed. Root needs only a new mount namespace.
    const auto uid = ::geteuid(), gid = ::getegid();
    if (uid != 0)
    {
        if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string ("no user namespace: ") + std::strerror (errno);
        const auto write = [] (const char* file, const std::string& text)
        {
            const int fd = ::open (file, O_WRONLY);
            const bool ok = fd >= 0 && ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
            if (fd >= 0)
                ::close (fd);
            return ok;
        };
        // An unprivileged process has to deny setgroups before it may write gid_map.
        if (! write ("/proc/self/setgroups", "deny") || ! write ("/proc/self/uid_map", "0 " + std::to_string (uid) + " 1")
            || ! write ("/proc/self/gid_map", "0 " + std::to_string (gid) + " 1"))
            return "no user namespace: cannot map our ids";
    }
    else if (::unshare (CLONE_NEWNS) != 0)
    {
        return std::string ("no mount namespace: ") + std::strerror (errno);
    }

    // Makes every mount private, recursively, so the tmpfs mounted below does not propagate out of
    // this namespace.
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string ("cannot make mounts private: ") + std::strerror (errno);
    // A 1 MB owner-only tmpfs over the given folder. It disappears when the child exits.
    if (::mount ("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        return std::string ("cannot mount a tmpfs: ") + std::strerror (errno);
    // An empty string means success. Anything else is the reason the parent skips the test.
    return {};
}

/** Makes a table file of the right size with no blocks behind it. */
bool makeSparse (const juce::File& file, std::size_t size)
{
    // O_EXCL fails if the file already exists. ftruncate sets the size without allocating blocks,
    // so the file reads as zeros with nothing behind it.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL, 0644);
    const bool ok = fd >= 0 && ::ftruncate (fd, (off_t) size) == 0;
    if (fd >= 0)
        ::close (fd);
    return ok;
}

/** Fills the file system with `file` until it is full. */
void fillUp (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const std::vector<char> chunk (4096, 'f');
    // Writes 4 KB chunks until a write fails, which on this small tmpfs means it is out of space.
    while (fd >= 0 && ::write (fd, chunk.data(), chunk.size()) > 0) {}
    if (fd >= 0)
        ::close (fd);
}

// Child: TMPDIR is a full 1 MB file system with sparse tables of the right size on it.
// Prints "skip <why>" when no file system can be mounted, else one line each:
//   "created spectra=<0|1> bass=<0|1> played=<0|1>"  after running two instances a while
//   "untouched <0|1>"                                the sparse tables still read as zeros
//   "after space freed spectra=<0|1> guitars=<n>"    once the filler is gone
const corvane::test::ChildModeRegistration fullDiskChild ("full-disk", [] (const std::vector<std::string>& args)
{
    const auto dir = args.at (0);
    if (const auto why = setUpPrivateTmpfs (dir); ! why.empty())
    {
        std::cout << "skip " << why << std::endl;
        return 0;
    }

    const auto folder = juce::File (dir).getChildFile ("VeskwoodAudio");
    const auto spectraFile = folder.getChildFile ("spectra_v2.bin");
    const auto filler = juce::File (dir).getChildFile ("filler");
    // Exit code 3 marks a setup failure, which the parent sees as a nonzero code.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0
        || ! makeSparse (spectraFile, vesk::spectra::fileSize)
        || ! makeSparse (folder.getChildFile ("bass_v1.bin"), vesk::bass::fileSize))
        return 3;
    // Fills the disk only after the sparse tables exist, so they have the right size but no room
    // left to get blocks.
    fillUp (filler);

    {
        RunningInstances host;
        // Half a second of message loop gives the instances time to try both tables and play.
        host.pump (500);
        std::cout << "created spectra=" << (vesk::spectraTable() != nullptr) << " bass=" << (vesk::bassTable() != nullptr)
                  << " played=" << (host.blocksPlayed() > 0) << std::endl;

        const auto spectra = contents (spectraFile);
        const auto bass = contents (folder.getChildFile ("bass_v1.bin"));
        // The refused tables must still be full size and all zero: nothing was written into them.
        std::cout << "untouched " << (spectra.getSize() == vesk::spectra::fileSize && allBytesAre (spectra, 0, 1u << 30)
                                      && bass.getSize() == vesk::bass::fileSize && allBytesAre (bass, 0, 1u << 30))
                  << std::endl;

        filler.deleteFile();
        host.pump (1500);   // tables are tried again once a second
        const auto shared = contents (spectraFile);
        int guitars = 0;
        // Counts every live slot, whatever its label. Two means both instances published once room
        // came back.
        for (int i = 0; i < vesk::spectra::slotCount; ++i)
            guitars += vesk::spectraSlotLive (shared.getData(), i, vesk::nowMs()) ? 1 : 0;
        std::cout << "after space freed spectra=" << (vesk::spectraTable() != nullptr) << " guitars=" << guitars << std::endl;
    }
    return 0;
});

TEST (SharedTables, SparseTablesOnAFullDiskAreRefusedUntilThereIsRoom)
{
    ScratchFolder tmp;
    const auto mountPoint = tmp.path().getChildFile ("small");
    ASSERT_TRUE (mountPoint.createDirectory());

    ChildProcess child ("full-disk", { mountPoint.getFullPathName().toStdString() },
                        { { "TMPDIR", mountPoint.getFullPathName().toStdString() } });
    const auto [code, out] = child.finish (60000);
    // A child that could not mount prints "skip " and a reason. substr drops those five characters
    // and the trailing newline.
    if (out.rfind ("skip ", 0) == 0)
        GTEST_SKIP() << "No small file system to fill here (" << out.substr (5, out.size() - 6)
                     << "); SharedTables.FailedBlockReservationLeavesTheTableUnmapped covers the refusal";

    EXPECT_EQ (code, 0) << out;
    // While the disk is full both tables are refused but audio still plays. Once space is freed,
    // the spectra table opens and both instances publish.
    EXPECT_EQ (out, "created spectra=0 bass=0 played=1\n"
                    "untouched 1\n"
                    "after space freed spectra=1 guitars=2\n");
}

/** Stands in for a full disk wherever no file system can be filled. */
struct NoRoomForBlocks
{
    // Swaps in a block reserver that always reports ENOSPC for as long as this object lives. The
    // destructor passes null to restore the default.
    NoRoomForBlocks()  { vesk::SharedTable::setBlockReserver ([] (int, std::size_t) { return ENOSPC; }); }
    ~NoRoomForBlocks() { vesk::SharedTable::setBlockReserver (nullptr); }
};

TEST (SharedTables, FailedBlockReservationLeavesTheTableUnmapped)
{
    ScratchFolder tmp;
    const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
    const auto file = folder.getChildFile ("bass_v1.bin");

    for (const bool sparse : { true, false })
    {
        SCOPED_TRACE (sparse ? "sparse file of the right size" : "no file yet");
        // Each round starts from no file. The sparse round then makes one of the right size.
        file.deleteFile();
        if (sparse)
        {
            ASSERT_TRUE (makeSparse (file, vesk::bass::fileSize));
        }

        {
            const NoRoomForBlocks full;
            EXPECT_EQ (vesk::SharedTable::open (folder, "bass_v1.bin", vesk::bass::fileSize), nullptr);
        }
        // After the refused open the file exists at full size and all zero in both rounds,
        // including the one that started with no file.
        EXPECT_EQ (contents (file).getSize(), vesk::bass::fileSize);
        EXPECT_TRUE (allBytesAre (contents (file), 0, 1u << 30));

        // With room again the same file is taken, and writes reach it.
        const auto table = vesk::SharedTable::open (folder, "bass_v1.bin", vesk::bass::fileSize);
        // With the default reserver back, the same file opens.
        ASSERT_NE (table, nullptr);
        vesk::exchangeWord (table->data(), vesk::bass::on, 5);
        // The word shows up in the file, so the retried open mapped it shared.
        EXPECT_EQ (wordAt (contents (file), vesk::bass::on), 5u);
    }
}

//==============================================================================
// The fault backstop, hit on purpose: the file cut short right under a mapping in use.

std::atomic<int> foreignBusErrors { 0 };
// Where the foreign handler jumps back to, so the child carries on after its own SIGBUS.
sigjmp_buf foreignBusReturn;

// Child: "cut" maps a table, cuts its file to nothing and touches the mapping anyway
// ("cut-exchange": first with an exchange); prints what it read, then whether the table is lost and, a second later, back.
// "foreign" installs a handler of its own first, then raises SIGBUS outside any table.
// "unhandled" raises SIGBUS outside any table with no handler of its own.
const corvane::test::ChildModeRegistration faultChild ("bus-fault", [] (const std::vector<std::string>& args)
{
    const auto folder = vesk::sharedDir();
    if (args.at (0) == "foreign")
    {
        struct sigaction action {};
        // The handler counts the signal and jumps back past the raise. It is installed before the
        // table opens, and the case expects the table code to pass on a SIGBUS raised outside any
        // table.
        action.sa_handler = [] (int) { ++foreignBusErrors; siglongjmp (foreignBusReturn, 1); };
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGBUS, &action, nullptr);
    }

    const auto table = vesk::SharedTable::open (folder, "bass_v1.bin", vesk::bass::fileSize);
    if (table == nullptr)
        return 3;
    auto* bytes = table->data();
    // One access while the file is whole, so the mapping is in use before the cut.
    vesk::exchangeWord (bytes, vesk::bass::on, 9);

    if (args[0] == "cut" || args[0] == "cut-exchange")
    {
        // Cuts the file to nothing under the live mapping, so the next access lies past the end of
        // the file.
        if (::truncate (folder.getChildFile ("bass_v1.bin").getFullPathName().toRawUTF8(), 0) != 0)
            return 4;
        // Past the end of the file now. The first access to fault is a load or, as the
        // heartbeats do it, an exchange.
        uint32_t read = 0;
        if (args[0] == "cut")
            read = vesk::loadWord (bytes, vesk::bass::on);
        else
            read = vesk::exchangeWord (bytes, vesk::bass::on, 3);
        // A second access, made after the first one raised the bus error.
        vesk::exchangeWord (bytes, vesk::bass::id, 1);
        // Expected: the access past the end reads 0, and acquire returns null because the table
        // was dropped.
        std::cout << "read " << read << " lost " << (table->acquire() == nullptr) << std::endl;
        // After 1.1 s the table is expected back at the same address, with the file regrown to 96
        // bytes.
        juce::Thread::sleep (1100);
        std::cout << "back " << (table->acquire() == bytes) << " size "
                  << contents (folder.getChildFile ("bass_v1.bin")).getSize() << std::endl;
        return 0;
    }

    // Only the foreign and unhandled modes reach this point. Foreign comes back through its
    // handler and prints its count; unhandled is expected to end the process, so it prints
    // nothing.
    if (sigsetjmp (foreignBusReturn, 1) == 0)
        ::raise (SIGBUS);
    std::cout << "foreign " << foreignBusErrors.load() << std::endl;
    return 0;
});

TEST (SharedTables, FaultUnderAMappingInUseIsCaughtOthersPassOn)
{
    struct Case { const char* mode; bool survives; const char* out; };
    const Case cases[] = {
        { "cut",          true,  "read 0 lost 1\nback 1 size 96\n" },
        { "cut-exchange", true,  "read 0 lost 1\nback 1 size 96\n" },
        { "foreign",      true,  "foreign 1\n" },
        { "unhandled",    false, "" },   // ends as it would without us (killed, or a sanitizer's report)
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        ScratchFolder tmp;
        ChildProcess child ("bus-fault", { c.mode }, { { "TMPDIR", tmp.str() } });
        const auto [code, out] = child.finish();
        // survives compares the exit code only as zero or nonzero, since a killed child and a
        // sanitizer report give different codes.
        EXPECT_EQ (code == 0, c.survives) << "exit code " << code;
        EXPECT_EQ (out, c.out);
    }
}

} // namespace

