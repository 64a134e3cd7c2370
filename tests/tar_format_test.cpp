// The tar reader and writer on their own: what the writer puts down the
// reader gives back (long, UTF-8 names and link targets, large times,
// modes, data in odd chunks), and every kind of damage ends in a clear
// ETarError, never a crash, a hang or a member read wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/tar.h"
#include "support/tar_memory.h"
#include "support/test_support.h"

namespace {

using testing_support::MemorySink;
using testing_support::MemorySource;

struct Read {
    tar::TMember member;
    std::string data;
};

// Drains each member's data before asking for the next one, and lets the reader's ETarError pass
// to the caller. step caps what the source gives per call; the default is larger than the archives
// built here, so it does not limit them.
std::vector<Read> ReadAll(const std::vector<uint8_t>& bytes, size_t step = 1 << 20) {
    MemorySource source(bytes, step);
    tar::TTarReader reader(source);
    std::vector<Read> out;
    tar::TMember m;
    while (reader.Next(m)) {
        Read r{m, {}};
        // 700 is no multiple of 512, so the chunks asked for end in the middle of tar blocks.
        char buf[700];
        for (size_t n; (n = reader.ReadData(buf, sizeof buf)) > 0;) r.data.append(buf, n);
        out.push_back(std::move(r));
    }
    return out;
}

// Both names exceed the 100-byte name field. This one, 120 + 1 + 90 bytes, could be split at its
// slash between ustar's prefix (155) and name (100) fields; kLongFlat has no slash to split at.
const std::string kLongDir = std::string(120, 'd') + "/" + std::string(90, 'e');
const std::string kLongFlat = std::string(300, 'f');
const std::string kUtf8 = "Zoë/日本語 ファイル.txt";

// Builds the archive that the round-trip test compares member by member, so a change here needs
// the same change, in the same order, in that test's table and totals. Every time and mode is a
// constant, which lets two calls be compared byte for byte.
std::vector<uint8_t> Sample() {
    MemorySink sink;
    tar::TTarWriter w(sink);
    w.AddDirectory("top", 0755, 1700000000);
    w.AddDirectory("top/empty", 0700, 1700000001);
    auto file = [&](const std::string& name, uint32_t mode, int64_t mtime, const std::string& data) {
        // The size goes into the header before any data, so the pieces written below must add up
        // to exactly data.size() by the time EndFile is called.
        w.BeginFile(name, mode, mtime, static_cast<int64_t>(data.size()));
        // In uneven pieces.
        for (size_t at = 0; at < data.size(); at += 333) w.WriteData(data.data() + at, std::min<size_t>(333, data.size() - at));
        w.EndFile();
    };
    file("top/run.sh", 0755, 1700000002, "#!/bin/sh\necho hi\n");
    // An empty file: the loop makes no WriteData call, and EndFile follows BeginFile directly.
    file("top/private", 0600, 0, "");
    // 1025 is two blocks and one byte, so the data needs a third block that is nearly all padding.
    // It is written as 333 + 333 + 333 + 26.
    file(kLongDir, 0644, 1700000003, std::string(1025, 'x'));
    // Eleven octal digits reach 8589934591, and this time is above that.
    file(kLongFlat, 0644, 99999999999LL, "long");  // a time past the octal field
    file(kUtf8, 0444, 1700000004, "unicode");
    w.AddHardLink("top/again", "top/run.sh", 0755, 1700000002);
    w.AddSymlink("top/link", "run.sh", 1700000005);
    // The target is 203 bytes in UTF-8 (200, the slash and two for the last letter), more than the
    // 100-byte link field holds.
    w.AddSymlink("top/far", std::string(200, 'l') + "/ü", 1700000006);
    w.Finish();
    return sink.bytes;
}

TEST(TarFormat, WhatTheWriterWritesTheReaderGivesBack) {
    const std::vector<uint8_t> bytes = Sample();
    ASSERT_EQ(bytes.size() % 512, 0u);
    // Whole, and one byte a call.
    for (size_t step : {size_t(1) << 20, size_t(1), size_t(511)}) {
        SCOPED_TRACE(step);
        const std::vector<Read> got = ReadAll(bytes, step);
        // Two directories, five files and three links. This must be an ASSERT, since the loop
        // below indexes want by the position in got.
        ASSERT_EQ(got.size(), 10u);
        struct Want {
            std::string name;
            tar::TMemberKind kind;
            uint32_t mode;
            int64_t mtime;
            std::string link;
            std::string data;
        };
        // In the order in which Sample adds them. The symlinks are expected with mode 0777
        // although AddSymlink is given none; the hard link keeps the mode it was given and has no
        // data of its own.
        const Want want[] = {
            {"top", tar::TMemberKind::Directory, 0755, 1700000000, "", ""},
            {"top/empty", tar::TMemberKind::Directory, 0700, 1700000001, "", ""},
            {"top/run.sh", tar::TMemberKind::File, 0755, 1700000002, "", "#!/bin/sh\necho hi\n"},
            {"top/private", tar::TMemberKind::File, 0600, 0, "", ""},
            {kLongDir, tar::TMemberKind::File, 0644, 1700000003, "", std::string(1025, 'x')},
            {kLongFlat, tar::TMemberKind::File, 0644, 99999999999LL, "", "long"},
            {kUtf8, tar::TMemberKind::File, 0444, 1700000004, "", "unicode"},
            {"top/again", tar::TMemberKind::HardLink, 0755, 1700000002, "top/run.sh", ""},
            {"top/link", tar::TMemberKind::Symlink, 0777, 1700000005, "run.sh", ""},
            {"top/far", tar::TMemberKind::Symlink, 0777, 1700000006, std::string(200, 'l') + "/ü", ""},
        };
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(got[i].member.Name, want[i].name);
            EXPECT_EQ(got[i].member.Kind, want[i].kind);
            EXPECT_EQ(got[i].member.Mode, want[i].mode);
            EXPECT_EQ(got[i].member.MTime, want[i].mtime);
            EXPECT_EQ(got[i].member.LinkTarget, want[i].link);
            EXPECT_EQ(got[i].data, want[i].data);
        }
    }
    // A new source, because each one keeps its own position and those in ReadAll were read to
    // their end.
    MemorySource whole(bytes);
    const tar::TTarSummary summary = tar::ReadThrough(whole);
    EXPECT_EQ(summary.Members, 10);
    // The script has 18 bytes, then come the long-named files and the UTF-8 one. The empty file
    // adds 0, and so do directories and links: the hard link does not count the script's data
    // again.
    EXPECT_EQ(summary.DataBytes, 18 + 1025 + 4 + 7);
    // The same members give the same bytes: no user, group or time of the
    // machine that wrote them.
    EXPECT_EQ(Sample(), bytes);
}

