// A tree packed into a tar stream (packer/tar_tree.h) and expanded again as
// the stock engine does (engine/tar_expand.h): every property the author's
// tree has comes back, GNU tar and bsdtar read what we write and we read
// what they write, links that would leave the tree are refused when packing
// and when expanding, and names Windows cannot take are found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/tar_expand.h"
#include "packer/tar_tree.h"
#include "platform/native_file.h"
#include "support/tar_memory.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using testing_support::RunCommand;
using testing_support::ShellQuote;

namespace {

// One folder under /tmp per test, gone when the test's scope ends. Each test declares it first, so
// it is destroyed last, after the streams that have files open in it.
struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/tar_tree_test.XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so the template has to be a
        // writable array and not a string literal.
        dir = ::mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        // Read-only folders first made writable, so that they can be emptied.
        RunCommand("chmod -R u+rwx " + ShellQuote(dir.string()) + " 2>/dev/null");
        // The overload with an error code does not throw when a removal fails, which would end the
        // program from inside a destructor.
        fs::remove_all(dir, ec);
    }
};

// Makes missing parent folders, writes the file and then sets a fixed time, so that a snapshot
// does not depend on when the test ran. A new file also changes the time of its folder, so folder
// times have to be set after the last Write.
void Write(const fs::path& p, const std::string& text, int64_t mtime = 1600000000) {
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement. A named one would still hold
    // buffered text when the time is set below, and its later flush would change the time again.
    std::ofstream(p, std::ios::binary) << text;
    const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// Sets the time of the path itself, not of what it links to; Write has no need of that, as it
// makes plain files.
void Time(const fs::path& p, int64_t mtime) {
    const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// 60 + 1 + 90 + 4 = 155 bytes: too long for the 100-byte name field of a tar header, but it can be
// split at the '/' into a prefix of 60 and a name of 94, which ustar allows. A link text cannot be
// split, which is why the same string used as one needs a newer format.
const std::string kLongName = std::string(60, 'D') + "/" + std::string(90, 'n') + ".txt";

// The tree an author packs: exec and private modes, empty and nested empty
// folders, links inside the tree to a file and to a folder, a hard-linked
// pair, names in several scripts, with blanks and a leading '-', a 0-byte
// file and one of several MB, a long name and (longLink) a long link text.
void MakeFidelityTree(const fs::path& root, bool longLink = true) {
    // Times differ by a second from file to file, so a time given to the wrong member shows up in
    // the comparison.
    Write(root / "bin/tool", "#!/bin/sh\necho tool\n", 1600000001);
    fs::permissions(root / "bin/tool", fs::perms(0755));
    Write(root / "secret.key", "private", 1600000002);
    fs::permissions(root / "secret.key", fs::perms(0600));
    Write(root / "docs/readme.md", "# docs\n", 1600000003);
    Write(root / "data/a.bin", std::string(5000, 'a'), 1600000004);
    fs::create_hard_link(root / "data/a.bin", root / "data/b.bin");
    Write(root / "Zoë.txt", "latin", 1600000005);
    Write(root / "日本語.txt", "japanese", 1600000006);
    Write(root / "Ελληνικά/кириллица.txt", "greek and cyrillic", 1600000007);
    Write(root / "with blank.txt", "blank", 1600000008);
    Write(root / "-leading.txt", "dash", 1600000009);
    Write(root / "zero.dat", "", 1600000010);
    // 3145745 bytes, 17 more than a multiple of tar's 512-byte block, so the last block is a
    // partly filled one. The size is also past Snapshot's 64 KB limit, so comparisons of this file
    // cover its size but not its bytes.
    const std::vector<uint8_t> big = testing_support::RandomBytes(3 * 1024 * 1024 + 17, 7);
    Write(root / "big.bin", std::string(big.begin(), big.end()), 1600000011);
    Write(root / kLongName, "long", 1600000012);
    fs::create_directories(root / "empty");
    fs::create_directories(root / "nested/empty/deeper");
    fs::create_directories(root / "private-dir");
    fs::permissions(root / "private-dir", fs::perms(0700));
    fs::create_directory_symlink("docs", root / "link-to-dir");
    fs::create_symlink("bin/tool", root / "link-to-file");
    // The text is read from the link's own folder: from bin up to the root, then down to docs. A
    // '..' at the start is fine as long as it stays below the root.
    fs::create_symlink("../docs/readme.md", root / "bin/up-link");
    if (longLink) fs::create_symlink(kLongName, root / "long-link");
    // bin/up-link and long-link keep the time of their making, so two trees made by two calls can
    // differ there. Compare an expanded tree with the snapshot of the very tree it was packed
    // from.
    Time(root / "link-to-dir", 1600000020);
    Time(root / "link-to-file", 1600000021);
    // Folders come last because each entry made inside one changes its time. The order within this
    // list does not matter: setting a child's time leaves its parent's alone.
    for (const std::string& d : {std::string("empty"), std::string("nested/empty/deeper"), std::string("nested/empty"),
                                 std::string("nested"), std::string("private-dir"), std::string("docs"),
                                 std::string("data"), std::string("Ελληνικά"), std::string(60, 'D'), std::string("bin")})
        Time(root / d, 1600000030);
}

// What two trees are compared by. Fields that do not apply to a type stay zero or empty, so a
// folder's size, which depends on the file system, never causes a difference.
struct Facts {
    char type;  // f d l
    unsigned mode;
    int64_t size;
    int64_t mtime;
    std::string link;
    std::string content;
    std::string hardGroup;  // the first name of the file, for names of one file
    // Compares every field, content included, so a field added here is checked without further
    // changes.
    bool operator==(const Facts&) const = default;
};

// Content is left out to keep failures readable. When the two printed lines of a failure look the
// same, it is the content that differs.
std::ostream& operator<<(std::ostream& os, const Facts& f) {
    return os << f.type << " " << std::oct << f.mode << std::dec << " " << f.size << " " << f.mtime << " ->" << f.link
              << " [" << f.hardGroup << "]";
}

// Every property of every entry below root (content of files up to 64 KB,
// the size beyond).
std::map<std::string, Facts> Snapshot(const fs::path& root, bool modes = true) {
    std::map<std::string, Facts> out;
    // Maps device and inode to the first name seen for that file; two names with the same pair are
    // hard links to one file.
    std::map<std::pair<dev_t, ino_t>, std::string> names;
    std::vector<std::string> all;
    // By default the iterator does not descend through links to folders, so link-to-dir is one
    // entry and the files of docs are not listed twice.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        all.push_back(it->path().lexically_relative(root).generic_string());
    // Directory order varies between file systems. Sorting makes the first name of a hard-linked
    // group the same in both trees, which hardGroup relies on.
    std::sort(all.begin(), all.end());
    for (const std::string& name : all) {
        const fs::path p = root / name;
        struct stat st;
        ::lstat(p.c_str(), &st);
        Facts f{};
        f.type = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
        // The mask keeps the setuid, setgid and sticky bits besides the nine permission bits.
        // Links stay at 0, as do all entries when modes is false.
        f.mode = modes && f.type != 'l' ? (st.st_mode & 07777) : 0;
        f.mtime = st.st_mtime;
        if (f.type == 'f') {
            f.size = st.st_size;
            if (st.st_size < 65536) {
                std::ifstream in(p, std::ios::binary);
                f.content.assign(std::istreambuf_iterator<char>(in), {});
            }
            // emplace leaves an existing entry alone and returns it: data/a.bin is entered first,
            // then data/b.bin finds the same inode and gets "data/a.bin" as its group too. A file
            // with one name gets its own.
            const auto [at, added] = names.emplace(std::make_pair(st.st_dev, st.st_ino), name);
            f.hardGroup = at->second;
        }
        if (f.type == 'l') f.link = fs::read_symlink(p).string();
        out[name] = f;
    }
    return out;
}

// Checks both ways: the first loop finds entries that are missing or differ, the second finds
// those that should not be there. Failures are not fatal, so one run reports them all.
void ExpectSameTree(const std::map<std::string, Facts>& want, const std::map<std::string, Facts>& got,
                    bool folderTimes = true) {
    for (const auto& [name, facts] : want) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << "missing: " << name;
            continue;
        }
        Facts expected = facts;
        // Taking over the time that was found switches off just this one check; the folder's mode
        // is still compared.
        if (!folderTimes && facts.type == 'd') expected.mtime = it->second.mtime;
        EXPECT_EQ(it->second, expected) << name;
    }
    for (const auto& [name, facts] : got)
        if (!want.count(name)) ADD_FAILURE() << "not in the source: " << name;
}

