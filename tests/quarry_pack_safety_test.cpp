// quarry pack against what users hand it: an output that is also an input,
// files larger than memory should hold, files that change while read, and
// things the format cannot hold (links, empty directories, FIFOs, modes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "archive/quarry.h"
#include "packer/archive_writer.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Checks packing under awkward input, partly through packer::TArchiveWriter in this process and
// partly by running the quarry program in a shell. The in-process tests compare archives built
// with AddFile and Add and expand them again. The others lay out files, links and permissions in a
// scratch directory, run pack, and judge it by exit code, stderr text and what is left on disk.
// Content supplies repeatable packable data, so a failing size and seed can be run again.
std::string Quarry(const std::string& args) { return ShellQuote(BinPath("quarry")) + " " + args; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Text-like content that packs well, with some noise so that matches vary.
std::vector<uint8_t> Content(size_t n, uint32_t seed) {
    // The + 1 keeps noise from being empty, which the modulo operations below depend on. The bytes
    // are reused from the start when the loop outruns them.
    std::vector<uint8_t> noise = RandomBytes(n / 8 + 1, seed);
    std::string s;
    const char* words[] = {"setup ", "engine ", "script\r\n", "language ", "payload ", "[General Settings]\r\n"};
    for (size_t i = 0; s.size() < n; ++i) {
        s += words[noise[i % noise.size()] % 6];
        // Byte values 251 to 255, about one in fifty, also add a raw byte taken from another place
        // in the noise.
        if (noise[i % noise.size()] > 250) s += static_cast<char>(noise[(i * 7) % noise.size()]);
    }
    // The last word may overshoot, so the text is cut to exactly n bytes.
    s.resize(n);
    return Bytes(s);
}

// Expands the one member of an archive image into memory.
std::vector<uint8_t> ExpandOnly(const std::vector<uint8_t>& image) {
    ScratchDir dir;
    TQuarry q;
    // Sends the member to a fixed path whatever its stored name is. With more than one member they
    // would share that path.
    q.OnCheckFile = [&](std::string& target, TQuarryProcessMode) { target = dir.Path() + "/m"; };
    TMemoryStream stream(image);
    q.ExpandArchive(stream, nullptr);
    return ReadFileBytes(dir / "m");
}

}  // namespace

// A file packed while read a piece at a time gives the member that packing
// it whole gives: the same bytes for stored and LH5 (LH5 across several
// segments and batches), a stream that expands to the content for RLE, and a
// stored member, with no stray bytes, when packing would not gain.
TEST(PackFromFile, PiecewisePackingMatchesWholePacking) {
    ScratchDir dir;
    // sameAsWhole is false for RLE alone: there the two archives may differ, and expanding the
    // piecewise one is the check that counts.
    struct Case {
        const char* what;
        uint8_t method;
        std::vector<uint8_t> content;
        bool sameAsWhole;
    } cases[] = {
        {"stored", 0, Content(200000, 1), true},
        {"lh5, one segment", 4, Content(300000, 2), true},
        {"lh5, many segments", 4, Content((size_t{9} << 20) + 12345, 3), true},
        {"lh5, random: stored", 4, RandomBytes(3 << 20, 4), true},
        {"lh5, empty", 4, {}, true},
        {"rle", 1, Content(200000, 5), false},
        {"lzh, across window moves", 2, Content(700000, 6), true},
        {"lzh, random: stored", 2, RandomBytes(300000, 8), true},
    };
    for (const auto& c : cases) {
        std::string path = dir / "input";
        WriteFileBytes(path, c.content);
        TMemoryStream piecewise, whole;
        {
            packer::TArchiveWriter w(piecewise, c.method);
            // The name, the two numbers behind the size and the method match those of the Add call
            // below, so a difference between the archives can come only from how the content was
            // read.
            w.AddFile("m", path, static_cast<int64_t>(c.content.size()), 0x00210000, 0x20);
            w.Finish();
        }
        {
            packer::TArchiveWriter w(whole, c.method);
            w.Add("m", c.content.data(), c.content.size(), 0x00210000, 0x20);
            w.Finish();
        }
        if (c.sameAsWhole) {
            // Comparing inside EXPECT_TRUE keeps a failure from printing archives of several
            // megabytes; the sizes are shown instead.
            EXPECT_TRUE(piecewise.Data() == whole.Data())
                << c.what << ": " << piecewise.Data().size() << " vs " << whole.Data().size();
        }
        // The empty case rests on the comparison with whole packing; nothing is expanded for it.
        if (!c.content.empty()) {
            EXPECT_TRUE(ExpandOnly(piecewise.Data()) == c.content) << c.what;
        }
    }
}

