// Expanding members to files: selection, target paths, the check-file
// event, directories, locks, checksums, dates, attributes and the walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "archive/quarry.h"
#include "platform/filesys.h"
#include "platform/dos_time.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Pairs a fresh scratch directory with a quarry that expands into it. Tests that need other
// settings or an empty directory make a second one (y, z) instead of resetting the first. dir is
// declared before quarry because the constructor takes the target path from it.
struct Expansion {
    ScratchDir dir;
    TQuarry quarry;
    Expansion() { quarry.SetTargetPath(platform::CorePath(dir.Path())); }
    // The host's path, for looking at results on disk. Core gives the same place as
    // platform::CorePath writes it, the form in which the quarry reports targets to events,
    // selections and messages.
    std::string File(const std::string& rel) const { return dir / rel; }
    std::string Core(const std::string& rel) const { return platform::CorePath(dir / rel); }
    // selection goes both ways: names to expand on entry, the targets written on return. Null
    // expands all members. Settings of quarry persist, so Run may be called again on the same
    // directory.
    void Run(const std::vector<uint8_t>& image, TStringList* selection = nullptr) {
        TMemoryStream stream(image);
        quarry.ExpandArchive(stream, selection);
    }
};

}  // namespace

TEST(ExpandArchive, WritesEveryMemberUnderTheTargetPath) {
    Expansion x;
    ScratchDir elsewhere;
    // An absolute member name is used as it stands, so this file must appear in the second scratch
    // directory and not below the target path.
    std::string absolute = platform::CorePath(elsewhere / "abs.txt");
    x.quarry.MakeDirectories = true;
    x.Run(BuildArchive({StoredMember("a.txt", Bytes("alpha")), RleMember("sub\\b.txt", "beta"),
                        StoredMember(absolute, Bytes("absolute"))}));
    EXPECT_EQ(ReadFileText(x.File("a.txt")), "alpha");
    EXPECT_EQ(ReadFileText(x.File("sub/b.txt")), "beta");
    EXPECT_EQ(ReadFileText(elsewhere / "abs.txt"), "absolute");
}

TEST(ExpandArchive, SelectionListMatchesWithoutCaseAndReturnsTargets) {
    Expansion x;
    TStringList selection;
    selection.Add("B.TXT");
    // Matches no member, so it must be gone from the list afterwards: two names go in and one
    // target comes out.
    selection.Add("missing");
    x.Run(BuildArchive({StoredMember("a.txt", Bytes("a")), StoredMember("b.txt", Bytes("b"))}), &selection);
    EXPECT_FALSE(fs::exists(x.File("a.txt")));
    EXPECT_EQ(ReadFileText(x.File("b.txt")), "b");
    ASSERT_EQ(selection.Count(), 1);
    EXPECT_EQ(selection[0], x.Core("b.txt"));
}

TEST(ExpandArchive, CheckFileEventSkipsRedirectsAndEnds) {
    Expansion x;
    std::vector<std::string> seen;
    // The handler's three answers: an emptied path skips the member, another path redirects it,
    // and "*" ends the walk. The path arrives as the full target, hence the comparisons with Core.
    x.quarry.OnCheckFile = [&](std::string& path, TQuarryProcessMode mode) {
        EXPECT_EQ(mode, TQuarryProcessMode::qpmExpand);
        seen.push_back(path);
        if (path == x.Core("skip")) path.clear();
        else if (path == x.Core("moved")) path = x.Core("elsewhere");
        else if (path == x.Core("stop")) path = "*";
    };
    TStringList selection;
    // All five names are selected, so whatever is not expanded below was held back by the handler
    // and not by the selection.
    for (const char* n : {"skip", "moved", "kept", "stop", "after"}) selection.Add(n);
    x.Run(BuildArchive({StoredMember("skip", Bytes("1")), StoredMember("moved", Bytes("2")),
                        StoredMember("kept", Bytes("3")), StoredMember("stop", Bytes("4")),
                        StoredMember("after", Bytes("5"))}),
          &selection);
    EXPECT_EQ(seen.size(), 4u);  // "after" is never offered
    EXPECT_FALSE(fs::exists(x.File("skip")));
    EXPECT_EQ(ReadFileText(x.File("elsewhere")), "2");
    EXPECT_EQ(ReadFileText(x.File("kept")), "3");
    // "*" also drops the member it was given for, not just those behind it.
    EXPECT_FALSE(fs::exists(x.File("stop")));
    EXPECT_FALSE(fs::exists(x.File("after")));
    // The returned list holds what was really written: the redirected path in place of the
    // member's own, and nothing for the skipped or stopped ones.
    ASSERT_EQ(selection.Count(), 2);
    EXPECT_EQ(selection[0], x.Core("elsewhere"));
    EXPECT_EQ(selection[1], x.Core("kept"));
}

