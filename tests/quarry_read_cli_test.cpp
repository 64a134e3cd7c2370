// quarry list / test / extract as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dos_time.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the built quarry binary through a shell and judges it by exit code, output text and the
// files left on disk. Each test builds its archive in memory, writes it into a fresh scratch
// directory, runs one or more commands there and then inspects the result. Paths go through
// ShellQuote before they join a command line, because the whole string is parsed by a shell. The
// exit codes expected here are 0 for success, 1 when an archive or member fails, and 2 for wrong
// usage.
std::string Quarry(const std::string& args) { return ShellQuote(BinPath("quarry")) + " " + args; }

// A small archive: a stored and a run-length member, one in a directory.
std::vector<uint8_t> SampleArchive() {
    TestMember readme = StoredMember("readme.txt", Bytes("read me\n"));
    // DOS time counts seconds in steps of two, so an even value such as 48 survives packing and
    // the listing can be compared to the second.
    readme.fileDate = TDosDateTime{.Year = 2026, .Month = 12, .Day = 15, .Hour = 21, .Minute = 46, .Second = 48}.Pack();
    TestMember data = RleMember("docs\\notes.txt", "some notes");
    data.lock = 0;
    return BuildArchive({readme, data}, "RLE");
}

}  // namespace

TEST(QuarryList, ShowsMethodIDAndOneLinePerMember) {
    ScratchDir dir;
    WriteFileBytes(dir / "a.zolk", SampleArchive());
    auto r = RunCommand(Quarry("list " + ShellQuote(dir / "a.zolk")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Method ID: RLE"), std::string::npos) << r.out;
    // The archive as a whole is marked RLE, so this asks for the stored member's own method to be
    // shown as well.
    EXPECT_NE(r.out.find("NON"), std::string::npos);
    EXPECT_NE(r.out.find("2026-12-15 21:46:48"), std::string::npos) << r.out;
    // The name is the last field of its line.
    EXPECT_NE(r.out.find(" readme.txt\n"), std::string::npos);
    // The listing keeps the backslash of the stored name; only extraction turns it into a
    // directory, as docs/notes.txt.
    EXPECT_NE(r.out.find(" docs\\notes.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("2 members"), std::string::npos);
}

TEST(QuarryCommands, OffsetReadsAnArchiveBehindOtherData) {
    ScratchDir dir;
    // Exactly 1000 filler bytes, so the archive's first byte sits at offset 1000, the value passed
    // below.
    auto image = std::vector<uint8_t>(1000, 'M');
    auto archive = SampleArchive();
    image.insert(image.end(), archive.begin(), archive.end());
    auto trailer = std::vector<uint8_t>(300, 'P');  // a payload behind it
    image.insert(image.end(), trailer.begin(), trailer.end());
    WriteFileBytes(dir / "setup.bin", image);
    std::string file = ShellQuote(dir / "setup.bin");

    auto list = RunCommand(Quarry("list --offset 1000 " + file));
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("2 members"), std::string::npos) << list.out;
    // The same offset in the other accepted spelling, joined by an equals sign and in hexadecimal:
    // 0x3e8 = 768 + 224 + 8 = 1000.
    auto test = RunCommand(Quarry("test --offset=0x3e8 " + file));
    EXPECT_EQ(test.exitCode, 0) << test.err;
    auto extract = RunCommand(Quarry("extract --offset 1000 -C " + ShellQuote(dir / "out") + " " + file));
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(ReadFileText(dir / "out/docs/notes.txt"), "some notes");

    // Without the option reading starts at byte 0, where only filler stands, so no header is
    // recognized.
    auto wrong = RunCommand(Quarry("list " + file));
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("Can't recognize compressed file header"), std::string::npos) << wrong.err;
    // The file holds 1300 bytes plus a tiny archive, so this offset lies far past its end.
    auto beyond = RunCommand(Quarry("list --offset 999999 " + file));
    EXPECT_NE(beyond.exitCode, 0);
    EXPECT_NE(beyond.err.find("beyond the end"), std::string::npos) << beyond.err;
}

TEST(QuarryTest, ReportsTheDamagedMemberWithTheComponentsMessage) {
    // A packed member whose checksum the component finds wrong, and a stored
    // one, whose byte sum the tool checks on top of the component.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "run-length");
        ScratchDir dir;
        TestMember good = RleMember("good.txt", "good");
        TestMember bad = stored ? StoredMember("bad.txt", Bytes("bad")) : RleMember("bad.txt", "bad");
        // Flipping the lowest bit always gives a different checksum, while the member's data stays
        // intact.
        bad.checksum ^= 1;
        TestMember after = StoredMember("after.txt", Bytes("after"));
        // The damaged member stands in the middle: the one before it must be reported OK, the one
        // behind it must not appear.
        WriteFileBytes(dir / "a.zolk", BuildArchive({good, bad, after}, "RLE"));
        auto r = RunCommand(Quarry("test " + ShellQuote(dir / "a.zolk")));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("bad.txt: Bad checksum during expansion -- data may be invalid"), std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("OK      good.txt"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("after.txt"), std::string::npos) << r.out;  // stops at the first damage
        EXPECT_TRUE(fs::exists(dir / "a.zolk"));
        // Testing must write nothing, so the archive remains the directory's only entry.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    }
}

TEST(QuarryExtract, WritesSelectedMembersAndReportsMissingNames) {
    ScratchDir dir;
    WriteFileBytes(dir / "a.zolk", SampleArchive());
    // README.TXT matches readme.txt regardless of case, and the file gets the stored spelling. The
    // missing name makes the exit code 1 but doesn't keep the found member from being written.
    auto r = RunCommand(Quarry("extract -C " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "a.zolk") +
                               " README.TXT nothere.txt"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nothere.txt: not found in the archive"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileText(dir / "out/readme.txt"), "read me\n");
    // Directories of members that were not selected are not created either.
    EXPECT_FALSE(fs::exists(dir / "out/docs"));
}

TEST(QuarryExtract, DefaultsToTheCurrentDirectory) {
    ScratchDir dir;
    WriteFileBytes(dir / "a.zolk", SampleArchive());
    // The cd affects only the shell of this command, so the test process keeps its own working
    // directory.
    auto r = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + Quarry("extract a.zolk"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileText(dir / "docs/notes.txt"), "some notes");
}

TEST(QuarryExtract, AbsoluteNamesNeedTheirOption) {
    ScratchDir dir;
    std::string absolute = dir / "abs/target.txt";
    std::string coreName = absolute;
    // The name needs backslashes to count as absolute; with a leading '/' it would be placed below
    // the base, as ANameWithALeadingSlashStaysInside shows.
    for (char& c : coreName)
        if (c == '/') c = '\\';
    WriteFileBytes(dir / "a.zolk",
                   BuildArchive({StoredMember(coreName, Bytes("absolute")), StoredMember("rel.txt", Bytes("r"))}));
    std::string cmd = "extract -C " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "a.zolk");
    auto refused = RunCommand(Quarry(cmd));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("absolute member name refused"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_EQ(ReadFileText(dir / "out/rel.txt"), "r");  // the others are still written

    // Second run into the same directory: rel.txt is already there and must not make it fail. The
    // directory abs doesn't exist yet, so extraction has to create it.
    auto allowed = RunCommand(Quarry("extract --absolute-names -C " + ShellQuote(dir / "out") + " " +
                                     ShellQuote(dir / "a.zolk")));
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(ReadFileText(absolute), "absolute");
}

TEST(QuarryExtract, ANameWithALeadingSlashStaysInside) {
    // "/..." is no absolute name in the format, but would be one on this
    // system if joined to an empty base.
    ScratchDir dir;
    fs::create_directory(dir / "work");
    std::string outside = dir / "outside.txt";
    WriteFileBytes(dir / "a.zolk", BuildArchive({StoredMember(outside, Bytes("x"))}));
    auto r = RunCommand("cd " + ShellQuote(dir / "work") + " && " + Quarry("extract ../a.zolk"));
    EXPECT_FALSE(fs::exists(outside));
    // '/' separates directories like '\', below the base.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole name is appended below work: with a scratch directory /tmp/s, the member
    // /tmp/s/outside.txt lands in /tmp/s/work/tmp/s/outside.txt.
    EXPECT_EQ(ReadFileText(dir / ("work" + outside)), "x");
}

TEST(QuarryExtract, RefusesAPathEscape) {
    ScratchDir dir;
    WriteFileBytes(dir / "a.zolk", BuildArchive({StoredMember("..\\escaped.txt", Bytes("x"))}));
    auto r = RunCommand(Quarry("extract -C " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "a.zolk")));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("unsafe member name"), std::string::npos) << r.err;
    // From out, one step up is the scratch directory itself, so this is where an escaped file
    // would appear.
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
}

TEST(QuarryCommands, UsageHelpAndOpenErrors) {
    for (const char* cmd : {"list", "test", "extract"}) {
        auto help = RunCommand(Quarry(std::string(cmd) + " --help"));
        EXPECT_EQ(help.exitCode, 0) << cmd;
        EXPECT_NE(help.out.find(std::string("Usage: quarry ") + cmd), std::string::npos) << cmd;
        auto noArgs = RunCommand(Quarry(cmd));
        EXPECT_EQ(noArgs.exitCode, 2) << cmd;
        // The operand x is given so that a missing archive argument can't be the cause of the exit
        // code 2.
        auto badOption = RunCommand(Quarry(std::string(cmd) + " --frobnicate x"));
        EXPECT_EQ(badOption.exitCode, 2) << cmd;
        EXPECT_NE(badOption.err.find("unknown option '--frobnicate'"), std::string::npos) << badOption.err;
        auto missing = RunCommand(Quarry(std::string(cmd) + " /nonexistent/a.zolk"));
        EXPECT_EQ(missing.exitCode, 1) << cmd;
        EXPECT_NE(missing.err.find("Cannot open file /nonexistent/a.zolk"), std::string::npos) << missing.err;
    }
    auto top = RunCommand(Quarry("--help"));
    EXPECT_EQ(top.exitCode, 0);
    auto unknown = RunCommand(Quarry("frob"));
    EXPECT_EQ(unknown.exitCode, 2);
}