// Packs root into a tar file with our packer.
void Pack(const fs::path& root, const fs::path& tarFile, const packer::TTreeTimes& times = {}) {
    // CollectTree lists and orders the entries and throws on links it refuses; WriteTree then
    // takes the root again together with that list, so the tree must not change in between.
    const std::vector<packer::TTreeEntry> entries = packer::CollectTree(root, times);
    std::FILE* f = std::fopen(tarFile.c_str(), "wb");
    // A fatal assertion returns from Pack only. The calling test goes on and then fails on the
    // missing tar file.
    ASSERT_NE(f, nullptr);
    // Passes the writer's bytes on to stdio. The assertion works here because Write returns void;
    // after a short write it returns from this call but does not stop the packing.
    struct FileSink : tar::TByteSink {
        std::FILE* f;
        void Write(const void* d, size_t n) override { ASSERT_EQ(std::fwrite(d, 1, n, f), n); }
    } sink;
    sink.f = f;
    tar::TTarWriter writer(sink);
    packer::WriteTree(root, entries, writer);
    // Flushes what stdio still buffers; a reader that opened the file before this could find its
    // end missing.
    std::fclose(f);
}

// The stream has to outlive the source that reads from it, so both live here until ExpandTar has
// returned.
engine::TTarExpandResult Expand(const fs::path& tarFile, const fs::path& into) {
    TNativeFileStream in(tarFile);
    tar::TStreamSource source(in);
    return engine::ExpandTar(source, into.string());
}

