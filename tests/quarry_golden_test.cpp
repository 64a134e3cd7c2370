// The layout of `quarry list` and `quarry info`, and the bytes of the
// archives and setups quarry makes, checked against the files in
// tests/data/golden: a change shows as a diff there. After a wanted change,
// SETUP32_UPDATE_GOLDEN=1 rewrites them from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "tests/support/elf_image.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

std::string Quarry(const std::string& args) { return ShellQuote(BinPath("quarry")) + " " + args; }

// Compares output with the golden file, or rewrites the file when asked to.
void ExpectGolden(const std::string& output, const std::string& goldenName) {
    const std::string path = DataPath("golden/" + goldenName);
    const char* update = std::getenv("SETUP32_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        WriteFileBytes(path, Bytes(output));
        return;
    }
    EXPECT_EQ(output, ReadFileText(path)) << "the output differs from " << path;
}

// Members of every kind a listing shows: each method number (and one the
// format does not define), every attribute, a locked member, and an entry
// behind the archive's total size.
std::vector<uint8_t> AssortedArchive() {
    TDosDateTime date;
    date.Year = 2026, date.Month = 12, date.Day = 15, date.Hour = 21, date.Minute = 46, date.Second = 24;
    TestMember stored = StoredMember("readme.txt", Bytes("read me\n"));
    stored.fileDate = date.Pack();
    stored.attributes = 0x21;
    TestMember rle = RleMember("docs\\notes.txt", "some notes");
    rle.attributes = 0x06;
    rle.lock = 1;
    TestMember lzh = StoredMember("lzh.bin", Bytes("x"));
    lzh.method = 2;
    TestMember custom = StoredMember("custom.bin", Bytes("yy"));
    custom.method = 3;
    TestMember lh5 = StoredMember("lh5.bin", Bytes("zzz"));
    lh5.method = 4;
    lh5.attributes = 0;
    TestMember unknown = StoredMember("unknown.bin", Bytes("wwww"));
    unknown.method = 9;
    TestMember behind = StoredMember("payload.bin", Bytes("behind the archive"));
    const int32_t total = 8 + 10 + 1 + 2 + 3 + 4;
    return BuildArchive({stored, rle, lzh, custom, lh5, unknown, behind}, "RLE", total);
}

}  // namespace

TEST(QuarryGolden, List) {
    ScratchDir dir;
    WriteFileBytes(dir / "assorted.zolk", AssortedArchive());
    for (const auto& [archive, golden] :
         {std::pair{dir / "assorted.zolk", "list_assorted.txt"},
          std::pair{DataPath("lh5/lh5_level0.zolk"), "list_lh5_level0.txt"}}) {
        CommandResult r = RunCommand(Quarry("list " + ShellQuote(archive)));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectGolden(r.out, golden);
    }
}

TEST(QuarryGolden, Info) {
    // A setup that passes make-setup's checks: a stub with the setup32 note,
    // the script, an engine for Linux and the language file the script names.
    ScratchDir dir;
    std::vector<uint8_t> stub = ElfImage(210000, 210000);
    PutStubNote(stub, 4096);
    WriteFileBytes(dir / "stub.exe", stub);
    const std::string files = dir / "files";
    std::filesystem::create_directory(files);
    WriteFileBytes(files + "/install.ini", Bytes("[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\n"
                                                 "english=English\r\n"));
    WriteFileBytes(files + "/inst32.exe", Bytes("#!/bin/sh\necho installing\n"));
    WriteFileBytes(files + "/english.lng", Bytes("[Texts]\r\nWelcome=Welcome\r\n"));
    WriteFileBytes(dir / "payload.bin", Bytes("payload bytes\n"));
    CommandResult pack = RunCommand(Quarry("pack -m store --mtime 2024-03-01T12:34:56 --prefix '<Temp>\\' -C " +
                                           ShellQuote(files) + " " + ShellQuote(dir / "setup.zolk") +
                                           " install.ini inst32.exe english.lng"));
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    CommandResult make = RunCommand(Quarry("make-setup --stub " + ShellQuote(dir / "stub.exe") + " --archive " +
                                           ShellQuote(dir / "setup.zolk") + " --payload " +
                                           ShellQuote(dir / "payload.bin") + " -o " + ShellQuote(dir / "setup.exe")));
    ASSERT_EQ(make.exitCode, 0) << make.err;
    CommandResult r = RunCommand(Quarry("info " + ShellQuote(dir / "setup.exe")));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectGolden(r.out, "info_setup.txt");
}