TEST(PackFromFile, AFileThatChangesSizeWhileReadIsAnError) {
    // /proc files say they are empty and then deliver text.
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    ScratchDir dir;
    for (const char* method : {"store", "lh5", "rle"}) {
        // The size found on examining status is 0, yet reading it gives text, so the file seems to
        // grow between the two steps.
        auto r = RunCommand(Quarry(std::string("pack -m ") + method + " -C /proc/self " + ShellQuote(dir / "a.zolk") +
                                   " status"));
        EXPECT_EQ(r.exitCode, 1) << method << r.err;
        EXPECT_TRUE(Contains(r.err, "changed size while it was read")) << method << r.err;
        // A failed pack must not leave a partial archive under the requested name.
        EXPECT_FALSE(fs::exists(dir / "a.zolk")) << method;
    }
    // In-process, a file shorter than it was examined.
    WriteFileBytes(dir / "short", Content(1000, 7));
    // The opposite direction: 5000 bytes are announced and the file ends after 1000. AddFile
    // itself has to throw, before Finish could complete an archive.
    for (uint8_t method : {0, 1, 2, 4}) {
        TMemoryStream out;
        packer::TArchiveWriter w(out, method);
        // int{method} makes the message show a number, since a uint8_t would be printed as a
        // character.
        EXPECT_THROW(w.AddFile("m", dir / "short", 5000, 0x00210000, 0x20), Exception) << int{method};
    }
}

TEST(PackOutput, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    WriteFileBytes(dir / "a.txt", Bytes("alpha"));
    WriteFileBytes(dir / "b.txt", Bytes("beta"));
    WriteFileBytes(dir / "sub/c.txt", Bytes("gamma"));
    // Makes a.txt an input of "pack a.txt sub" under another name, so comparing path texts would
    // not notice that the output is an input.
    fs::create_symlink(dir / "a.txt", dir / "sub/link-to-a");
    // The first word of args is the archive to write, the rest are inputs. The clash is direct in
    // "a.txt a.txt", through a directory in "sub/new.zolk sub", where the output does not exist
    // yet, and through the link in "a.txt sub".
    struct Case {
        const char* args;
    } cases[] = {{"a.txt a.txt"}, {"a.txt a.txt b.txt"}, {"b.txt a.txt b.txt"}, {"sub/new.zolk sub"},
                 {"sub/new.zolk ."}, {"a.txt sub"}};
    for (const auto& c : cases) {
        auto r = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + Quarry(std::string("pack ") + c.args));
        EXPECT_EQ(r.exitCode, 1) << c.args << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, "write it elsewhere")) << c.args << ": " << r.err;
        EXPECT_EQ(ReadFileText(dir / "a.txt"), "alpha") << c.args;
        EXPECT_EQ(ReadFileText(dir / "b.txt"), "beta") << c.args;
        EXPECT_FALSE(fs::exists(dir / "sub/new.zolk")) << c.args;
        // Counts the top level only: a.txt, b.txt and sub make 3, and a fourth entry would be
        // something pack left behind.
        size_t entries = std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator());
        EXPECT_EQ(entries, 3u) << c.args << ": a temporary file was left";
    }
}

TEST(PackWarnings, WhatTheFormatCannotHoldIsSaidNotLost) {
    ScratchDir dir;
    std::string src = dir / "src";
    fs::create_directories(src + "/sub");
    WriteFileBytes(src + "/plain.txt", Bytes("plain"));
    WriteFileBytes(src + "/run.sh", Bytes("#!/bin/sh\n"));
    fs::permissions(src + "/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    WriteFileBytes(src + "/sub/in.txt", Bytes("in"));
    WriteFileBytes(dir / "outside.txt", Bytes("outside"));
    fs::create_directory(src + "/empty");
    fs::create_symlink(dir / "outside.txt", src + "/out-link");
    fs::create_symlink("sub", src + "/sub-link");      // sorts after sub: packed already
    fs::create_symlink("plain.txt", src + "/a-link");  // inside the tree
    fs::create_symlink("nowhere", src + "/dangling");
    // Opening a FIFO that has no writer blocks, so pack has to recognise it without reading it.
    // The timeout on the command below turns a hang into a failure.
    ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0644), 0);
    std::string archive = dir / "a.zolk";

    auto r = RunCommand("timeout 20 " + Quarry("pack -m store -C " + ShellQuote(src) + " " + ShellQuote(archive) + " ."));
    EXPECT_EQ(r.exitCode, 1) << r.err;  // things were skipped
    // Each text must occur somewhere in stderr; the order is not checked. A warning does not
    // always mean that the entry was left out: run.sh, out-link and a-link are reported and still
    // stored.
    const std::string expected[] = {
        "./run.sh: executable",
        "./empty: empty directory",
        "./out-link: symbolic link to " + dir / "outside.txt" + ", outside the packed directory",
        "./sub-link: symbolic link to the directory " + src + "/sub, which is packed already; not followed",
        "./a-link: symbolic link to " + src + "/plain.txt; stored as that file",
        "./dangling: dangling symbolic link (to nowhere); skipped",
        "./fifo: not a regular file",
    };
    for (const auto& e : expected) EXPECT_TRUE(Contains(r.err, e)) << e << "\n" << r.err;

    TStringList list;
    TQuarry q;
    q.ScanArchiveFile(archive, list);
    // The names are copied out before FreeFileList is given the list.
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    TQuarry::FreeFileList(&list);
    // Sorting makes the comparison independent of the order in the archive, which is not the point
    // here.
    std::sort(names.begin(), names.end());
    // The links to files appear under their own names. The FIFO, the empty directory, the dangling
    // link and the second way into sub add nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"a-link", "out-link", "plain.txt", "run.sh", "sub\\in.txt"}));

    auto help = RunCommand(Quarry("pack --help"));
    EXPECT_TRUE(Contains(help.out, "a symbolic link is stored as the file it points to")) << help.out;
}