TEST(TarTree, WhatIsPackedIsWhatIsInstalled) {
    Scratch s;
    MakeFidelityTree(s.dir / "src");
    Pack(s.dir / "src", s.dir / "p.tar");
    std::vector<std::pair<int64_t, int64_t>> seen;
    TNativeFileStream in(s.dir / "p.tar");
    tar::TStreamSource source(in);
    // The callback receives running totals of bytes and files, not the step since the last call;
    // the checks below depend on that.
    const engine::TTarExpandResult r =
        engine::ExpandTar(source, (s.dir / "out").string(), [&](int64_t b, int64_t f) { seen.emplace_back(b, f); });
    // The message after << is evaluated only when the check fails, so Refused[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(r.Refused.empty()) << r.Refused[0];
    ExpectSameTree(Snapshot(s.dir / "src"), Snapshot(s.dir / "out"));
    // Progress only grows, and ends at the totals.
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_TRUE(seen[i].first >= seen[i - 1].first && seen[i].second >= seen[i - 1].second);
    EXPECT_EQ(seen.back(), std::make_pair(r.Bytes, r.Files));
    // Snapshot has one entry for each folder, link and file, so the count of "files" includes all
    // of these.
    EXPECT_EQ(r.Files, static_cast<int64_t>(Snapshot(s.dir / "src").size()));

    // Expanded again over itself: every file replaced, the tree the same.
    EXPECT_TRUE(Expand(s.dir / "p.tar", s.dir / "out").Refused.empty());
    ExpectSameTree(Snapshot(s.dir / "src"), Snapshot(s.dir / "out"));
}