// The same inputs give the same bytes: every packing method and the LH5
// levels' extremes, a setup from a setup directory and one in two steps,
// with member times fixed by SOURCE_DATE_EPOCH. The digests were recorded
// once; a change to the tool that alters a byte of its output shows here.
TEST(QuarryGolden, SameInputsSameBytes) {
    ScratchDir dir;
    const std::string tree = dir / "tree";
    std::filesystem::create_directories(tree + "/sub");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7 % 113) + " of some repeated text\n";
    WriteFileBytes(tree + "/text.txt", Bytes(text));
    WriteFileBytes(tree + "/sub/random.bin", RandomBytes(40000, 24));
    WriteFileBytes(tree + "/sub/runs.bin", std::vector<uint8_t>(5000, 0xAA));

    const std::string setupDir = dir / "setup";
    std::filesystem::create_directories(setupDir + "/payload/docs");
    WriteFileBytes(setupDir + "/install.ini", Bytes("[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\n"
                                                    "english=English\r\ndeutsch=Deutsch\r\n"));
    WriteFileBytes(setupDir + "/inst32.exe", Bytes("#!/bin/sh\necho installing\n"));
    WriteFileBytes(setupDir + "/english.lng", Bytes("[Texts]\r\nWelcome=Welcome\r\n"));
    WriteFileBytes(setupDir + "/deutsch.lng", Bytes("[Texts]\r\nWelcome=Willkommen\r\n"));
    WriteFileBytes(setupDir + "/readme.txt", Bytes("read me first\r\n"));
    WriteFileBytes(setupDir + "/payload/docs/manual.txt", Bytes(text));
    WriteFileBytes(setupDir + "/payload/tool.bin", RandomBytes(3000, 7));
    std::vector<uint8_t> stub = ElfImage(210000, 210000);
    PutStubNote(stub, 4096);
    WriteFileBytes(dir / "stub", stub);

    const std::string env = "SOURCE_DATE_EPOCH=1700000000 ";
    std::vector<std::pair<std::string, std::string>> runs;  // output name, quarry arguments
    for (const char* method : {"store", "rle", "lzh", "lh5"})
        runs.push_back({std::string(method) + ".zolk", std::string("pack -m ") + method});
    runs.push_back({"lh5-level1.zolk", "pack -m lh5 --level 1"});
    runs.push_back({"lh5-level9.zolk", "pack -m lh5 --level 9"});
    std::string listing;
    for (const auto& [name, args] : runs) {
        const std::string out = dir / name;
        CommandResult r = RunCommand(env + Quarry(args + " -C " + ShellQuote(tree) + " " + ShellQuote(out) + " ."));
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
    CommandResult setup = RunCommand(env + Quarry("make-setup --stub " + ShellQuote(dir / "stub") + " " +
                                                  ShellQuote(setupDir) + " -o " + ShellQuote(dir / "setup.out")));
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    CommandResult archive = RunCommand(env + Quarry("pack -m lzh --prefix '<Temp>\\' -C " + ShellQuote(setupDir) + " " +
                                                    ShellQuote(dir / "setup-archive.zolk") +
                                                    " install.ini inst32.exe english.lng deutsch.lng readme.txt"));
    ASSERT_EQ(archive.exitCode, 0) << archive.err;
    CommandResult twoStep = RunCommand(env + Quarry("make-setup --no-seal --stub " + ShellQuote(dir / "stub") +
                                                    " --archive " + ShellQuote(dir / "setup-archive.zolk") +
                                                    " --payload " + ShellQuote(dir / "store.zolk") + " -o " +
                                                    ShellQuote(dir / "two-step")));
    ASSERT_EQ(twoStep.exitCode, 0) << twoStep.err;
    runs.push_back({"setup-archive.zolk", ""});
    runs.push_back({"setup.out", ""});
    runs.push_back({"two-step", ""});
    for (const auto& run : runs) {
        CommandResult sum = RunCommand("cd " + ShellQuote(dir.Path()) + " && sha256sum " + ShellQuote(run.first));
        ASSERT_EQ(sum.exitCode, 0) << sum.err;
        listing += sum.out;
    }
    ExpectGolden(listing, "same_bytes.txt");
}

