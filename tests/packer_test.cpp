// The packing side: encoders against the decoders, the archive writer's
// bytes, file facts, and laying out / finding the setup block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/methods.h"
#include "format/archive_format.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "packer/archive_writer.h"
#include "packer/encoder_table.h"
#include "packer/encoders.h"
#include "packer/setup_writer.h"
#include "platform/native_file.h"
#include "tests/support/elf_image.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

using Bytes_t = std::vector<uint8_t>;

Bytes_t Repeat(uint8_t b, size_t n) { return Bytes_t(n, b); }

Bytes_t Cat(std::initializer_list<Bytes_t> parts) {
    Bytes_t out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// English-like text with plenty of repeats at varying distances.
Bytes_t Text(size_t n) {
    // The list has twelve entries and the modulus in the loop below is a literal 12, so the two
    // must change together: a larger modulus would read past the array, and a smaller one would
    // leave words unused.
    const char* words[] = {"setup ", "archive ", "member ", "the ", "install ", "of ", "file ",
                           "language ", "window\r\n", "payload ", "and ", "bootstrap "};
    // The fixed seed gives the same text on every run and platform, since the standard pins down
    // the sequence of mt19937. A size or round-trip failure can therefore be repeated.
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n) s += words[rng() % 12];
    // The loop stops only after a whole word has been appended, so the text may overshoot by part
    // of a word. Cutting it gives callers exactly n bytes.
    s.resize(n);
    return Bytes(s);
}

// Expands packed with the decoder of method and checks that the decoder read
// every packed byte (the stream ends with the byte holding its last bits).
Bytes_t Expand(const Bytes_t& packed, size_t size, uint8_t method) {
    // Both sizes are handed to the decoder as signed 32-bit values, so samples must stay below 2
    // GB. The decoder returns the sum of the bytes it wrote, which is checked here against a sum
    // taken independently from the output.
    TMemoryStream source(packed);
    TMemoryStream dest;
    int32_t sum = ExpandCodecStream(dest, source, static_cast<int32_t>(packed.size()),
                                    static_cast<int32_t>(size), method, nullptr);
    // These are EXPECT checks because the function returns a value, and gtest's ASSERT macros work
    // only in functions returning void. The caller still gets the bytes and compares them itself.
    EXPECT_EQ(source.Position(), static_cast<int64_t>(packed.size())) << "method " << int(method);
    EXPECT_EQ(static_cast<uint32_t>(sum), ByteSum(dest.Data())) << "method " << int(method);
    return dest.Data();
}

Bytes_t Pack(uint8_t method, const Bytes_t& in) {
    switch (method) {
        case 1: return PackRle(in.data(), in.size());
        case 2: return PackLzh(in.data(), in.size());
        // Any number other than 1 and 2 ends up here, so a new method needs its own case or it
        // would be packed as LH5 without notice. The tests pass 1, 2 and 4.
        default: return PackLh5(in.data(), in.size());
    }
}

}  // namespace

// --- run-length ---------------------------------------------------------------

TEST(RlePacker, PackingRules) {
    // E is the escape byte. After a literal, E and a count stand for the whole run including that
    // literal, so three b's become b, E, 3. E followed by 0 is a plain 148, which is why a run's
    // count can never be 0. One count byte covers at most 255, so 300 splits into 255 and 45, and
    // each piece starts with its own literal.
    const uint8_t b = 'b', E = 148;
    struct Case {
        const char* what;
        Bytes_t in, packed;
    } cases[] = {
        {"empty", {}, {}},
        {"one byte", {b}, {b}},
        {"run of two stays literals", {b, b}, {b, b}},
        {"run of three", Repeat(b, 3), {b, E, 3}},
        {"run of 255", Repeat(b, 255), {b, E, 255}},
        {"run of 256: a literal after the piece", Repeat(b, 256), {b, E, 255, b}},
        {"run of 257: two literals after the piece", Repeat(b, 257), {b, E, 255, b, b}},
        {"run of 300", Repeat(b, 300), {b, E, 255, b, E, 45}},
        {"run of 510", Repeat(b, 510), {b, E, 255, b, E, 255}},
        {"single 148", {E}, {E, 0}},
        {"148 never forms a run", Repeat(E, 4), {E, 0, E, 0, E, 0, E, 0}},
        {"starts with 148, then a run", {E, b, b, b}, {E, 0, b, E, 3}},
        {"run after an escape has its literal", {b, b, b, E, b, b, b}, {b, E, 3, E, 0, b, E, 3}},
        {"run of zeros at the start", Repeat(0, 4), {0, E, 4}},
        {"runs of different bytes", {1, 1, 1, 2, 2, 2, 2}, {1, E, 3, 2, E, 4}},
        {"alternating", {b, 'a', b, 'a'}, {b, 'a', b, 'a'}},
    };
    // The packed column is checked from both sides, as the packer's result and as the decoder's
    // input. A mistake shared by packer and decoder would survive a plain round trip but not this
    // comparison with fixed bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(PackRle(c.in.data(), c.in.size()), c.packed) << c.what;
        EXPECT_EQ(Expand(c.packed, c.in.size(), 1), c.in) << c.what;
    }
}