TEST(TarTree, PackingOrderIsFixedAndGroupsByKindAndExtension) {
    Scratch s;
    MakeFidelityTree(s.dir / "src");
    Pack(s.dir / "src", s.dir / "one.tar");
    // The same tree copied elsewhere, made in another order, at another
    // time: the same bytes.
    RunCommand("cp -a " + ShellQuote((s.dir / "src").string()) + " " + ShellQuote((s.dir / "copy").string()));
    // cp -a keeps modes, times and links, hard ones included, so only the path, the inodes and the
    // directory order differ from the first tree. None of them may reach the tar.
    Pack(s.dir / "copy", s.dir / "two.tar");
    EXPECT_EQ(testing_support::ReadFileBytes((s.dir / "one.tar").string()),
              testing_support::ReadFileBytes((s.dir / "two.tar").string()));

    const std::vector<packer::TTreeEntry> entries = packer::CollectTree(s.dir / "src");
    std::vector<std::string> order;
    // The rank may only rise: folders, then files and hard links, then symbolic links. Folders
    // thus exist before their content arrives.
    int rank = 0;
    for (const packer::TTreeEntry& e : entries) {
        const int r = e.Kind == tar::TMemberKind::Directory ? 0 : e.Kind == tar::TMemberKind::Symlink ? 2 : 1;
        EXPECT_GE(r, rank) << e.Name;
        rank = r;
        if (r == 1) order.push_back(e.Name);
    }
    // Grouped by extension (none, bin, dat, key, md, txt), and within a group ordered by the bytes
    // of the whole path: big.bin comes before data/a.bin although a.bin alone would sort first,
    // and '-', 'D', 'Z' and 'w' come before the Greek and Japanese names, whose UTF-8 bytes are
    // higher.
    const std::vector<std::string> files = {"bin/tool", "big.bin", "data/a.bin", "data/b.bin", "zero.dat", "secret.key",
                                            "docs/readme.md", "-leading.txt", kLongName,
                                            "Zoë.txt", "with blank.txt", "Ελληνικά/кириллица.txt", "日本語.txt"};
    EXPECT_EQ(order, files);
    // The second name of the pair is a hard link to the first.
    for (const packer::TTreeEntry& e : entries)
        if (e.Name == "data/b.bin") {
            EXPECT_EQ(e.Kind, tar::TMemberKind::HardLink);
            // The target is the name that comes earlier in the order, so it is already there when
            // the link is expanded.
            EXPECT_EQ(e.LinkTarget, "data/a.bin");
        }
}

TEST(TarTree, SourceDateEpochLowersNewerTimes) {
    Scratch s;
    Write(s.dir / "src/old.txt", "old", 1000);
    Write(s.dir / "src/new.txt", "new", 2000000000);
    packer::TTreeTimes times;
    // An upper limit and not a replacement: 1000 stays as it is, 2000000000 comes down to
    // 1500000000.
    times.Clamp = 1500000000;
    for (const packer::TTreeEntry& e : packer::CollectTree(s.dir / "src", times))
        EXPECT_EQ(e.MTime, e.Name == "old.txt" ? 1000 : 1500000000) << e.Name;
    // Starting from empty settings removes the clamp. Fixed then applies to older times as well,
    // so 1000 becomes 42.
    times = {};
    times.Fixed = 42;
    for (const packer::TTreeEntry& e : packer::CollectTree(s.dir / "src", times)) EXPECT_EQ(e.MTime, 42) << e.Name;
}

TEST(TarTree, LinksThatLeaveTheTreeAreRefusedByName) {
    Scratch s;
    Write(s.dir / "src/file", "x");
    Write(s.dir / "outside", "x");
    fs::create_symlink("/etc/passwd", s.dir / "src/absolute");
    fs::create_symlink("../outside", s.dir / "src/escaping");
    fs::create_symlink("missing", s.dir / "src/dangling");
    // sub/.. is src again and the next '..' leaves it, so this reaches the file "outside", which
    // exists. A check that looked only at the start of the text or at whether the target is there
    // would let it pass.
    fs::create_symlink("sub/../../outside", s.dir / "src/sneaky");
    fs::create_directories(s.dir / "src/sub");
    // Ends at src/file, inside the tree, and is refused all the same: where a '..' after a name
    // leads depends on whether that name is itself a link.
    fs::create_symlink("sub/../file", s.dir / "src/detour");
    fs::create_symlink("file", s.dir / "src/fine");
    // One exception has to name all the refused links, not just the first one met, so an author
    // can correct them in one go.
    try {
        packer::CollectTree(s.dir / "src");
        FAIL() << "packed";
    } catch (const packer::ETreeRefused& e) {
        const std::string m = e.what();
        for (const char* want : {"absolute -> /etc/passwd: a symbolic link to an absolute path",
                                 "escaping -> ../outside: a symbolic link that leads out of the tree",
                                 "dangling -> missing: a symbolic link that leads nowhere",
                                 "sneaky -> sub/../../outside",
                                 "detour -> sub/../file: a symbolic link that climbs back ('..') after a name"})
            EXPECT_NE(m.find(want), std::string::npos) << want << "\n" << m;
        EXPECT_EQ(m.find("fine"), std::string::npos) << m;
    }
}

// --- other tars ----------------------------------------------------------------

bool Have(const std::string& tool) { return RunCommand("command -v " + tool).exitCode == 0; }