// Past the 11 octal digits of the size field (8 GiB): a pax size record.
TEST(TarFormat, ALargeSizeTravelsInAPaxRecord) {
    MemorySink sink;
    tar::TTarWriter w(sink);
    const int64_t size = 9000000000LL;
    // Only the headers are produced. No data, EndFile or Finish follows, so the test needs no 9 GB
    // of memory.
    w.BeginFile("huge.bin", 0644, 0, size);
    const std::string text(sink.bytes.begin(), sink.bytes.end());
    EXPECT_NE(text.find("size=9000000000\n"), std::string::npos);
    // The source keeps a reference to sink.bytes, not a copy, so nothing may be written to the
    // sink while the reader is in use.
    MemorySource source(sink.bytes);
    tar::TTarReader reader(source);
    tar::TMember m;
    // Next needs only the headers, so it succeeds and reports the full size even though no data
    // follows.
    ASSERT_TRUE(reader.Next(m));
    EXPECT_EQ(m.Size, size);
    char buf[64];
    EXPECT_THROW(reader.ReadData(buf, sizeof buf), tar::ETarError);  // the stream ends here
}

TEST(TarFormat, WriterRefusesDataThatDoesNotMatchTheSize) {
    MemorySink sink;
    tar::TTarWriter w(sink);
    w.BeginFile("a", 0644, 0, 3);
    w.WriteData("ab", 2);
    // Two of the three declared bytes are there, so the member cannot be ended. The two bytes
    // tried next would make four, one too many, and are refused as well.
    EXPECT_THROW(w.EndFile(), Exception);
    EXPECT_THROW(w.WriteData("cd", 2), Exception);
}

