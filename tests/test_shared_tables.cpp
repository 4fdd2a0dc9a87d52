#include "SharedTestChild.h"
#include "shared/SharedTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using vesk::test::ChildProcess;
using vesk::test::ScratchFolder;

constexpr uint32_t kMarkWord = 0xC0FFEE01u;
constexpr std::size_t kSpectraMarkOffset = vesk::spectra::slotOffset (47) + vesk::spectra::spectrumMs;
constexpr std::size_t kBassMarkOffset = vesk::bass::beatMs + 4 * 7;

// Child: opens both process-wide tables once, reports which exist and marks
// each mapped table with one word, so the parent can see the write land in
// the very file on disk.
const corvane::test::ChildModeRegistration tablesChild ("shared-tables", [] (const std::vector<std::string>& args)
{
    if (! args.empty() && args[0] == "path-only")
    {
        std::cout << vesk::sharedDirPath().getFullPathName() << std::endl;
        return 0;
    }

    auto* spectra = vesk::spectraTable();
    auto* bass = vesk::bassTable();
    if (spectra != nullptr) vesk::exchangeWord (spectra, kSpectraMarkOffset, kMarkWord);
    if (bass != nullptr)    vesk::exchangeWord (bass, kBassMarkOffset, kMarkWord);

    // A second call must give the same mapping: one holder per process.
    const bool stable = vesk::spectraTable() == spectra && vesk::bassTable() == bass;
    std::cout << "spectra=" << (spectra != nullptr) << " bass=" << (bass != nullptr) << " stable=" << stable << std::endl;
    return 0;
});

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

uint32_t wordAt (const juce::MemoryBlock& block, std::size_t offset)
{
    uint32_t w = 0;
    if (offset + 4 <= block.getSize())
        std::memcpy (&w, static_cast<const char*> (block.getData()) + offset, 4);
    return w;
}

void writeFilled (const juce::File& f, std::size_t size, uint8_t byte)
{
    const std::vector<char> bytes (size, (char) byte);
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

bool allBytesAre (const juce::MemoryBlock& block, uint8_t byte, std::size_t skipOffset)
{
    for (std::size_t i = 0; i < block.getSize(); ++i)
        if ((i < skipOffset || i >= skipOffset + 4) && (uint8_t) block[i] != byte)
            return false;
    return true;
}

uid_t nobodyUid()
{
    const auto* pw = ::getpwnam ("nobody");
    return pw != nullptr ? pw->pw_uid : (uid_t) 65534;
}

//==============================================================================
TEST (SharedTables, FreshFolderCreatesBothFilesOwnerOnlyAndMapsThemShared)
{
    ScratchFolder tmp;
    EXPECT_EQ (runTablesChild (tmp.str()), "spectra=1 bass=1 stable=1\n");

    const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
    struct stat st {};
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    const auto spectraFile = folder.getChildFile ("spectra_v2.bin");
    const auto bassFile = folder.getChildFile ("bass_v1.bin");
    ASSERT_EQ (::lstat (spectraFile.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0644u);

    const auto spectra = contents (spectraFile);
    const auto bass = contents (bassFile);
    EXPECT_EQ (spectra.getSize(), 73348u);
    EXPECT_EQ (bass.getSize(), 96u);
    EXPECT_EQ (wordAt (spectra, kSpectraMarkOffset), kMarkWord);   // the child's write reached the file
    EXPECT_EQ (wordAt (bass, kBassMarkOffset), kMarkWord);
    EXPECT_TRUE (allBytesAre (spectra, 0, kSpectraMarkOffset));
    EXPECT_TRUE (allBytesAre (bass, 0, kBassMarkOffset));

    // No temporary files are left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST (SharedTables, WrongSizeIsReplacedByZerosRightSizeKeepsContents)
{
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
        writeFilled (file, c.size, 0xAB);

        EXPECT_EQ (runTablesChild (tmp.str()), "spectra=1 bass=1 stable=1\n");

        const auto after = contents (file);
        const auto expectedSize = std::string (c.file) == "bass_v1.bin" ? 96u : 73348u;
        EXPECT_EQ (after.getSize(), expectedSize);
        EXPECT_EQ (wordAt (after, c.markOffset), kMarkWord);
        EXPECT_TRUE (allBytesAre (after, c.kept ? 0xAB : 0x00, c.markOffset));
    }
}

TEST (SharedTables, UnsafeOrUnusableFolderGivesNoTablesAndWritesNothingThroughLinks)
{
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
              ASSERT_EQ (::symlink ("elsewhere", tmp.getChildFile ("VeskwoodAudio").getFullPathName().toRawUTF8()), 0);
          },
          "spectra=0 bass=0 stable=1\n" },
        { "spectra file is a symbolic link",
          [&] (const juce::File& tmp)
          {
              makeFolder (tmp, 0700);
              writeFilled (tmp.getChildFile ("target.bin"), 73348, 0x5A);
              ASSERT_EQ (::symlink (tmp.getChildFile ("target.bin").getFullPathName().toRawUTF8(),
                                    folderOf (tmp).getChildFile ("spectra_v2.bin").getFullPathName().toRawUTF8()), 0);
          },
          "spectra=0 bass=1 stable=1\n" },
        { "dangling symbolic link in place of the spectra file",
          [&] (const juce::File& tmp)
          {
              makeFolder (tmp, 0700);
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
        if (testing::Test::HasFatalFailure())
            return;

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
            EXPECT_TRUE (allBytesAre (contents (tmp.path().getChildFile ("target.bin")), 0x5A, 1u << 30));
        }
        const auto foreign = tmp.path().getChildFile ("VeskwoodAudio/spectra_v2.bin");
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
        SCOPED_TRACE ("mode 0" + std::to_string ((mode >> 6) & 7) + std::to_string ((mode >> 3) & 7)
                      + std::to_string (mode & 7));
        ScratchFolder tmp;
        const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
        const auto path = folder.getFullPathName().toStdString();
        ASSERT_EQ (::mkdir (path.c_str(), 0700), 0);
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);

        EXPECT_EQ (runTablesChild (tmp.str()), "spectra=1 bass=1 stable=1\n");

        struct stat st {};
        ASSERT_EQ (::lstat (path.c_str(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, mode);
        for (const auto* name : { "spectra_v2.bin", "bass_v1.bin" })
        {
            ASSERT_EQ (::lstat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &st), 0) << name;
            EXPECT_TRUE (S_ISREG (st.st_mode)) << name;
            EXPECT_EQ (st.st_uid, ::geteuid()) << name;
        }
        EXPECT_EQ (wordAt (contents (folder.getChildFile ("bass_v1.bin")), kBassMarkOffset), kMarkWord);
    }
}