TEST(TarTree, GnuTarAndBsdtarReadWhatWeWrite) {
    Scratch s;
    MakeFidelityTree(s.dir / "src");
    Pack(s.dir / "src", s.dir / "p.tar");
    const auto want = Snapshot(s.dir / "src");
    for (const std::string tool : {"tar", "bsdtar"}) {
        SCOPED_TRACE(tool);
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
        // With a UTF-8 locale the tools print names beyond ASCII as they are; in the plain C
        // locale GNU tar writes them as octal escapes and the searches below would not match.
        const testing_support::CommandResult list = RunCommand("LC_ALL=C.UTF-8 " + tool + " -tvf " + ShellQuote((s.dir / "p.tar").string()));
        EXPECT_EQ(list.exitCode, 0) << list.err;
        // Warnings can come with exit code 0, so an empty error output is asked for as well.
        EXPECT_EQ(list.err, "");
        for (const char* name : {"Zoë.txt", "日本語.txt", "-leading.txt", "link-to-dir -> docs"})
            EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
        EXPECT_NE(list.out.find(kLongName), std::string::npos);
        EXPECT_NE(list.out.find("data/b.bin link to data/a.bin"), std::string::npos) << list.out;
        const fs::path out = s.dir / ("out-" + tool);
        fs::create_directories(out);
        // -p restores the modes as stored, without taking the umask off.
        const testing_support::CommandResult x =
            RunCommand("LC_ALL=C.UTF-8 " + tool + " -xpf " + ShellQuote((s.dir / "p.tar").string()) + " -C " + ShellQuote(out.string()));
        EXPECT_EQ(x.exitCode, 0) << x.err;
        EXPECT_EQ(x.err, "");
        // GNU tar sets a folder's time once the members that follow are no
        // longer below it, so the files that come after all folders (the
        // packing order) change the times it set; bsdtar sets them last.
        ExpectSameTree(want, Snapshot(out), tool != "tar");
    }
}

TEST(TarTree, WeReadWhatGnuTarAndBsdtarWrite) {
    Scratch s;
    MakeFidelityTree(s.dir / "src");
    MakeFidelityTree(s.dir / "src-ustar", false);  // ustar has no room for the long link text
    struct Maker {
        std::string tool, args;
        const char* tree;
    };
    const Maker makers[] = {
        {"tar", "--format=pax", "src"},
        {"tar", "--format=gnu", "src"},
        {"tar", "--format=ustar", "src-ustar"},
        {"bsdtar", "--format pax", "src"},
        {"bsdtar", "--format ustar", "src-ustar"},
        {"bsdtar", "--format gnutar", "src"},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.tool + " " + m.args);
        // Leaves out only the rows of the tool that is not there; a skip would end the whole test.
        if (!Have(m.tool)) continue;
        const fs::path tarFile = s.dir / "theirs.tar";
        // Packing "." gives names that begin with "./", which our packer does not write, so this
        // also covers names that need tidying. The tar file lies beside the tree, not in it, and
        // so does not pack itself.
        const testing_support::CommandResult made = RunCommand(
            "cd " + ShellQuote((s.dir / m.tree).string()) + " && LC_ALL=C.UTF-8 " + m.tool + " " + m.args + " -cf " +
            ShellQuote(tarFile.string()) + " .");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const fs::path out = s.dir / "out";
        // Each archive gets a fresh folder; files left by the one before would hide members
        // missing from this one.
        fs::remove_all(out);
        const engine::TTarExpandResult r = Expand(tarFile, out);
        EXPECT_TRUE(r.Refused.empty()) << r.Refused[0];
        // The folder itself ("./") is the target's: its mode and time stay.
        ExpectSameTree(Snapshot(s.dir / m.tree), Snapshot(out));
        // The remove_all at the top of the next round throws on failure, so the folders are opened
        // up first.
        RunCommand("chmod -R u+rwx " + ShellQuote(out.string()));
    }
}

// --- expanding a hostile stream ---------------------------------------------

using testing_support::MemorySink;
using testing_support::MemorySource;

// The size goes into the header before the data, so the bytes written must match it. Names are
// passed on unchanged, which lets the tests below put "../up.txt" into a stream.
void AddFile(tar::TTarWriter& w, const std::string& name, const std::string& data) {
    w.BeginFile(name, 0644, 1600000000, static_cast<int64_t>(data.size()));
    w.WriteData(data.data(), data.size());
    w.EndFile();
}

