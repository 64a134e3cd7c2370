// Interoperability with the LHA world: tools/lha/lzh_container.py moves raw
// -lh5-/-lh1- streams between .lzh containers and our archives, and the
// fixtures in tests/data/lh5/ hold streams written by an independent LH5
// encoder (jlha), so our reader is checked against data it did not produce.
// The Debian tools (lhasa, bsdtar, 7z) serve as independent decoders of what
// the script writes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "codecs/codec.h"
#include "platform/stream.h"
#include "platform/dos_time.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// Runs the container script and our decoders against each other and checks that packed streams
// survive the trip in both directions. One group of tests reads converted archives field by field,
// compares them with what the script extracts from the matching .lzh, then expands them with our
// decoders and the quarry tool. A second group wraps raw streams into new .lzh files and hands
// them to outside tools. A third feeds the script damaged or unsuitable input and looks at its
// exit status, its message and the output files. The parameter tables for these groups are
// functions whose results the suite instantiations near each test consume, and tests work in a
// scratch directory of their own. Where an interpreter or tool is absent, the tests that need it
// skip.
std::string ScriptPath() { return std::string(SETUP32_SOURCE_DIR) + "/tools/lha/lzh_container.py"; }

// The shell's "command -v" exits with 0 for a program on PATH and also for an absolute path to an
// executable, so the result of Python() can be passed here as well as a bare name.
bool HaveTool(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name)).exitCode == 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. The do/while makes it a single statement,
// usable after an unbraced if.
#define SKIP_UNLESS_TOOL(name)                                                   \
    do {                                                                         \
        if (!HaveTool(name)) GTEST_SKIP() << "'" << name << "' is not installed"; \
    } while (0)

// Debian's interpreter when it is there: a python3 found earlier on PATH may
// be a slow wrapper, and the script needs nothing but the standard library.
std::string Python() {
    // Chosen on the first call and kept for the whole process, so the skip check and the later
    // script runs name the same interpreter.
    static const std::string py = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return py;
}

// The args string goes to the shell as it is; only the script's own path is quoted here. Callers
// must pass paths and unusual names through ShellQuote themselves.
CommandResult Script(const std::string& args) {
    return RunCommand(Python() + " " + ShellQuote(ScriptPath()) + " " + args);
}