// --- all methods ----------------------------------------------------------------

TEST(Packers, RoundTripThroughTheDecoders) {
    Bytes_t allValues(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int i = 0; i < 256; ++i) allValues[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Bytes_t escapes;
    // Two of every three bytes are the run-length escape. The third counts up modulo 256 and
    // sometimes hits 148 as well: at i = 660 it is 660 - 512 = 148, which makes five escapes in a
    // row.
    for (int i = 0; i < 3000; ++i) escapes.push_back(i % 3 ? 148 : static_cast<uint8_t>(i));
    struct Case {
        const char* what;
        Bytes_t data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"one space", {' '}},
        {"all byte values", allValues},
        {"148-heavy", escapes},
        {"long runs", Cat({Repeat('a', 1000), Repeat(148, 700), Repeat(0, 70000), {'z'}})},
        {"spaces, as the ring starts", Repeat(' ', 5000)},
        {"random, past the LZH tree's first rebuild", RandomBytes(70000, 3)},
        {"text", Text(200000)},
        {"text then random then text", Cat({Text(10000), RandomBytes(9000, 4), Text(10000)})},
    };
    // Every sample goes through every encoder, so a case added for one method, such as the
    // 148-heavy one for run-length, also exercises the others.
    for (uint8_t method : {1, 2, 4}) {
        for (const auto& c : cases) {
            Bytes_t packed = Pack(method, c.data);
            EXPECT_EQ(Expand(packed, c.data.size(), method), c.data)
                << "method " << int(method) << ": " << c.what;
        }
    }
}

// --- LZH --------------------------------------------------------------------------

TEST(LzhPacker, KnownStreams) {
    // 'a' is the 9-bit literal 111101101; after it 'b' is 111101110 and the
    // length-4 match symbol 10001101, followed by position 0 (000 000000).
    EXPECT_EQ(PackLzh(reinterpret_cast<const uint8_t*>("ab"), 2), (Bytes_t{0xF6, 0xFB, 0x80}));
    // The 9-bit literal, the 8-bit match symbol and the 9 position bits make 26 bits, padded with
    // zeros to four bytes. Position 0 is the byte just before, so the match overlaps its own
    // output and repeats the single 'a' four times.
    EXPECT_EQ(PackLzh(reinterpret_cast<const uint8_t*>("aaaaa"), 5), (Bytes_t{0xF6, 0xC6, 0x80, 0x00}));
}

TEST(LzhPacker, MatchesReachIntoTheSpacesBeforeTheData) {
    // Sixty spaces are one match into the pre-filled ring: about 18 bits.
    Bytes_t spaces = Repeat(' ', 60);
    Bytes_t packed = PackLzh(spaces.data(), spaces.size());
    // Eighteen bits round up to three bytes. Coding sixty separate symbols would take at least one
    // bit each, so eight bytes or more. The limit can therefore be met only if the encoder looks
    // into the pre-filled ring.
    EXPECT_LE(packed.size(), 3u);
    EXPECT_EQ(Expand(packed, spaces.size(), 2), spaces);
}