// --- damage ------------------------------------------------------------------

// Header fields, by offset.
constexpr size_t kSize = 124, kMode = 100, kMTime = 136, kChk = 148, kType = 156;

// Tar sums all 512 header bytes as unsigned values with the checksum field itself counted as eight
// blanks, so the field is blanked before the sum is taken.
void Checksum(std::vector<uint8_t>& b, size_t header) {
    std::memset(&b[header + kChk], ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += b[header + i];
    char text[8];
    // The largest possible sum, 512 * 255 = 130560, is 377000 in octal, so six digits are enough.
    // Seven bytes are copied, digits and NUL, and the eighth keeps its blank, the customary form
    // of this field.
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(&b[header + kChk], text, 7);
}

// With the default arguments the header is at 0, the data block at 512 and the closing zero blocks
// start at 1024. The damage cases cut and patch at these offsets, so the name must stay short
// enough to need no extended header in front.
std::vector<uint8_t> OneFile(const std::string& name = "a.txt", const std::string& data = "hello") {
    MemorySink sink;
    tar::TTarWriter w(sink);
    w.BeginFile(name, 0644, 1700000000, static_cast<int64_t>(data.size()));
    w.WriteData(data.data(), data.size());
    w.EndFile();
    w.Finish();
    return sink.bytes;
}

// b with bytes put at offset at of its first header, whose checksum is then
// made right again: damage that only the field's own reading can find.
std::vector<uint8_t> Rewritten(std::vector<uint8_t> b, size_t at, const std::string& bytes) {
    // Copies by length and not up to a NUL, so values with zero bytes inside go in whole. The
    // caller keeps them within the field and within b.
    std::memcpy(&b[at], bytes.data(), bytes.size());
    Checksum(b, 0);
    return b;
}

// A header with a raw pax 'x' body in front of one file.
std::vector<uint8_t> WithPax(const std::string& records, char type = 'x') {
    std::vector<uint8_t> file = OneFile();
    // Starting from a valid header keeps the magic, mode and time right, so only name, type, size
    // and checksum have to be replaced.
    std::vector<uint8_t> header(file.begin(), file.begin() + 512);
    std::memset(&header[0], 0, 100);
    std::memcpy(&header[0], "PaxHeader/a", 11);
    header[kType] = static_cast<uint8_t>(type);
    char size[12];
    // Eleven octal digits and the NUL fill the 12-byte field. For the 10-byte record "10 path=a"
    // with its newline this gives 00000000012.
    std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(records.size()));
    std::memcpy(&header[kSize], size, 12);
    // Has to come after the last change to the header, because each of those fields is part of the
    // sum.
    Checksum(header, 0);
    // Rounds up to whole blocks: 10 bytes take 512, 512 stay 512 and none take 0. The vector below
    // starts out zeroed, which supplies the padding.
    const size_t body = (records.size() + 511) / 512 * 512;
    std::vector<uint8_t> out(512 + body + file.size(), 0);
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(records.begin(), records.end(), out.begin() + 512);
    std::copy(file.begin(), file.end(), out.begin() + 512 + static_cast<std::ptrdiff_t>(body));
    return out;
}

// One row of the damage table. make builds the bytes only when the row's turn comes.
struct Damage {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* message;  // a piece of the error's text
};