TEST(PackWarnings, AnUnreadableFileIsSkippedAndTheRestPacked) {
    ScratchDir dir;
    std::string src = dir / "src";
    fs::create_directory(src);
    WriteFileBytes(src + "/ok.txt", Bytes("ok"));
    WriteFileBytes(src + "/secret.txt", Bytes("secret"));
    fs::permissions(src + "/secret.txt", fs::perms::none);
    std::string asUser;
    // Root can read a file whatever its mode, so the refusal would not happen. The command is then
    // run under the unprivileged id 65534.
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root rights";
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // That user owns none of these directories, so it needs leave to enter them and to create
        // a.zolk. secret.txt keeps its empty mode.
        fs::permissions(dir.Path(), fs::perms::all);
        fs::permissions(src, fs::perms::all);
        fs::permissions(src + "/ok.txt", fs::perms::all);
    }
    auto r = RunCommand(asUser + Quarry("pack -C " + ShellQuote(src) + " " + ShellQuote(dir / "a.zolk") + " ."));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "./secret.txt: Permission denied; skipped")) << r.err;
    auto list = RunCommand(Quarry("list " + ShellQuote(dir / "a.zolk")));
    // The space before and the line end behind tie the match to the whole name at the end of a
    // listing line.
    EXPECT_TRUE(Contains(list.out, " ok.txt\n")) << list.out;
    EXPECT_FALSE(Contains(list.out, "secret")) << list.out;
}

TEST(PackFromFile, ManyFilesPackedSideBySideComeOutInOrderAndAFailureStopsThePack) {
    // Enough files for several batches of the helper threads, of sizes read
    // while collected, read when packed, and packed a piece at a time.
    ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directory(src);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (int i = 0; i < 700; ++i) {
        // Sizes from 0 to 1999 in a scattered order, starting with an empty file. File 300 gets
        // 200000 bytes and file 450 gets 1572875.
        size_t size = static_cast<size_t>(i * 37 % 2000);
        if (i == 300) size = 200000;
        if (i == 450) size = (size_t{3} << 19) + 11;
        char name[16];
        // Three digits with leading zeros make name order equal number order, which the checks on
        // the listing need.
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        files.emplace_back(name, Content(size, static_cast<uint32_t>(i)));
        WriteFileBytes(src / name, files.back().second);
    }
    const fs::path archive = dir / "a.zolk";
    auto r = RunCommand(Quarry("pack -q -C " + ShellQuote(src) + " " + ShellQuote(archive) + " ."));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    r = RunCommand(Quarry("extract -C " + ShellQuote(out) + " " + ShellQuote(archive)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadFileBytes(out / name) == bytes) << name;
    // The listing keeps the sorted order.
    r = RunCommand(Quarry("list " + ShellQuote(archive)));
    // f300 and f450 are the two large files. Slow packing must not push them behind their
    // successors, nor let them slip ahead of their predecessors.
    EXPECT_LT(r.out.find("f299.txt"), r.out.find("f300.txt"));
    EXPECT_LT(r.out.find("f450.txt"), r.out.find("f451.txt"));

    // A file in a late batch that says it is empty and then delivers text.
    if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
    // The name sorts right behind f600.txt, so hundreds of good files are handled before this one
    // fails.
    fs::create_symlink("/proc/self/status", src / "f600.txt.status");
    // The archive of the successful run has to go first, or its presence would spoil the final
    // check.
    fs::remove(archive);
    r = RunCommand(Quarry("pack -q -C " + ShellQuote(src) + " " + ShellQuote(archive) + " ."));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "f600.txt.status: the file changed size while it was read")) << r.err;
    EXPECT_FALSE(fs::exists(archive));
}