TEST (SharedTables, MissingTmpdirFoldersAreCreated)
{
    ScratchFolder tmp;
    const auto tmpdir = tmp.path().getChildFile ("not/there/yet");
    EXPECT_EQ (runTablesChild (tmpdir.getFullPathName().toStdString()), "spectra=1 bass=1 stable=1\n");

    EXPECT_EQ (contents (tmpdir.getChildFile ("VeskwoodAudio/bass_v1.bin")).getSize(), 96u);
    for (const auto& made : { tmp.path().getChildFile ("not"), tmpdir, tmpdir.getChildFile ("VeskwoodAudio") })
    {
        struct stat st {};
        ASSERT_EQ (::lstat (made.getFullPathName().toRawUTF8(), &st), 0) << made.getFullPathName();
        EXPECT_TRUE (S_ISDIR (st.st_mode));
        EXPECT_EQ (st.st_mode & 0777, 0700u) << made.getFullPathName();
    }
}

TEST (SharedTables, FolderFollowsTmpdirAndFallsBackToSlashTmp)
{
    {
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

    const auto a = vesk::SharedTable::open (folder, "bass_v1.bin", 96);
    const auto b = vesk::SharedTable::open (folder, "bass_v1.bin", 96);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a->data(), b->data());

    vesk::exchangeWord (a->data(), vesk::bass::on + 8, 77);
    EXPECT_EQ (vesk::loadWord (b->data(), vesk::bass::on + 8), 77u);
}

//==============================================================================
struct TableBuffer
{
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
        EXPECT_EQ (vesk::spectraSlotLive (t.data(), 3, now), c.live) << "id " << c.id << " age " << (int32_t) (now - c.beat);
    }

    // Ages are unsigned: a heartbeat just before the counter wrapped is still recent after it.
    t.set (slot + vesk::spectra::id, 42);
    t.set (slot + vesk::spectra::beatMs, 0xFFFFFF00u);
    EXPECT_TRUE (vesk::spectraSlotLive (t.data(), 3, 100));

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
            t.set (vesk::bass::id + 4 * (std::size_t) s.index, s.id);
            t.set (vesk::bass::on + 4 * (std::size_t) s.index, s.on);
            t.set (vesk::bass::beatMs + 4 * (std::size_t) s.index, now - s.age);
        }
        EXPECT_EQ (vesk::bassLinkStateFrom (t.data(), now), c.state) << c.name;
    }

    EXPECT_EQ (vesk::bassLinkStateFrom (nullptr, now), 0);
}

} // namespace