TEST(LzhPacker, AtLeastAsSmallAsTheReferenceEncoder) {
    std::ifstream manifest(DataPath("lzh/MANIFEST.txt"));
    ASSERT_TRUE(manifest) << "tests/data/lzh/MANIFEST.txt missing";
    std::string line;
    int checked = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        // The sizes start at zero so that a manifest line lacking its last field compares against
        // a reference of 0 and fails for any sample that packs to at least one byte.
        size_t original = 0, reference = 0;
        fields >> name >> original >> reference;
        Bytes_t raw = ReadFileBytes(DataPath("lzh/" + name + ".raw"));
        // The reference size holds only for the exact sample it was measured on. A sample whose
        // length no longer fits its manifest line stops the test before a meaningless size
        // comparison.
        ASSERT_EQ(raw.size(), original) << name;
        Bytes_t packed = PackLzh(raw.data(), raw.size());
        EXPECT_LE(packed.size(), reference) << name;
        EXPECT_EQ(Expand(packed, raw.size(), 2), raw) << name;
        ++checked;
    }
    // Without this check a manifest holding nothing but comments would let the test pass without
    // packing anything.
    EXPECT_GT(checked, 0) << "no entries in MANIFEST.txt";
}

TEST(LzhPacker, LhasaExpandsTheStreamAsLh1) {
    std::string script = std::string(SETUP32_SOURCE_DIR) + "/tools/lha/lzh_container.py";
    // The script's existence is tested first, so the shell is not started when the script is
    // absent. Lacking tools skip the test rather than fail it, as they are no fault of the
    // encoder.
    if (!std::filesystem::exists(script) || RunCommand("command -v lhasa && command -v python3").exitCode != 0)
        GTEST_SKIP() << "lzh_container.py, python3 or lhasa missing";
    ScratchDir dir;
    struct Case {
        const char* name;
        Bytes_t data;
    } cases[] = {
        {"text.txt", Text(150000)},
        {"mixed.bin", Cat({Repeat(' ', 100), RandomBytes(40000, 9), Repeat(148, 5000), Text(30000)})},
    };
    for (const auto& c : cases) {
        std::string original = dir / c.name;
        WriteFileBytes(original, c.data);
        // PackLzh yields only the bare bit stream. The script below puts it into an .lzh
        // container, with the original file alongside, so that an independent decoder can be run
        // on it.
        WriteFileBytes(dir / "stream", PackLzh(c.data.data(), c.data.size()));
        CommandResult wrap = RunCommand("python3 " + ShellQuote(script) + " wrap --method lh1 --level 1 --name " +
                                        c.name + " --original " + ShellQuote(original) + " --packed " +
                                        ShellQuote(dir / "stream") + " -o " + ShellQuote(dir / "t.lzh"));
        ASSERT_EQ(wrap.exitCode, 0) << wrap.err;
        std::filesystem::create_directory(dir / "out");
        // The command changes into the empty directory first because lhasa extracts into the
        // current one. Otherwise the result could land on the original and the comparison would
        // prove nothing.
        CommandResult x = RunCommand("cd " + ShellQuote(dir / "out") + " && lhasa xf " + ShellQuote(dir / "t.lzh"));
        ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
        EXPECT_EQ(ReadFileBytes(dir / ("out/" + std::string(c.name))), c.data) << c.name;
        // Each case creates the directory anew, so a file left by one case cannot be mistaken for
        // the output of the next.
        std::filesystem::remove_all(dir / "out");
    }
}

// --- archive writer ---------------------------------------------------------------

TEST(ArchiveWriter, PackContentFallsBackToStoring) {
    Bytes_t noise = RandomBytes(5000, 11);
    Bytes_t text = Text(5000);
    for (uint8_t method : {1, 2, 4}) {
        // The method in the result can differ from the one asked for. Random bytes do not shrink,
        // so they come back unchanged with method 0, and a caller must record the returned method
        // rather than its request.
        packer::PackedData p = packer::PackContent(method, noise.data(), noise.size());
        EXPECT_EQ(p.method, 0) << int(method);
        EXPECT_EQ(p.data, noise) << int(method);
        if (method == 1) continue;  // the text has no runs
        packer::PackedData q = packer::PackContent(method, text.data(), text.size());
        EXPECT_EQ(q.method, method);
        EXPECT_EQ(Expand(q.data, text.size(), method), text);
    }
}