// A stored member is copied as it stands: its lock and its checksum are
// asked of packed members only.
TEST(ExpandArchive, StoredMembersAreWrittenWhateverTheirLockAndChecksum) {
    TestMember locked = StoredMember("locked", Bytes("open sesame"));
    locked.lock = 1;
    TestMember summed = StoredMember("summed", Bytes("fine"));
    // Deliberately wrong: the bytes of "fine" add up to 418.
    summed.checksum = 12345;
    for (const TestMember& m : {locked, summed}) {
        Expansion x;
        x.Run(BuildArchive({m}));
        // For a stored member the packed bytes are the content, so they can be compared with the
        // file directly.
        EXPECT_EQ(ReadFileBytes(x.File(m.name)), m.packed) << m.name;
    }
}

// A locked packed member is refused and leaves no file, not even one that
// was there before.
TEST(ExpandArchive, LockedPackedMembersAreRefused) {
    Expansion x;
    // An older file at the target shows that the refusal also removes what stood there; a merely
    // missing new file would not prove that.
    WriteFileBytes(x.File("packed"), Bytes("old"));
    TestMember packed = RleMember("packed", "secret");
    packed.lock = 2;
    EXPECT_THROW(x.Run(BuildArchive({packed})), EInvalidKey);
    EXPECT_FALSE(fs::exists(x.File("packed")));
    try {
        x.Run(BuildArchive({packed}));
    } catch (const EInvalidKey& e) {
        EXPECT_STREQ(e.what(), "File locked -- valid key required");
    }
}