// A pax record's length counts its own digits, the blank and the newline. "99 path=x" with its
// newline is 10 bytes, so 99 runs past the body; "9 path=abc" is 11 with its newline, so 9 ends on
// the b, where a newline should be. Rewritten and WithPax repair the checksum, as otherwise these
// rows would stop at the checksum error.
TEST(TarFormat, DamagedStreamsEndInAClearError) {
    const Damage table[] = {
        {"a flipped byte in the header", [] { auto b = OneFile(); b[10] ^= 1; return b; }, "bad header checksum"},
        {"garbage, no tar at all", [] { return std::vector<uint8_t>(1024, 'G'); }, "checksum"},
        {"cut inside the header", [] { auto b = OneFile(); b.resize(300); return b; }, "ends inside a header"},
        {"cut inside the data", [] { auto b = OneFile("a", std::string(2000, 'z')); b.resize(1024); return b; },
         "ends inside the member's data"},
        {"cut before the end blocks", [] { auto b = OneFile(); b.resize(1024); return b; }, "end-of-archive"},
        {"empty stream", [] { return std::vector<uint8_t>(); }, "end-of-archive"},
        {"a negative base-256 size", [] { return Rewritten(OneFile(), kSize, std::string(12, '\xFF')); },
         "negative"},
        {"a base-256 size that overflows",
         [] { return Rewritten(OneFile(), kSize, "\x80" + std::string(11, '\xFF')); }, "too large"},
        {"a base-256 size past the largest member",
         [] { return Rewritten(OneFile(), kSize, std::string("\x80\0\0\0\x7F\0\0\0\0\0\0\0", 12)); },
         "out of range"},
        {"a size that is no number", [] { return Rewritten(OneFile(), kSize, "12x45678901"); }, "size field"},
        {"a mode that is no number", [] { return Rewritten(OneFile(), kMode, "0-44"); }, "mode field"},
        {"a negative base-256 mtime", [] { return Rewritten(OneFile(), kMTime, std::string(12, '\xFF')); },
         "negative"},
        {"a member with an empty name", [] { return Rewritten(OneFile(), 0, std::string(100, '\0')); },
         "without a name"},
        {"a pax record longer than its header", [] { return WithPax("99 path=x\n"); }, "length does not hold"},
        {"a pax record shorter than it is", [] { return WithPax("9 path=abc\n"); }, "length does not hold"},
        {"a pax record of length 0", [] { return WithPax("0 path=\n"); }, "length does not hold"},
        {"a pax record without a length", [] { return WithPax("path=abc\n"); }, "without its length"},
        {"a pax record without a key", [] { return WithPax("8 =abcd\n"); }, "without a key"},
        {"a pax record with a huge length", [] { return WithPax("99999999999999999999999 path=x\n"); }, "length"},
        {"a pax size that is negative", [] { return WithPax("12 size=-10\n"); }, "size out of range"},
        {"a pax size past the largest member", [] { return WithPax("28 size=9223372036854775807\n"); }, "size out of range"},
        {"a pax path with a NUL byte", [] { return WithPax(std::string("12 path=a\0b\n", 12)); }, "NUL"},
        {"a pax mtime that is no number", [] { return WithPax("14 mtime=soon\n"); }, "mtime"},
        {"a global pax header that lies", [] { return WithPax("50 comment=x\n", 'g'); }, "length does not hold"},
        {"a pax header of a gigabyte", [] { return Rewritten(WithPax("10 path=a\n"), kSize, "10000000000"); },
         "extended header of"},
        {"a pax header with no member after it", [] {
             auto b = WithPax("10 path=a\n");
             // Keeps the pax header and its one body block and drops the file. The two zero blocks
             // added next end the archive properly, so the missing member is the only damage.
             b.resize(1024);
             b.insert(b.end(), 1024, 0);
             return b;
         }, "no member after it"},
        {"a GNU long name without its NUL", [] {
             // The stated size is 8, so the zero padding after the text is not part of the name
             // and cannot serve as its NUL.
             auto b = WithPax("abcdefgh", 'L');
             return b;
         }, "closing NUL"},
        {"a GNU long name with a NUL inside", [] { return WithPax(std::string("ab\0cd\0", 6), 'L'); }, "holding a NUL"},
        {"a GNU long name longer than any name", [] { return Rewritten(WithPax("x", 'L'), kSize, "07777777777"); },
         "longer than any name"},
        {"a lone zero block before more members", [] {
             auto one = OneFile();
             // The first 1024 bytes are one complete member without its end blocks. A single zero
             // block and then a whole second archive follow, so a header stands where the second
             // end block belongs.
             std::vector<uint8_t> b(one.begin(), one.begin() + 1024);
             b.insert(b.end(), 512, 0);
             b.insert(b.end(), one.begin(), one.end());
             return b;
         }, "lone zero block"},
        {"a hard link without a target", [] { return Rewritten(OneFile(), kType, "1"); }, "without a target"},
        {"a sparse member", [] { return Rewritten(OneFile(), kType, "S"); }, "sparse"},
        {"a sparse member in pax form", [] { return WithPax("22 GNU.sparse.major=1\n"); }, "sparse"},
    };
    for (const Damage& d : table) {
        SCOPED_TRACE(d.what);
        // Built outside the try block, so an ETarError thrown while making the bytes is not taken
        // for the reader's answer.
        const std::vector<uint8_t> bytes = d.make();
        try {
            ReadAll(bytes);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "read without an error";
        } catch (const tar::ETarError& e) {
            EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << e.what();
            // Each message must also say where in the stream the damage was met.
            EXPECT_NE(std::string(e.what()).find("at byte"), std::string::npos) << e.what();
        }
    }
}