// The encoder column: exactly the methods with a built-in decoder have an
// encoder, and each one's whole-buffer and streamed output expand back
// through that decoder.
TEST(EncoderTable, EveryBuiltInMethodPacksWholeAndStreamed) {
    // The 243000 bytes are several times the 40000-byte limit of the reader below, so the streamed
    // encoders have to carry matches and runs across reads. The stretch of r's gives run-length
    // something to shorten.
    const Bytes_t text = Cat({Text(150000), Repeat('r', 3000), Text(90000)});
    // One context serves all encoders and both ways of packing, so anything left over from one
    // call that disturbed the next would show up as a failed expansion.
    packer::TEncoderContext context;
    for (int number = 0; number < 256; ++number) {
        const packer::EncoderInfo* e = packer::FindEncoder(static_cast<uint8_t>(number));
        const codec_methods::MethodInfo* m = codec_methods::FindMethod(static_cast<uint8_t>(number));
        // The two tables must agree in both directions. A decoder without an encoder fails here,
        // and so does an encoder whose method is unknown or has no built-in decoder.
        EXPECT_EQ(e != nullptr, m != nullptr && m->decode != nullptr) << number;
        if (e == nullptr) continue;
        EXPECT_EQ(e->number, number);
        const Bytes_t whole = e->packWhole(context, text.data(), text.size());
        EXPECT_EQ(Expand(whole, text.size(), static_cast<uint8_t>(number)), text) << number;
        Bytes_t streamed;
        size_t at = 0;
        e->packStream(
            context,
            [&](uint8_t* buffer, size_t count) {
                // The reader may return less than was asked for: at most 40000 bytes, then the
                // remaining 3000, then 0 once the text is used up. An encoder that took a short
                // read for the end would lose data.
                size_t n = std::min({count, text.size() - at, size_t{40000}});
                std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
                at += n;
                return n;
            },
            [&](const uint8_t* bytes, size_t n) { streamed.insert(streamed.end(), bytes, bytes + n); });
        // The streamed bytes are not compared with the whole-buffer ones. The two may differ as
        // long as both expand to the same text.
        EXPECT_EQ(Expand(streamed, text.size(), static_cast<uint8_t>(number)), text) << number;
    }
}