TEST(TarTree, ExpandingKeepsEverythingInsideTheFolder) {
    Scratch s;
    const fs::path out = s.dir / "out", outside = s.dir / "outside";
    fs::create_directories(out);
    Write(outside / "victim", "untouched");
    // What the folder holds before: a link out of it, a file with a second
    // name outside it, a link where a member goes.
    fs::create_directory_symlink(outside, out / "esc");
    Write(out / "shared", "old");
    fs::create_hard_link(out / "shared", outside / "shared-twin");
    fs::create_symlink(outside / "victim", out / "replaced");

    // Six members that must be refused, then three that must be written: a refusal is recorded and
    // the rest of the stream is still expanded.
    MemorySink sink;
    tar::TTarWriter w(sink);
    AddFile(w, "../up.txt", "x");
    AddFile(w, "/abs.txt", "x");
    // Enters a, returns to out and climbs once more, which would land in the scratch folder
    // itself; the check for up2.txt there looks for exactly that.
    AddFile(w, "a/../../up2.txt", "x");
    w.AddSymlink("out-link", "../outside", 0);
    w.AddSymlink("abs-link", "/etc", 0);
    w.AddHardLink("hard-out", "../outside/victim", 0644, 0);
    AddFile(w, "shared", "new");
    AddFile(w, "replaced", "new");
    // The "." parts drop out, and the folder fine, which has no member of its own, is made on the
    // way.
    AddFile(w, "./fine/./ok.txt", "ok");
    w.Finish();
    MemorySource source(sink.bytes);
    const engine::TTarExpandResult r = engine::ExpandTar(source, out.string());
    const std::vector<std::string> refusedNames = {"../up.txt", "/abs.txt", "a/../../up2.txt", "out-link", "abs-link",
                                                   "hard-out"};
    ASSERT_EQ(r.Refused.size(), refusedNames.size());
    // Refusals are listed in stream order, each starting with the member's name; the extra 1 in
    // the length takes in the colon.
    for (size_t i = 0; i < r.Refused.size(); ++i)
        EXPECT_EQ(r.Refused[i].compare(0, refusedNames[i].size() + 1, refusedNames[i] + ":"), 0) << r.Refused[i];
    EXPECT_EQ(testing_support::ReadFileText((outside / "victim").string()), "untouched");
    // The expander must put a new file in place of the name. Opening the old one and overwriting
    // it would change the twin outside, which is the same inode.
    EXPECT_EQ(testing_support::ReadFileText((outside / "shared-twin").string()), "old");
    EXPECT_EQ(testing_support::ReadFileText((out / "shared").string()), "new");
    EXPECT_FALSE(fs::is_symlink(out / "replaced"));
    EXPECT_EQ(testing_support::ReadFileText((out / "replaced").string()), "new");
    EXPECT_EQ(testing_support::ReadFileText((out / "fine/ok.txt").string()), "ok");
    EXPECT_FALSE(fs::exists(s.dir / "up.txt"));
    EXPECT_FALSE(fs::exists(s.dir / "up2.txt"));

    // Through the link that was there: a failure naming the member and why.
    MemorySink sink2;
    tar::TTarWriter w2(sink2);
    // Nothing is wrong with this name as text; only the link esc, already on disk, leads out. That
    // shows when the path is opened, so it ends the expansion with an exception and is not listed
    // in Refused.
    AddFile(w2, "esc/new.txt", "x");
    w2.Finish();
    MemorySource source2(sink2.bytes);
    try {
        engine::ExpandTar(source2, out.string());
        ADD_FAILURE() << "written through the link";
    } catch (const ENativeFileError& e) {
        EXPECT_NE(std::string(e.what()).find("esc/new.txt"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("leads out of the folder"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(outside / "new.txt"));

    // A link made by the stream, then a member through it that would
    // leave: the link lies inside, the member does not get out.
    MemorySink sink3;
    tar::TTarWriter w3(sink3);
    w3.AddSymlink("self", ".", 0);
    // Judged by its words, ".." in the folder self leads back to out. But self is out, so the link
    // would be made as out/up and point to the folder above.
    w3.AddSymlink("self/up", "..", 0);
    w3.Finish();
    MemorySource source3(sink3.bytes);
    EXPECT_THROW(engine::ExpandTar(source3, out.string()), ENativeFileError);
    EXPECT_FALSE(fs::is_symlink(out / "up"));
}

// Links whose words stay inside but whose way does not: a '..' behind a
// link made earlier, and a second name for a link whose text, read from
// the new name's folder, leads out. Each is refused by name; the others,
// a second name for a link that stays inside among them, are made.
TEST(TarTree, NoLinkLeadsOutThroughAnotherLinkOrASecondName) {
    Scratch s;
    const fs::path out = s.dir / "a" / "out";
    fs::create_directories(out);
    MemorySink sink;
    tar::TTarWriter w(sink);
    w.AddDirectory("d", 0755, 0);
    w.AddSymlink("d/up", "..", 0);
    // By its words d/up/.. is d. On disk d/up leads to out, and the '..' after it goes on to the
    // folder above.
    w.AddSymlink("climb", "d/up/..", 0);
    w.AddSymlink("d/sibling", "../x", 0);
    // From d, "../x" is out/x. The same text read from the top folder is a path beside out, so
    // this second name may not be made.
    w.AddHardLink("twin", "d/sibling", 0777, 0);
    w.AddSymlink("via", "d", 0);
    // via leads to d, so this is d/sibling under another path; the target has to be looked up
    // through the link to see that it is a symbolic link.
    w.AddHardLink("twin-via", "via/sibling", 0777, 0);
    // In the same folder as the first name, the text still means out/x. That file arrives only
    // with the next member.
    w.AddHardLink("d/twin-here", "d/sibling", 0777, 0);
    AddFile(w, "x", "x");
    w.AddHardLink("d/x-again", "x", 0644, 0);
    w.Finish();
    MemorySource source(sink.bytes);
    const engine::TTarExpandResult r = engine::ExpandTar(source, out.string());
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"climb", "climbs back ('..') after a name"},
        {"twin", "hard link to d/sibling (a symbolic link, made here as one): symbolic link to ../x leads outside"},
        {"twin-via", "hard link to via/sibling (a symbolic link, made here as one)"}};
    ASSERT_EQ(r.Refused.size(), refused.size()) << testing::PrintToString(r.Refused);
    for (size_t i = 0; i < refused.size(); ++i) {
        // rfind with position 0 can match at the start only, which makes this a test for the
        // prefix.
        EXPECT_EQ(r.Refused[i].rfind(refused[i].first + ": ", 0), 0u) << r.Refused[i];
        EXPECT_NE(r.Refused[i].find(refused[i].second), std::string::npos) << r.Refused[i];
    }
    // symlink_status looks at the name itself. A plain exists would follow the link and call a
    // dangling one, such as twin, absent.
    for (const char* gone : {"climb", "twin", "twin-via"}) EXPECT_FALSE(fs::exists(fs::symlink_status(out / gone))) << gone;
    EXPECT_EQ(fs::read_symlink(out / "d/twin-here"), "../x");
    EXPECT_EQ(testing_support::ReadFileText((out / "d/twin-here").string()), "x");
    // The names x and d/x-again. d/twin-here is a symbolic link to x and does not count.
    EXPECT_EQ(fs::hard_link_count(out / "x"), 2u);
    EXPECT_EQ(fs::read_symlink(out / "d/up"), "..");
}

TEST(TarTree, ADamagedStreamStopsNamingTheMember) {
    Scratch s;
    MemorySink sink;
    tar::TTarWriter w(sink);
    AddFile(w, "first.txt", "1");
    AddFile(w, "second.txt", std::string(4000, '2'));
    w.Finish();
    // first.txt takes a 512-byte header and one 512-byte block, and the header of second.txt ends
    // at 1536, so the cut at 2048 leaves 512 of its 4000 bytes.
    std::vector<uint8_t> cut(sink.bytes.begin(), sink.bytes.begin() + 2048);
    MemorySource source(cut);
    try {
        engine::ExpandTar(source, (s.dir / "out").string());
        ADD_FAILURE() << "expanded";
    } catch (const tar::ETarError& e) {
        EXPECT_NE(std::string(e.what()).find("second.txt"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
    }
}

// Expanding many small files costs a few system calls each (open beneath
// the folder, write, time, close): no walk of the path per file, no second
// look at what is there.
TEST(TarTree, ASmallFileCostsAtMostEightSystemCalls) {
    if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
    Scratch s;
    constexpr int kFiles = 2000;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < kFiles / 20; ++f) {
            char name[32];
            // Folder 3 and file 7 give "d03/f007.txt"; even numbers get .py, so the packer has two
            // extensions to group.
            std::snprintf(name, sizeof name, "d%02d/f%03d.%s", d, f, f % 2 ? "txt" : "py");
            Write(s.dir / "src" / name, std::string(62, 'x'));
        }
    Pack(s.dir / "src", s.dir / "p.tar");
    // (LeakSanitizer cannot run under ptrace.)
    const testing_support::CommandResult r =
        RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -c -f -o " + ShellQuote((s.dir / "calls.txt").string()) + " " +
                   ShellQuote(testing_support::BinPath("tar_tree_tool")) + " expand " +
                   ShellQuote((s.dir / "p.tar").string()) + " " + ShellQuote((s.dir / "out").string()));
    // Some containers forbid ptrace; only that failure skips the test, any other one fails it.
    if (r.exitCode != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "no ptrace here: " << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string calls = testing_support::ReadFileText((s.dir / "calls.txt").string());
    const size_t total = calls.rfind(" total");
    ASSERT_NE(total, std::string::npos) << calls;
    // "100.00    0.772484          18     40935         2 total": the calls column.
    const size_t lineStart = calls.rfind('\n', total) + 1;
    // Only the first four numbers are read. The errors column after them may be blank, which does
    // not shift the count: the sample line gives 40935.
    std::istringstream line(calls.substr(lineStart, total - lineStart));
    double percent = 0, seconds = 0;
    long usecs = 0, count = 0;
    line >> percent >> seconds >> usecs >> count;
    // Guards the limit below: a count that was not read, or a run that expanded nothing, would
    // otherwise pass as cheap.
    EXPECT_GT(count, kFiles);
    // At most 16000 calls for the 2000 files, with the start of the program and the 20 folders
    // included in that.
    EXPECT_LE(count, 8 * kFiles) << calls;
}

// --- names for a Windows target ----------------------------------------------

TEST(TarTree, NamesWindowsCannotTakeAreFound) {
    struct Case {
        std::string name;
        const char* problem;  // "" when it may be written
    };
    // Device names count in any case, in any part of the path, and also with an extension or a
    // blank after them. A digit outside the range (COM0, LPT10) or further letters (CONSOLE,
    // nully) make an ordinary name.
    const Case cases[] = {
        {"CON", "device"},
        {"nul.txt", "device"},
        {"sub/aux", "device"},
        {"Com1.log", "device"},
        {"lpt9", "device"},
        {"CONOUT$", "device"},
        {"conin$.txt", "device"},
        {"nul/x.txt", "device"},
        {"prn .txt", "device"},
        {"AUX.", "device"},
        {"a\\b.txt", "'\\'"},
        {"what?.txt", "character"},
        {"trailing.", "dot or a blank"},
        {"blank ", "dot or a blank"},
        {"COM0", ""},
        {"LPT10", ""},
        {"CONSOLE", ""},
        {"nully.txt", ""},
        {"my con.txt", ""},
        {"Zoë.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> problems = packer::WindowsNameProblems({c.name});
        if (*c.problem == '\0') {
            EXPECT_TRUE(problems.empty()) << problems[0];
        } else {
            // One report per name even where two rules apply: "AUX." is a device name and also
            // ends in a dot, and is reported as a device.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
            EXPECT_EQ(problems[0].compare(0, c.name.size() + 1, c.name + ":"), 0) << problems[0];
        }
    }
    // Names that differ only in case are one file on Windows, letters beyond ASCII and folder
    // names included. The pairs come in the order in which their second name appears: README.TXT,
    // zoë, Docs/a.
    const std::vector<std::string> folded =
        packer::WindowsNameProblems({"Readme.txt", "docs/a", "README.TXT", "ZOË", "zoë", "Docs/a", "unique"});
    ASSERT_EQ(folded.size(), 3u);
    EXPECT_EQ(folded[0].find("Readme.txt and README.TXT"), 0u) << folded[0];
    EXPECT_EQ(folded[1].find("ZOË and zoë"), 0u) << folded[1];
    EXPECT_EQ(folded[2].find("docs/a and Docs/a"), 0u) << folded[2];
}

}  // namespace