// What other writers put down and a reader must take.
TEST(TarFormat, OlderAndOtherFormsAreRead) {
    // Old-style: no magic, a directory by its trailing '/'.
    std::vector<Read> got = ReadAll(Rewritten(OneFile("old/", ""), 257, std::string(8, '\0')));
    ASSERT_EQ(got.size(), 1u);
    // The trailing slash marks the directory but is not part of the name the reader reports.
    EXPECT_EQ(got[0].member.Name, "old");
    EXPECT_EQ(got[0].member.Kind, tar::TMemberKind::Directory);

    // Octal fields with blanks in front, and one end block only.
    auto b = Rewritten(OneFile(), kMode, std::string("   644 \0", 8));
    // Header, data block and one zero block, 3 * 512. The stream ending right after a single zero
    // block is accepted, unlike a further header after it in the damage table.
    b.resize(1536);
    got = ReadAll(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].member.Mode, 0644u);
    EXPECT_EQ(got[0].data, "hello");

    // A base-256 size (GNU's form past 8 GiB), here of 5 bytes.
    got = ReadAll(Rewritten(OneFile(), kSize, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)));
    ASSERT_EQ(got.size(), 1u);
    // The first byte, 0x80, only marks the binary form; the last one holds the size 5, the length
    // of "hello".
    EXPECT_EQ(got[0].data, "hello");

    // A pax path, mtime with a fraction, and a global header passed over.
    b = WithPax("17 path=longer.c\n30 mtime=1700000000.123456789\n");
    // The lengths are exact: 17 is 2 digits, a blank, "path=" (5), the name (8) and the newline.
    got = ReadAll(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].member.Name, "longer.c");
    // The fraction is dropped, since MTime is expected in whole seconds.
    EXPECT_EQ(got[0].member.MTime, 1700000000);
    got = ReadAll(WithPax("18 path=ignored.c\n", 'g'));
    ASSERT_EQ(got.size(), 1u);
    // The path in the global header must not rename the member, which keeps the name from its own
    // header.
    EXPECT_EQ(got[0].member.Name, "a.txt");

    // A GNU long name.
    got = ReadAll(WithPax(std::string(150, 'n') + std::string(1, '\0'), 'L'));
    ASSERT_EQ(got.size(), 1u);
    // The body is 151 bytes; its last one, the closing NUL, is not part of the name.
    EXPECT_EQ(got[0].member.Name, std::string(150, 'n'));
}

}  // namespace