// A custom method's members come from the author's own tool: the writer
// refuses to pack them, before writing anything, and never hands them
// another method's data under that ID.
TEST(ArchiveWriter, MethodsWithoutAnEncoderAreRefused) {
    const Bytes_t text = Text(2000);
    for (uint8_t method : {uint8_t{3}, UnusedMethodNumber(), uint8_t{255}}) {
        TMemoryStream out;
        try {
            packer::TArchiveWriter writer(out, method);
            ADD_FAILURE() << "method " << int(method) << " was accepted";
        } catch (const Exception& e) {
            // The refusal has to name the method number, so the text is checked as well as the
            // exception. std::to_string takes the uint8_t as an int and prints digits, not a
            // character.
            EXPECT_NE(std::string(e.what()).find("No encoder for method " + std::to_string(method)), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(out.Size(), 0) << int(method);
        EXPECT_THROW(packer::PackContent(method, text.data(), text.size()), Exception) << int(method);
    }
}

TEST(ArchiveWriter, TinyArchiveFieldByField) {
    TMemoryStream out;
    out.Write("xyz", 3);  // the archive starts where the stream stands
    packer::TArchiveWriter writer(out, archive_format::kLzh);
    // A hundred equal bytes shrink well under LZH, so this member keeps method 2, while the
    // three-byte one after it is stored. The archive thus holds both kinds.
    Bytes_t runs = Repeat('a', 100);
    writer.Add("dir\\a.txt", runs.data(), runs.size(), 0x5A8C1234, 0x21);
    writer.Add("b", reinterpret_cast<const uint8_t*>("abc"), 3, 0x00210000, 0x20);  // LZH would grow it
    writer.Finish();
    EXPECT_EQ(out.Position(), out.Size());

    const Bytes_t& a = out.Data();
    // The minimum covers the three bytes before the archive, its 21-byte header, the 25 fixed
    // bytes of the first member and its 9-byte name. Stopping here keeps the fixed offsets below
    // from reading past the buffer.
    ASSERT_GE(a.size(), 3u + 21 + 25 + 9);
    const uint8_t* p = a.data() + 3;
    EXPECT_EQ(std::memcmp(p, "ZOLK\x1A" "LZH", 8), 0);
    // The total counts unpacked bytes, 100 + 3, and not the packed sizes. It leaves out the three
    // bytes written in front of the archive.
    EXPECT_EQ(byte_order::GetI32(p + 8), 103);  // TotalSize
    EXPECT_EQ(p[12], 1);                            // caMulti
    EXPECT_EQ(byte_order::GetI32(p + 13), 0);
    EXPECT_EQ(byte_order::GetI32(p + 17), 0);

    p += 21;
    Bytes_t packedRuns = PackLzh(runs.data(), runs.size());
    // The length of the name comes first, while the name itself follows the 25 fixed bytes without
    // a terminator. The packed data therefore starts at 25 + 9 = 34.
    EXPECT_EQ(byte_order::GetI16(p), 9);
    EXPECT_EQ(byte_order::GetI32(p + 2), 0x5A8C1234);
    EXPECT_EQ(byte_order::GetI16(p + 6), 0x21);
    EXPECT_EQ(byte_order::GetI32(p + 8), 100);
    EXPECT_EQ(byte_order::GetI32(p + 12), static_cast<int32_t>(packedRuns.size()));
    EXPECT_EQ(p[16], 2);
    EXPECT_EQ(byte_order::GetI32(p + 17), 9700);  // 100 * 'a'
    EXPECT_EQ(byte_order::GetI32(p + 21), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 25), 9), "dir\\a.txt");
    EXPECT_EQ(Bytes_t(p + 34, p + 34 + packedRuns.size()), packedRuns);

    p += 34 + packedRuns.size();
    // The second member must end exactly where the stream does: 25 fixed bytes, a one-byte name
    // and three data bytes. Anything written behind the last member would fail here.
    ASSERT_EQ(static_cast<size_t>(a.data() + a.size() - p), 25u + 1 + 3);
    EXPECT_EQ(byte_order::GetI16(p), 1);
    EXPECT_EQ(byte_order::GetI32(p + 2), 0x00210000);
    EXPECT_EQ(byte_order::GetI16(p + 6), 0x20);
    EXPECT_EQ(byte_order::GetI32(p + 8), 3);
    EXPECT_EQ(byte_order::GetI32(p + 12), 3);
    EXPECT_EQ(p[16], 0);  // stored
    // The checksum is a plain sum of the unpacked bytes, here 97 + 98 + 99.
    EXPECT_EQ(byte_order::GetI32(p + 17), 294);
    EXPECT_EQ(byte_order::GetI32(p + 21), 0);
    EXPECT_EQ(std::memcmp(p + 25, "babc", 4), 0);
}

TEST(ArchiveWriter, RefusesWhatTheFormatCannotHold) {
    TMemoryStream out;
    packer::TArchiveWriter writer(out, archive_format::kStored);
    // The name's length is stored as a signed 16-bit number, so 32767 is the longest that fits and
    // this one is a byte too long. The accepted name after it has no content and leaves the total
    // at 0.
    std::string longName(32768, 'n');
    EXPECT_THROW(writer.Add(longName, nullptr, 0, 0, 0x20), packer::EArchiveLimit);
    EXPECT_NO_THROW(writer.Add(std::string(32767, 'n'), nullptr, 0, 0, 0x20));

    // Sizes as a caller that packed elsewhere would report them.
    packer::PackedData empty;
    // AddPacked takes the original size from its caller, so empty data can claim 2147483646 bytes
    // and the limit is reached without allocating them.
    writer.AddPacked("big", empty, 0x7FFFFFFE, 0, 0, 0x20);
    writer.AddPacked("one", empty, 1, 0, 0, 0x20);  // exactly 2147483647 in all
    EXPECT_THROW(writer.AddPacked("more", empty, 1, 0, 0, 0x20), packer::EArchiveLimit);
    EXPECT_THROW(writer.AddPacked("huge", empty, size_t{0x80000000}, 0, 0, 0x20), packer::EArchiveLimit);
    // A refused member must leave the total alone. Had either of the last two been counted before
    // the check, the sum would no longer be the 2147483647 of the accepted ones.
    EXPECT_EQ(writer.TotalSize(), 0x7FFFFFFF);
}