TEST(ExpandArchive, ChecksumOfAPackedMemberIsTested) {
    Expansion x;
    TestMember packed = RleMember("packed", "damaged");
    // One off the right sum, so decoding succeeds and just the final comparison fails.
    packed.checksum += 1;
    // Read-only, so that the mode test below can tell that attributes were applied in spite of the
    // error.
    packed.attributes = 0x01;
    try {
        x.Run(BuildArchive({packed}));
        FAIL() << "expected EBadChecksum";
    } catch (const EBadChecksum& e) {
        EXPECT_STREQ(e.what(), "Bad checksum during expansion -- data may be invalid");
    }
    // The file keeps what was written, with its attributes set.
    EXPECT_EQ(ReadFileText(x.File("packed")), "damaged");
    struct stat st;
    ASSERT_EQ(::stat(x.File("packed").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others; none may be left.
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(ExpandArchive, StoredDataCutShortRaisesReadError) {
    Expansion x;
    TestMember m = StoredMember("short", Bytes("0123456789"));
    auto image = BuildArchive({m});
    // Cut after building, so the headers still promise ten bytes of data while the stream ends
    // four bytes early.
    image.resize(image.size() - 4);
    try {
        x.Run(image);
        FAIL() << "expected EReadError";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

TEST(ExpandArchive, MakesMissingDirectoriesOutermostFirst) {
    Expansion x;
    x.quarry.MakeDirectories = true;
    x.Run(BuildArchive({StoredMember("one\\two\\f.txt", Bytes("deep"))}));
    EXPECT_EQ(ReadFileText(x.File("one/two/f.txt")), "deep");

    // Without MakeDirectories the file cannot be created: passed over, or
    // the creation error with ExceptionOnFileError.
    Expansion y;
    // Neither flag is set: the failed member is passed over silently, and flat.txt behind it must
    // still be written.
    y.Run(BuildArchive({StoredMember("no\\dir.txt", Bytes("x")), StoredMember("flat.txt", Bytes("y"))}));
    EXPECT_FALSE(fs::exists(y.File("no")));
    EXPECT_EQ(ReadFileText(y.File("flat.txt")), "y");
    y.quarry.ExceptionOnFileError = true;
    try {
        y.Run(BuildArchive({StoredMember("no\\dir.txt", Bytes("x"))}));
        FAIL() << "expected EFCreateError";
    } catch (const EFCreateError& e) {
        // The path in the message keeps the member's backslash, so the expected text is built from
        // the name as archived.
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + y.Core("no\\dir.txt"));
    }

    // A file in the way of a directory is the system's I/O error.
    Expansion z;
    z.quarry.MakeDirectories = true;
    WriteFileBytes(z.File("blocker"), Bytes("file"));
    // Raised although ExceptionOnFileError is off: that flag governs failures to create the file,
    // not failures to make its directory.
    EXPECT_THROW(z.Run(BuildArchive({StoredMember("blocker\\f.txt", Bytes("x"))})), EInOutError);
}

TEST(ExpandArchive, WalkStopsAtTotalSize) {
    Expansion x;
    auto image = BuildArchive({StoredMember("a", Bytes("aa")), StoredMember("b", Bytes("bb"))});
    auto extra = BuildArchive({StoredMember("c", Bytes("cc"))});
    // Skips the 21 bytes of the second archive's own header, so the record of "c" directly follows
    // "b". The first header is left unchanged, and its total size does not cover "c".
    image.insert(image.end(), extra.begin() + 21, extra.end());
    TStringList selection;
    selection.Add("b");
    selection.Add("c");
    x.Run(image, &selection);  // "a" is skipped but still counted
    EXPECT_FALSE(fs::exists(x.File("a")));
    EXPECT_TRUE(fs::exists(x.File("b")));
    // "c" is selected and present, so the recorded size alone keeps it out. If the skipped "a"
    // were not counted, the walk would run on into it.
    EXPECT_FALSE(fs::exists(x.File("c")));

    Expansion y;
    // A total of 0 ends the walk before the first member, although one follows.
    y.Run(BuildArchive({StoredMember("a", Bytes("aa"))}, "NON", 0));  // TotalSize 0
    EXPECT_FALSE(fs::exists(y.File("a")));
}

TEST(ExpandArchive, ShortStreamIsAnEmptyArchive) {
    Expansion x;
    TStringList selection;
    selection.Add("anything");
    // One byte less than the 21-byte archive header. The result is no exception but an empty
    // archive, and the selection is cleared because nothing matched.
    x.Run(std::vector<uint8_t>(20, 'Z'), &selection);
    EXPECT_EQ(selection.Count(), 0);
    EXPECT_TRUE(fs::is_empty(x.dir.Path()));
}

TEST(ExpandArchive, AppliesDateAsLocalTimeAndAttributes) {
    Expansion x;
    TestMember m = StoredMember("dated", Bytes("x"));
    // 2024-06-15 13:45:30 as MS-DOS date and time.
    m.fileDate = TDosDateTime{.Year = 2024, .Month = 6, .Day = 15, .Hour = 13, .Minute = 45, .Second = 30}.Pack();
    m.attributes = 0x21;  // read-only + archive
    x.Run(BuildArchive({m}));
    struct stat st;
    ASSERT_EQ(::stat(x.File("dated").c_str(), &st), 0);
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so 2024 is 124 and June is 5.
    tm.tm_year = 124;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 30;
    // Lets mktime work out whether daylight saving applies, so the expected time is right in
    // whatever zone the test runs.
    tm.tm_isdst = -1;
    EXPECT_EQ(st.st_mtime, std::mktime(&tm));
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(ExpandArchive, RefusesNamesThatClimbOutOfTheTarget) {
    // Climbs by either separator, directly or after first stepping down, and the bare parent
    // segment, which has no file name at all.
    for (const char* name : {"..\\evil.txt", "a\\..\\..\\evil.txt", "a/../../evil.txt", ".."}) {
        Expansion x;
        // The target lies one level inside the scratch directory, so a name that climbed out would
        // land in x.dir, where the check below can see it: "a\..\..\evil.txt" goes inner/a, inner,
        // x.dir.
        std::string inner = x.dir / "inner";
        fs::create_directory(inner);
        x.quarry.SetTargetPath(platform::CorePath(inner));
        EXPECT_THROW(x.Run(BuildArchive({StoredMember(name, Bytes("x"))})), EUnsafeMemberName) << name;
        EXPECT_FALSE(fs::exists(x.File("evil.txt"))) << name;
    }
    // Dots that are not a whole segment are ordinary names.
    Expansion y;
    y.quarry.MakeDirectories = true;
    // Both segments contain two dots but neither consists of them, so they must pass.
    y.Run(BuildArchive({StoredMember("a..b\\..c", Bytes("ok"))}));
    EXPECT_EQ(ReadFileText(y.File("a..b/..c")), "ok");
    // A check-file handler that chooses the path takes the decision.
    Expansion z;
    z.quarry.OnCheckFile = [&](std::string& path, TQuarryProcessMode) { path = z.Core("chosen"); };
    z.Run(BuildArchive({StoredMember("..\\x", Bytes("ok"))}));
    EXPECT_EQ(ReadFileText(z.File("chosen")), "ok");
}

TEST(ExpandArchive, MembersWithoutDecoderArePassedOverWithAnError) {
    // Method 3 is the one handed to OnExpand in the next test; with no handler set here it has no
    // decoder either.
    for (uint8_t method : {uint8_t{3}, UnusedMethodNumber(), uint8_t{255}}) {
        Expansion x;
        TestMember odd = StoredMember("odd", Bytes("packed by who knows"));
        odd.method = method;
        odd.checksum = 0;
        try {
            x.Run(BuildArchive({odd, StoredMember("next", Bytes("n"))}));
            ADD_FAILURE() << "no exception for method " << int(method);
        } catch (const EUnsupportedMethod& e) {
            // The message must contain the method number, so a user can tell which method was
            // missing.
            EXPECT_NE(std::string(e.what()).find(std::to_string(method)), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(x.File("odd"))) << int(method);
    }
}

TEST(ExpandArchive, CustomMethodGoesToTheExpandEvent) {
    Expansion x;
    // The custom "method" here is: content reversed.
    TestMember m = StoredMember("custom", Bytes("olleh"));
    m.method = 3;
    m.unpackedSize = 5;
    // The sum is taken over the unpacked bytes: "hello" gives 104 + 101 + 108 + 108 + 111 = 532.
    // The handler has to arrive at the same value.
    m.checksum = static_cast<int32_t>(ByteSum(Bytes("hello")));
    x.quarry.OnRecognize = [](const std::string&, bool& r) { r = true; };
    // The handler's contract as tested: read sourceSize bytes, write destSize bytes, and add the
    // output to checksum, which starts at 0. Here both sizes are 5 because reversing keeps the
    // length.
    x.quarry.OnExpand = [](TStream& dest, TStream& source, int32_t sourceSize, int32_t destSize,
                           const std::string& id, int32_t& checksum) {
        EXPECT_EQ(sourceSize, 5);
        EXPECT_EQ(destSize, 5);
        EXPECT_EQ(id, "ZZZ");
        EXPECT_EQ(checksum, 0);
        std::string s(static_cast<size_t>(sourceSize), '\0');
        source.ReadBuffer(s.data(), sourceSize);
        std::string r(s.rbegin(), s.rend());
        dest.WriteBuffer(r.data(), destSize);
        for (unsigned char c : r) checksum += c;
    };
    x.Run(BuildArchive({m, StoredMember("after", Bytes("a"))}, "ZZZ"));
    EXPECT_EQ(ReadFileText(x.File("custom")), "hello");
    // Shows that the walk goes on correctly behind a member that was expanded by the handler.
    EXPECT_EQ(ReadFileText(x.File("after")), "a");
}

TEST(ExpandArchive, NextHeaderIsReadBehindTheMemberWhereverTheDecoderStopped) {
    // An LZH member whose packed data carries 10000 bytes the decoder never
    // needs: it stops inside the data, and the next member must still be found.
    auto ab = ReadFileBytes(DataPath("lzh/ab.lzh"));
    TestMember lzh;
    lzh.name = "ab.txt";
    lzh.packed = ab;
    // The member's recorded data includes the padding, so the next header lies 10000 bytes beyond
    // what the decoder needs. Reading on from the decoder's position would find 0x5A bytes
    // instead.
    lzh.packed.resize(ab.size() + 10000, 0x5A);
    lzh.unpackedSize = 2;
    lzh.method = 2;
    lzh.checksum = 'a' + 'b';
    Expansion x;
    x.Run(BuildArchive({lzh, StoredMember("next.txt", Bytes("next"))}, "LZH"));
    EXPECT_EQ(ReadFileText(x.File("ab.txt")), "ab");
    EXPECT_EQ(ReadFileText(x.File("next.txt")), "next");
}

TEST(ExpandArchive, TestOnlyChecksEverythingAndWritesNothing) {
    Expansion x;
    x.quarry.TestOnly = true;
    // On, together with a member in a subdirectory, to show that a test run makes no directories
    // either.
    x.quarry.MakeDirectories = true;
    TStringList selection;
    selection.Add("d\\a");
    selection.Add("b");
    x.Run(BuildArchive({StoredMember("d\\a", Bytes("a")), RleMember("b", "bee")}), &selection);
    // The list is still filled as in a real run, though nothing was written.
    EXPECT_EQ(selection.Count(), 2);
    EXPECT_TRUE(fs::is_empty(x.dir.Path()));
    TestMember bad = RleMember("bad", "x");
    // The right sum for "x" is 120, so the checksum test must fail even when no file is made.
    bad.checksum = 1;
    EXPECT_THROW(x.Run(BuildArchive({bad})), EBadChecksum);
    EXPECT_TRUE(fs::is_empty(x.dir.Path()));
}

TEST(ExpandArchive, ExpandArchiveFileOpensTheFile) {
    Expansion x;
    // The archive sits in the target directory itself, so reading it and writing the member happen
    // side by side.
    WriteFileBytes(x.File("arc.zolk"), BuildArchive({StoredMember("m", Bytes("member"))}));
    x.quarry.ExpandArchiveFile(x.File("arc.zolk"), nullptr);
    EXPECT_EQ(ReadFileText(x.File("m")), "member");
    EXPECT_THROW(x.quarry.ExpandArchiveFile(x.File("nope.zolk"), nullptr), EFOpenError);
}

TEST(SpaceForTarget, UnlimitedUnlessAsked) {
    Expansion x;
    // INT32_MAX stands for "no limit" while the check is off.
    EXPECT_EQ(x.quarry.SpaceForTarget(x.Core("f")), INT32_MAX);
    x.quarry.CheckSpaceBeforeExpand = true;
    int32_t space = x.quarry.SpaceForTarget(x.Core("f"));
    EXPECT_GT(space, 0);
    // With the check on, an ordinary member still expands.
    x.Run(BuildArchive({StoredMember("f", Bytes("fits"))}));
    EXPECT_EQ(ReadFileText(x.File("f")), "fits");
}

// A 1 MiB file system of its own, for the free-space test (needs the right to
// mount; skipped without it).
class SmallVolume {
public:
    SmallVolume() {
        std::string cmd = "mount -t tmpfs -o size=1m tmpfs " + ShellQuote(dir_.Path()) + " 2>/dev/null";
        mounted_ = std::system(cmd.c_str()) == 0;
    }
    // The destructor body runs before dir_ is destroyed, so the volume is unmounted before the
    // scratch directory goes. Nothing is unmounted if the mount failed.
    ~SmallVolume() {
        if (mounted_) std::system(("umount " + ShellQuote(dir_.Path())).c_str());
    }
    bool Mounted() const { return mounted_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    ScratchDir dir_;
    bool mounted_ = false;
};

TEST(SpaceForTarget, RefusesMembersLargerThanTheFreeSpace) {
    SmallVolume volume;
    if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    TQuarry q;
    q.CheckSpaceBeforeExpand = true;
    const std::string target = platform::CorePath(volume / "big.bin");
    int32_t free = q.SpaceForTarget(target);
    // The bounds show that the figure is the small volume's and not the host disk's, and that the
    // 400 KiB file written later fits.
    ASSERT_GT(free, 600 * 1024);
    ASSERT_LE(free, 1024 * 1024);

    // Too large: refused before anything is made.
    TestMember big = StoredMember("big.bin", std::vector<uint8_t>(static_cast<size_t>(free) + 1, 'x'));
    q.SetTargetPath(platform::CorePath(volume / ""));
    try {
        TMemoryStream stream(BuildArchive({big}));
        q.ExpandArchive(stream, nullptr);
        FAIL() << "expected EInsufficientDiskSpace";
    } catch (const EInsufficientDiskSpace& e) {
        EXPECT_EQ(std::string(e.what()), "Not enough disk space to expand " + target);
    }
    EXPECT_FALSE(fs::exists(volume / "big.bin"));

    // Exactly the free space is enough; an existing file at the target
    // counts as free space.
    TestMember exact = StoredMember("big.bin", std::vector<uint8_t>(static_cast<size_t>(free), 'x'));
    // The same figure as before, so the refused attempt left nothing behind that takes up room.
    EXPECT_EQ(q.SpaceForTarget(target), free);
    WriteFileBytes(volume / "big.bin", std::vector<uint8_t>(400 * 1024, 'o'));
    EXPECT_GE(q.SpaceForTarget(target), free - 4096);  // block rounding aside, the room comes back
    TMemoryStream stream(BuildArchive({exact}));
    // The new file needs all the free space measured on the empty volume, so it fits only if the
    // old file's 400 KiB are given back first.
    q.ExpandArchive(stream, nullptr);
    EXPECT_EQ(fs::file_size(volume / "big.bin"), static_cast<uintmax_t>(free));
}