// The CRC-16 that LHA headers carry: start value 0, low bit first, reflected polynomial 0xA001, no
// final inversion. The single byte 0x01 gives 0xC0C1, and empty data gives 0. It is computed here
// separately so that the script's crc16 field is compared with a second implementation.
uint16_t Crc16(const std::vector<uint8_t>& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= b;
        // The bit shifted out decides whether the polynomial is folded in, so it must be tested
        // before the shift. Starting from 1, the first step gives 0xA001 and the second 0x5000 ^
        // 0xA001 = 0xF001.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// --- our archive, read field by field (independent of TQuarry) ------------

struct ZolkMember {
    // The dataOffset field is counted from the start of the archive, not of the member, so a
    // stream over the whole file can be positioned with it. The data field is a copy of the same
    // bytes.
    MemberHeader header;
    std::string name;
    size_t dataOffset = 0;
    std::vector<uint8_t> data;
};

struct Zolk {
    std::vector<uint8_t> bytes;
    ArchiveHeader header;
    std::vector<ZolkMember> members;
};

// Fails the calling test (and returns what was read) on a malformed archive.
Zolk ReadZolk(const std::string& path) {
    // The failures reported below do not stop the caller, which gets the members read up to that
    // point. Tests therefore assert the member count before they index into the list.
    Zolk z;
    z.bytes = ReadFileBytes(path);
    const auto& b = z.bytes;
    if (b.size() < archive_format::kArchiveHeaderSize) {
        ADD_FAILURE() << path << ": shorter than an archive header";
        return z;
    }
    z.header.Decode(b.data());
    size_t pos = archive_format::kArchiveHeaderSize;
    // Members follow one another without a gap, and the end of the file is the only end mark. An
    // archive that is just a header gives an empty list and no failure.
    while (pos < b.size()) {
        ZolkMember m;
        if (b.size() - pos < archive_format::kMemberHeaderSize) {
            ADD_FAILURE() << path << ": member header cut short at " << pos;
            return z;
        }
        m.header.Decode(b.data() + pos);
        pos += archive_format::kMemberHeaderSize;
        // The header's length fields are signed. Going through the unsigned type of the same width
        // keeps a negative value from being sign-extended to size_t; the sign itself is tested on
        // the original fields below.
        size_t nameLength = static_cast<uint16_t>(m.header.NameLength);
        size_t dataLength = static_cast<uint32_t>(m.header.CompressedSize);
        // The order matters: the name is checked first, so that b.size() - pos - nameLength cannot
        // wrap around when the data length is compared. Subtracting from the size, rather than
        // adding to pos, also avoids an overflow with large lengths.
        if (m.header.NameLength < 0 || m.header.CompressedSize < 0 ||
            b.size() - pos < nameLength || b.size() - pos - nameLength < dataLength) {
            ADD_FAILURE() << path << ": member at " << pos << " runs past the end";
            return z;
        }
        m.name.assign(b.begin() + static_cast<ptrdiff_t>(pos),
                      b.begin() + static_cast<ptrdiff_t>(pos + nameLength));
        pos += nameLength;
        // Taken after the name has been stepped over and before the data is, so it points at the
        // first packed byte.
        m.dataOffset = pos;
        m.data.assign(b.begin() + static_cast<ptrdiff_t>(pos),
                      b.begin() + static_cast<ptrdiff_t>(pos + dataLength));
        pos += dataLength;
        z.members.push_back(std::move(m));
    }
    return z;
}

// The value of "key" in the script's JSON (one key per line, as json.dump
// with indent writes it), without quotes; empty when absent.
std::string JsonField(const std::string& json, const std::string& key) {
    // The quotes and the colon are part of the search text, so asking for "name" cannot hit a
    // longer key that merely ends in it. The first hit in the text wins.
    std::string needle = "\"" + key + "\": ";
    size_t at = json.find(needle);
    if (at == std::string::npos) return "";
    at += needle.size();
    size_t end = json.find('\n', at);
    std::string v = json.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The comma must go before the quotes are looked at. A line ending in "c0c1", with its comma
    // first loses the comma and then both quotes, leaving c0c1; a number such as 20000, loses only
    // the comma. Escapes inside strings are not decoded.
    if (!v.empty() && v.back() == ',') v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Copies the bytes unchanged, without any line-end or encoding conversion.
std::string ReadText(const std::string& path) {
    auto b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Names in our archives use backslashes, while the fixture lists and .lzh names here use '/'. With
// this, docs/notes.txt can be compared with the stored docs\notes.txt.
std::string Backslashed(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// Lower case and zero-padded to four digits, matching the text of the script's crc16 field: 0x1F
// becomes 001f. Four digits and the terminator fit the buffer.
std::string Hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

// --- the fixtures -----------------------------------------------------------

struct LevelFixture {
    // Besides being the expected header level, this number selects the fixture files through
    // LzhPath and ZolkPath.
    int level;
    std::vector<std::string> members;  // in archive order, '/' separators
};

// How ctest and a failure name a case.
void PrintTo(const LevelFixture& f, std::ostream* os) { *os << "header level " << f.level; }

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised. The member order must match the archives, because the tests pair names
// and members by index.
const std::vector<LevelFixture>& Fixtures() {
    static const std::vector<LevelFixture> f = {
        {0, {"text.txt", "binary.bin", "empty.txt", "one.txt"}},
        {1, {"repeat.txt", "docs/notes.txt"}},
        {2, {"blocks.dat", "docs/notes.txt"}},
    };
    return f;
}

std::string LzhPath(int level) { return DataPath("lh5/lh5_level" + std::to_string(level) + ".lzh"); }
std::string ZolkPath(int level) { return DataPath("lh5/lh5_level" + std::to_string(level) + ".zolk"); }
std::string OriginalPath(const std::string& name) { return DataPath("lh5/originals/" + name); }

// Every fixture file was given this modification time (2024-03-01 12:34:56,
// with TZ=UTC) before jlha packed it; level 2 keeps it as Unix time, which
// the conversion must turn into the same DOS value as levels 0 and 1.
constexpr int32_t kFixtureDosDate = TDosDateTime{.Year = 2024, .Month = 3, .Day = 1, .Hour = 12, .Minute = 34, .Second = 56}.Pack();

class LhaFixtureLevel : public ::testing::TestWithParam<LevelFixture> {};

// The conversion keeps the jlha streams byte for byte and fills every header
// field of our format from the .lzh header and the original.
TEST_P(LhaFixtureLevel, ExtractGivesBackTheStreamsOfTheConvertedArchive) {
    SKIP_UNLESS_TOOL(Python());
    const LevelFixture& fx = GetParam();
    ScratchDir dir;
    // The script numbers its output by position: member i becomes i.json with the header fields
    // and i.packed with the raw stream. The loop below relies on that numbering.
    auto r = Script("extract " + ShellQuote(LzhPath(fx.level)) + " " + ShellQuote(dir.Path()));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    Zolk z = ReadZolk(ZolkPath(fx.level));
    // The length is given explicitly because the signature is compared as five raw bytes, the 0x1A
    // included, and not as a terminated string.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(z.header.Signature), 5), std::string("ZOLK\x1a", 5));
    EXPECT_EQ(std::string(z.header.MethodID, 3), "LH5");
    EXPECT_EQ(z.header.ArchiveType, 1);
    // An assertion rather than an expectation, since the loop indexes both lists with the same i.
    ASSERT_EQ(z.members.size(), fx.members.size());

    int64_t total = 0;
    bool sawLh5 = false;
    for (size_t i = 0; i < fx.members.size(); ++i) {
        SCOPED_TRACE("member " + std::to_string(i) + " " + fx.members[i]);
        const ZolkMember& m = z.members[i];
        auto original = ReadFileBytes(OriginalPath(fx.members[i]));
        std::string json = ReadText(dir / (std::to_string(i) + ".json"));
        auto packed = ReadFileBytes(dir / (std::to_string(i) + ".packed"));

        EXPECT_EQ(JsonField(json, "name"), fx.members[i]);
        EXPECT_EQ(JsonField(json, "level"), std::to_string(fx.level));
        EXPECT_EQ(JsonField(json, "original_size"), std::to_string(original.size()));
        EXPECT_EQ(JsonField(json, "packed_size"), std::to_string(packed.size()));
        EXPECT_EQ(JsonField(json, "crc16"), Hex4(Crc16(original)));
        const std::string method = JsonField(json, "method");
        // LHA marks a member stored without compression as -lh0-. The two names accepted here are
        // the ones the Method check below can map, to kLh5 and kStored.
        ASSERT_TRUE(method == "-lh5-" || method == "-lh0-") << method;
        // Collected over the loop so that a fixture holding nothing but stored members fails at
        // the end, instead of passing without having tested an LH5 stream.
        sawLh5 |= method == "-lh5-";

        EXPECT_EQ(m.data, packed);
        EXPECT_EQ(m.name, Backslashed(fx.members[i]));
        EXPECT_EQ(m.header.Method, method == "-lh5-" ? archive_format::kLh5 : archive_format::kStored);
        EXPECT_EQ(m.header.UnpackedSize, static_cast<int32_t>(original.size()));
        EXPECT_EQ(m.header.CompressedSize, static_cast<int32_t>(packed.size()));
        // Our header keeps a plain byte sum in a signed field, a different check from the .lzh
        // CRC-16, hence the cast and the separate comparison.
        EXPECT_EQ(static_cast<uint32_t>(m.header.Checksum), ByteSum(original));
        EXPECT_EQ(m.header.FileDate, kFixtureDosDate);
        EXPECT_EQ(m.header.Attributes, 0x20);
        EXPECT_EQ(m.header.Lock, 0);
        total += m.header.UnpackedSize;
    }
    EXPECT_TRUE(sawLh5) << "the fixture holds no -lh5- stream";
    EXPECT_EQ(z.header.TotalSize, total);

    // list shows the same members, one line each.
    r = Script("list " + ShellQuote(LzhPath(fx.level)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t lines = 0;
    // Counts line ends. The search starts again one past each newline found; without the ++at it
    // would find the same one for ever.
    for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, fx.members.size()) << r.out;
    // The leading space and trailing newline pin the name to the last column, so a name that is
    // only the tail of a longer path does not count.
    for (const auto& name : fx.members) EXPECT_NE(r.out.find(" " + name + "\n"), std::string::npos) << r.out;
}

// Our decoders, run straight over the converted archives: every member comes
// out as the original, its checksum matches, and the decoder leaves the
// source exactly behind the member (the next header is read from there).
TEST_P(LhaFixtureLevel, DecodersExpandTheJlhaStreams) {
    const LevelFixture& fx = GetParam();
    Zolk z = ReadZolk(ZolkPath(fx.level));
    ASSERT_EQ(z.members.size(), fx.members.size());
    // One stream over the whole archive serves all the members, so a decoder that reads too far
    // would run into the next header and show up in the position check below.
    TMemoryStream source(z.bytes);
    for (size_t i = 0; i < z.members.size(); ++i) {
        const ZolkMember& m = z.members[i];
        SCOPED_TRACE(m.name);
        auto original = ReadFileBytes(OriginalPath(fx.members[i]));
        // A stored member has no stream to expand: its data already has to be the original.
        if (m.header.Method == archive_format::kStored) {
            EXPECT_EQ(m.data, original);
            continue;
        }
        source.SetPosition(static_cast<int64_t>(m.dataOffset));
        TMemoryStream out;
        int32_t sum = ExpandCodecStream(out, source, m.header.CompressedSize, m.header.UnpackedSize,
                                        m.header.Method, nullptr);
        // Compared with == inside EXPECT_TRUE so that a mismatch reports two sizes and not a dump
        // of both buffers.
        EXPECT_TRUE(out.Data() == original) << "expanded " << out.Data().size() << " bytes, expected "
                                            << original.size();
        EXPECT_EQ(sum, m.header.Checksum);
        EXPECT_EQ(source.Position(), static_cast<int64_t>(m.dataOffset + m.data.size()));
    }
}

// The archive component, through the quarry tool: test checks every
// checksum, extract writes the originals (directories included).
TEST_P(LhaFixtureLevel, QuarryTestsAndExtractsTheConvertedArchive) {
    const LevelFixture& fx = GetParam();
    const std::string quarry = BinPath("quarry");
    ASSERT_TRUE(std::filesystem::exists(quarry)) << quarry << " was not built";

    auto r = RunCommand(ShellQuote(quarry) + " test " + ShellQuote(ZolkPath(fx.level)));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    ScratchDir dir;
    r = RunCommand(ShellQuote(quarry) + " extract -C " + ShellQuote(dir.Path()) + " " +
                   ShellQuote(ZolkPath(fx.level)));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& name : fx.members) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(dir / name));
        EXPECT_TRUE(ReadFileBytes(dir / name) == ReadFileBytes(OriginalPath(name)));
    }
}

// googletest accepts only letters, digits and underscores in these suffixes and requires them to
// be unique, which Level0 to Level2 satisfy.
INSTANTIATE_TEST_SUITE_P(Levels, LhaFixtureLevel, ::testing::ValuesIn(Fixtures()),
                         [](const ::testing::TestParamInfo<LevelFixture>& info) {
                             return "Level" + std::to_string(info.param.level);
                         });

// --- wrap: our streams in an .lzh that the Debian tools must decode -----------

struct WrapCase {
    const char* method;     // lh5 or lh1
    int level;
    std::string name;       // member name given to wrap
    std::string original;   // path of the original
    // A non-empty path is used directly. When it is empty, the test cuts the stream of the member
    // named in fixture out of a converted archive and writes it to a scratch file.
    std::string stream;     // path of the raw packed stream, or
    std::string fixture;    // the fixture member whose -lh5- stream to take
};

// Cut to 40 characters because one case carries a 222-character name that would swamp the test
// listing.
void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.method << " header level " << c.level << ' ' << c.name.substr(0, 40);
}

std::vector<WrapCase> WrapCases() {
    std::vector<WrapCase> cases;
    // Three cases for each of three levels, plus the long name added after the loop, make ten.
    for (int level = 0; level <= 2; ++level) {
        cases.push_back({"lh5", level, "text.txt", OriginalPath("text.txt"), "", "text.txt"});
        // The stored name differs on purpose from the path of the original, docs/deep against
        // docs, which shows that the header takes its name from --name and not from the --original
        // path.
        cases.push_back({"lh5", level, "docs/deep/notes.txt", OriginalPath("docs/notes.txt"), "",
                         "docs/notes.txt"});
        // -lh1- is our LZH stream as it is: the reference encoder's stream
        // of the LZH fixture, without its size field.
        cases.push_back({"lh1", level, "text.raw", DataPath("lzh/text.raw"), DataPath("lzh/text.lzh"),
                         ""});
    }
    // 34 + 222 = 256: a level-2 header whose size would have a low byte of 0,
    // which readers take for the end-of-archive mark; wrap must avoid it.
    cases.push_back({"lh5", 2, std::string(222, 'n'), OriginalPath("text.txt"), "", "text.txt"});
    return cases;
}

// The raw stream of a fixture member, cut out of our converted archive.
std::vector<uint8_t> FixtureStream(const std::string& member) {
    // Searches the levels in order and takes the first LH5 match. docs/notes.txt is listed at
    // levels 1 and 2, so level 2 is consulted only if the level 1 copy is not an LH5 member. If
    // none fits, the test is marked failed and the result is empty.
    for (const auto& fx : Fixtures()) {
        for (size_t i = 0; i < fx.members.size(); ++i) {
            if (fx.members[i] != member) continue;
            Zolk z = ReadZolk(ZolkPath(fx.level));
            if (i < z.members.size() && z.members[i].header.Method == archive_format::kLh5)
                return z.members[i].data;
        }
    }
    ADD_FAILURE() << "no -lh5- fixture stream for " << member;
    return {};
}

class LhaWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(LhaWrap, DebianToolsDecodeTheWrappedStream) {
    SKIP_UNLESS_TOOL(Python());
    SKIP_UNLESS_TOOL("lhasa");
    const WrapCase& c = GetParam();
    // Decides how many decoders take part: three for lh5, lhasa alone for lh1. The tools beyond
    // lhasa are required only in the first case, so an lh1 case still runs without them.
    const bool lh5 = std::string(c.method) == "lh5";
    if (lh5) {
        SKIP_UNLESS_TOOL("bsdtar");
        SKIP_UNLESS_TOOL("7z");
    }
    ScratchDir dir;
    std::string stream = c.stream;
    if (stream.empty()) {
        stream = dir / "stream.packed";
        WriteFileBytes(stream, FixtureStream(c.fixture));
    }
    const std::string lzh = dir / "wrapped.lzh";
    auto r = Script(std::string("wrap --method ") + c.method + " --level " + std::to_string(c.level) +
                    " --name " + ShellQuote(c.name) + " --original " + ShellQuote(c.original) +
                    " --packed " + ShellQuote(stream) + " -o " + ShellQuote(lzh));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto original = ReadFileBytes(c.original);

    // lhasa checks the CRC-16 that wrap took from the original.
    r = RunCommand("lhasa tq " + ShellQuote(lzh));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string out = dir / "out";
    std::filesystem::create_directory(out);
    // lhasa extracts into the current directory, so the command changes into a fresh one first.
    // The archive path has to be absolute for this to work after the cd.
    r = RunCommand("cd " + ShellQuote(out) + " && lhasa xq " + ShellQuote(lzh));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(std::filesystem::exists(out + "/" + c.name)) << "lhasa did not write " << c.name;
    EXPECT_TRUE(ReadFileBytes(out + "/" + c.name) == original) << "lhasa";

    if (lh5) {  // bsdtar and 7z know no -lh1-
        // Written to standard output and redirected, so the comparison does not depend on how the
        // tool would lay out the member's path on disk.
        r = RunCommand("bsdtar -xOf " + ShellQuote(lzh) + " > " + ShellQuote(dir / "bsdtar.out"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadFileBytes(dir / "bsdtar.out") == original) << "bsdtar";
        r = RunCommand("7z e -so " + ShellQuote(lzh) + " > " + ShellQuote(dir / "7z.out"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadFileBytes(dir / "7z.out") == original) << "7z";
    }

    // Our own reader of the container gives back the stream unchanged.
    r = Script("extract " + ShellQuote(lzh) + " " + ShellQuote(dir / "x"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir / "x/0.packed") == ReadFileBytes(stream));
    std::string json = ReadText(dir / "x/0.json");
    EXPECT_EQ(JsonField(json, "name"), c.name);
    EXPECT_EQ(JsonField(json, "level"), std::to_string(c.level));
    EXPECT_EQ(JsonField(json, "method"), std::string("-") + c.method + "-");
}

INSTANTIATE_TEST_SUITE_P(Cases, LhaWrap, ::testing::ValuesIn(WrapCases()),
                         [](const ::testing::TestParamInfo<WrapCase>& info) {
                             // Method and level lead the name because the same member name recurs
                             // across levels. docs/deep/notes.txt at level 0 becomes
                             // lh5_level0_docs_deep_notes_txt.
                             std::string n = std::string(info.param.method) + "_level" +
                                             std::to_string(info.param.level) + "_";
                             std::string name = info.param.name.size() > 40 ? "long_name" : info.param.name;
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (char ch : name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// An -lh1- member becomes method 2, and our LZH decoder expands it.
TEST(LhaToQuarry, Lh1MemberBecomesMethod2) {
    SKIP_UNLESS_TOOL(Python());
    ScratchDir dir;
    const std::string lzh = dir / "lh1.lzh";
    // The member name is text.raw because the conversion below looks the original up by that name
    // in the directory it is given.
    auto r = Script("wrap --method lh1 --level 1 --name text.raw --original " +
                    ShellQuote(DataPath("lzh/text.raw")) + " --packed " + ShellQuote(DataPath("lzh/text.lzh")) +
                    " -o " + ShellQuote(lzh));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The conversion needs the original file: our header wants a byte sum, which cannot be derived
    // from the packed stream's container fields or its CRC-16.
    r = Script("to-quarry --original-dir " + ShellQuote(DataPath("lzh")) + " " + ShellQuote(lzh) + " -o " +
               ShellQuote(dir / "lh1.zolk"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Zolk z = ReadZolk(dir / "lh1.zolk");
    ASSERT_EQ(z.members.size(), 1u);
    const auto& m = z.members[0];
    const auto original = ReadFileBytes(DataPath("lzh/text.raw"));
    EXPECT_EQ(m.header.Method, archive_format::kLzh);
    EXPECT_TRUE(m.data == ReadFileBytes(DataPath("lzh/text.lzh")));
    EXPECT_EQ(static_cast<uint32_t>(m.header.Checksum), ByteSum(original));

    // The stream holds just this member's data, so decoding starts at offset 0 and needs no
    // dataOffset.
    TMemoryStream source(m.data), out;
    int32_t sum = ExpandCodecStream(out, source, m.header.CompressedSize, m.header.UnpackedSize,
                                    m.header.Method, nullptr);
    EXPECT_TRUE(out.Data() == original);
    EXPECT_EQ(sum, m.header.Checksum);
}

// --- bad input: a clear message and exit status 1, never a traceback ----------

struct BadInput {
    // Also the source of the test's name, so labels must stay distinct once punctuation and spaces
    // have become underscores.
    const char* label;
    // Prepares files in dir and returns the script's arguments.
    std::function<std::string(const ScratchDir& dir)> prepare;
    // Matched as a substring, so only the telling part of the message is given and paths or member
    // names around it may vary.
    const char* message;  // expected in stderr
};

// Prints the label alone, since the stored function has no readable form.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.label; }

std::vector<uint8_t> Level0Fixture() { return ReadFileBytes(LzhPath(0)); }

// In level 0 and 1 headers the first byte counts the header bytes after the first two, and the
// second is their sum modulo 256: with a count of 2 and the bytes F0 20, the sum 0x110 is stored
// as 0x10. The at argument is the header's start, and the vector must hold the whole counted
// range.
void FixLevel01Checksum(std::vector<uint8_t>& b, size_t at) {
    uint8_t sum = 0;
    for (size_t i = at + 2; i < at + 2 + b[at]; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    b[at + 1] = sum;
}

// Returns the quoted path so that a case can write its file and append it to the arguments in one
// expression.
std::string Write(const ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(dir / name, bytes);
    return ShellQuote(dir / name);
}

// to-quarry's arguments: the archive lzh (a shell word) with the originals
// in the folder originals (a shell word), into dir/a.zolk.
std::string ToQuarry(const ScratchDir& dir, const std::string& originals, const std::string& lzh) {
    return "to-quarry --original-dir " + originals + " " + lzh + " -o " + ShellQuote(dir / "a.zolk");
}

// dir/orig holding the originals of the fixtures, the one named changed
// altered by change; as a shell word.
std::string ChangedOriginals(const ScratchDir& dir, const std::string& changed,
                             const std::function<void(std::vector<uint8_t>&)>& change) {
    std::filesystem::create_directory(dir / "orig");
    for (const char* n : {"text.txt", "binary.bin", "empty.txt", "one.txt"}) {
        auto bytes = ReadFileBytes(OriginalPath(n));
        if (n == changed) change(bytes);
        WriteFileBytes(dir / (std::string("orig/") + n), bytes);
    }
    return ShellQuote(dir / "orig");
}

const std::vector<BadInput>& BadInputs() {
    static const std::vector<BadInput> cases = {
        {"cut in the data", [](const ScratchDir& d) {
             auto b = Level0Fixture();
             b.resize(1000);
             return "list " + Write(d, "a.lzh", b);
         }, "runs past the end"},
        {"cut in a header", [](const ScratchDir& d) {
             auto b = Level0Fixture();
             b.resize(12);
             return "extract " + Write(d, "a.lzh", b) + " " + ShellQuote(d / "out");
         }, "truncated header"},
        {"level-0 header checksum", [](const ScratchDir& d) {
             auto b = Level0Fixture();
             b[1] ^= 0x55;
             return "list " + Write(d, "a.lzh", b);
         }, "header checksum mismatch"},
        {"level-1 header CRC", [](const ScratchDir& d) {
             auto b = ReadFileBytes(LzhPath(1));
             b[10] ^= 1;  // the packed-size field: covered by CRC and checksum
             FixLevel01Checksum(b, 0);
             return "list " + Write(d, "a.lzh", b);
         }, "header CRC"},
        {"level-2 header CRC", [](const ScratchDir& d) {
             auto b = ReadFileBytes(LzhPath(2));
             b[11] ^= 1;  // the original-size field
             return "list " + Write(d, "a.lzh", b);
         }, "header CRC"},
        {"header level 3", [](const ScratchDir& d) {
             auto b = ReadFileBytes(LzhPath(2));
             b[20] = 3;
             return "list " + Write(d, "a.lzh", b);
         }, "header level 3 is not supported"},
        {"not an .lzh", [](const ScratchDir& d) {
             return "list " + Write(d, "a.lzh", ReadFileBytes(ZolkPath(0)));
         }, "not an LHA header"},
        {"method without a counterpart", [](const ScratchDir& d) {
             auto b = Level0Fixture();
             b[5] = '6';  // -lh5- becomes -lh6-
             FixLevel01Checksum(b, 0);
             return ToQuarry(d, ShellQuote(DataPath("lh5/originals")), Write(d, "a.lzh", b));
         }, "-lh6- has no counterpart"},
        {"original of another size", [](const ScratchDir& d) {
             const std::string originals = ChangedOriginals(d, "text.txt", [](auto& t) { t.pop_back(); });
             return ToQuarry(d, originals, ShellQuote(LzhPath(0)));
         }, "has 19999 bytes"},
        {"original with other content", [](const ScratchDir& d) {
             const std::string originals = ChangedOriginals(d, "binary.bin", [](auto& t) { t[100] ^= 0x80; });
             return ToQuarry(d, originals, ShellQuote(LzhPath(0)));
         }, "does not match the member's CRC-16"},
        {"original missing", [](const ScratchDir& d) {
             std::filesystem::create_directory(d / "orig");
             return ToQuarry(d, ShellQuote(d / "orig"), ShellQuote(LzhPath(1)));
         }, "cannot read the original"},
        {"member name climbing out", [](const ScratchDir& d) {
             std::string lzh = ShellQuote(d / "a.lzh");
             auto r = Script("wrap --method lh5 --level 2 --name ../escape.txt --original " +
                             ShellQuote(OriginalPath("text.txt")) + " --packed " +
                             ShellQuote(OriginalPath("text.txt")) + " -o " + lzh);
             EXPECT_EQ(r.exitCode, 0) << r.err;
             return ToQuarry(d, ShellQuote(DataPath("lh5/originals")), lzh);
         }, "cannot be looked up"},
        {"wrap without the stream", [](const ScratchDir& d) {
             return "wrap --method lh5 --level 1 --name a --original " + ShellQuote(OriginalPath("text.txt")) +
                    " --packed " + ShellQuote(d / "missing") + " -o " + ShellQuote(d / "a.lzh");
         }, "no such file"},
        {"name too long for level 0", [](const ScratchDir& d) {
             return "wrap --method lh5 --level 0 --name " + std::string(300, 'x') + " --original " +
                    ShellQuote(OriginalPath("one.txt")) + " --packed " + ShellQuote(OriginalPath("one.txt")) +
                    " -o " + ShellQuote(d / "a.lzh");
         }, "name too long for a level-0 header"},
    };
    return cases;
}

class LhaBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(LhaBadInput, ClearErrorAndNoOutput) {
    SKIP_UNLESS_TOOL(Python());
    ScratchDir dir;
    // Must come before the script runs, since it creates the input files the arguments refer to.
    std::string args = GetParam().prepare(dir);
    auto r = Script(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // This prefix marks a message the script wrote itself. An uncaught Python exception also exits
    // with 1, so the status alone would not tell the two apart.
    EXPECT_NE(r.err.find("lzh_container.py: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    // A failed conversion or wrap leaves no output behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.zolk"));
    // True only when the arguments begin with "wrap". In other cases a.lzh is an input the test
    // wrote itself, so its presence means nothing there.
    if (args.rfind("wrap", 0) == 0) {
        EXPECT_FALSE(std::filesystem::exists(dir / "a.lzh"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LhaBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) {
                             std::string n;
                             for (const char* p = info.param.label; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

}  // namespace