TEST(NativeFile, NewFilesNeverTakeOverAndErrorsCarryTheReason) {
    ScratchDir dir;
    WriteFileBytes(dir / "taken", Bytes("someone else's"));
    // A name already in use is reported by a null result, not by an exception, so a caller can try
    // another name. The check after it makes sure that the existing content was not truncated.
    EXPECT_EQ(TNativeFileStream::CreateNew(dir / "taken"), nullptr);
    EXPECT_EQ(ReadFileText(dir / "taken"), "someone else's");

    auto fresh = TNativeFileStream::CreateNew(dir / "fresh");
    ASSERT_NE(fresh, nullptr);
    fresh->WriteBuffer("abc", 3);
    fresh->Close();
    EXPECT_EQ(ReadFileText(dir / "fresh"), "abc");

    for (const auto& [path, code] : {std::pair{dir / "missing", ENOENT}, std::pair{dir.Path(), EISDIR}}) {
        try {
            // The braces matter: with parentheses this line would declare a function taking a path
            // instead of opening a file.
            TNativeFileStream in{std::filesystem::path(path)};
            ADD_FAILURE() << path << " opened";
        } catch (const ENativeFileError& e) {
            EXPECT_EQ(e.Error.Code, code) << path;
            EXPECT_EQ(e.Message(), "Cannot open " + path + ": " + std::strerror(code));
        }
    }
    // Null is kept for a name that is taken. Every other failure, such as this missing parent
    // directory, has to throw, or a caller trying names in turn might never stop.
    EXPECT_THROW(TNativeFileStream::CreateNew(dir / "no-such-dir/f"), ENativeFileError);
}

TEST(ArchiveWriter, FileFactsFromTheFileSystem) {
    ScratchDir dir;
    std::string path = dir / "f.txt";
    WriteFileBytes(path, Bytes("hello"));
    std::tm local{};
    local.tm_year = 2001 - 1900;
    // Months count from 0 in std::tm, so 1 is February and appears as 2 in the packed date below.
    local.tm_mon = 1;
    local.tm_mday = 3;
    local.tm_hour = 4;
    local.tm_min = 5;
    local.tm_sec = 7;  // odd seconds round down to the two-second step
    // A value of -1 lets mktime work out whether daylight saving applied. The facts are expected
    // in local time, so the test holds in any time zone.
    local.tm_isdst = -1;
    std::time_t t = std::mktime(&local);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    packer::FileFacts f = packer::ReadFileFacts(path);
    EXPECT_EQ(f.size, 5);
    // This is the DOS date layout: years since 1980 (2001 gives 21), month, day, hour, minute, and
    // seconds halved, so 7 becomes 3.
    EXPECT_EQ(static_cast<uint32_t>(f.fileDate),
              (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u);
    EXPECT_EQ(f.attributes, 0x20);

    ::chmod(path.c_str(), 0444);
    // With no write permission left, the read-only bit 0x01 joins the archive bit 0x20.
    EXPECT_EQ(packer::ReadFileFacts(path).attributes, 0x21);
    EXPECT_THROW(packer::ReadFileFacts(dir / "missing"), Exception);
}

// --- setup block ----------------------------------------------------------------
// Finding blocks is the bootstrapper's (tests/bootstrap_core_test.cpp); here:
// what make-setup writes, and which stubs it refuses.

TEST(SetupBlock, WrittenSetupIsFoundWhereItWasPut) {
    Bytes_t stub = testing_support::ElfImage(226816, 226816);
    testing_support::PutMarker(stub, 187196);  // inside the image: never searched
    Bytes_t archive = BuildArchive({StoredMember("a", Bytes("abc"))});
    Bytes_t payload = RandomBytes(1000, 5);
    TMemoryStream a(archive), pl(payload), out;
    packer::WriteSetup(out, stub, a, static_cast<int64_t>(archive.size()), &pl, 1000);

    // After the five marker bytes come two little-endian 32-bit lengths; 0xE8, 3 is 232 + 3 * 256
    // = 1000. The archive's length is written as a single byte here, so the sample archive must
    // stay below 256 bytes.
    Bytes_t expected = Cat({stub, Bytes("VlT_!"), {static_cast<uint8_t>(archive.size()), 0, 0, 0, 0xE8, 3, 0, 0},
                            archive, payload});
    // The seal: magic, zlib's CRC-32 of everything from the marker on, its own length.
    const uLong crc = crc32(0, expected.data() + stub.size(), static_cast<uInt>(expected.size() - stub.size()));
    // The seal is 8 bytes of magic, 4 of checksum and 4 of length, which gives the 16 at its end.
    // The checksum is stored low byte first and does not cover the stub.
    Bytes_t sealed = Cat({expected, Bytes("Q32SEAL\x1A"),
                          {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 24), 16, 0, 0, 0}});
    EXPECT_EQ(out.Data(), sealed);
    // The first call has read its input streams, so the second gets fresh ones. Its last argument
    // turns the seal off, and the rest of the output must not change.
    TMemoryStream a2(archive), pl2(payload), unsealed;
    packer::WriteSetup(unsealed, stub, a2, static_cast<int64_t>(archive.size()), &pl2, 1000, false);
    EXPECT_EQ(unsealed.Data(), expected);
    std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
    // The search runs on the sealed output, so the bytes behind the payload must not confuse it.
    // The offset found has to be the image's end and not the decoy at 187196.
    setup_format::TPayloadInfo b = setup_format::FindPayload(out, buffer.data());
    ASSERT_TRUE(b.Found);
    EXPECT_EQ(b.MarkerOffset, 226816);
    EXPECT_EQ(b.ArchiveLength, static_cast<int32_t>(archive.size()));
    EXPECT_EQ(b.PayloadLength, 1000);
    // The 13 is the five-byte marker plus two four-byte lengths; the archive follows, then the
    // payload.
    EXPECT_EQ(b.PayloadStart, 226816 + 13 + static_cast<int64_t>(archive.size()));
}

TEST(SetupBlock, StubsTheBootstrapperCouldNotReadAreRefused) {
    using testing_support::ElfImage;
    using testing_support::WithMarkers;
    // The search for a block begins at the image's end, so a full marker from there on would be
    // taken for the block's own. With the end at 4000, a marker at 3999 is passed over, one at
    // 4000 is refused, and so is one at 4995, which fills the last five bytes.
    struct Case {
        const char* what;
        Bytes_t stub;
        bool accepted;
    } cases[] = {
        {"an image that ends at its file's end", ElfImage(5000, 5000), true},
        {"a marker inside the image", WithMarkers(ElfImage(5000, 5000), {100}), true},
        {"a marker starting one byte before the image's end", WithMarkers(ElfImage(5000, 4000), {3999}), true},
        {"trailing bytes behind the image", ElfImage(5000, 4000), true},
        {"a marker right at the image's end", WithMarkers(ElfImage(5000, 4000), {4000}), false},
        {"a marker as the stub's last bytes", WithMarkers(ElfImage(5000, 4000), {4995}), false},
        {"an image cut short", ElfImage(3000, 4000), false},
        {"no executable image", Bytes_t(5000, 'x'), false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(packer::CheckStub(c.stub)) << c.what;
        } else {
            EXPECT_THROW(packer::CheckStub(c.stub), packer::ESetupLayout) << c.what;
        }
    }
    // A marker prefix at the very end joins the block's own marker harmlessly.
    Bytes_t stub = testing_support::ElfImage(5000, 4000);
    // The prefix takes up bytes 4996 to 4999 and the block would start at 5000. The joined text
    // reads VlT_VlT_!, whose first complete marker is still the one at 5000.
    std::memcpy(stub.data() + stub.size() - 4, "VlT_", 4);
    EXPECT_NO_THROW(packer::CheckStub(stub));

    TMemoryStream a(Bytes("ZOLK\x1A")), out;
    // The claimed length, 2147483648, is one more than a signed 32-bit field can hold. It must be
    // refused before the stub is written, which is why the output is still empty afterwards.
    EXPECT_THROW(packer::WriteSetup(out, testing_support::ElfImage(5000, 5000), a, 0x80000000LL, nullptr, 0),
                 packer::ESetupLayout);
    EXPECT_EQ(out.Size(), 0);
}
