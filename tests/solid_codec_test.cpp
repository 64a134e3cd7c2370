// The solid payload's codecs against the zstd and xz tools: each decodes what
// the other writes, damaged and unchecked streams are refused with what is
// wrong, and our output is the same on every run and for any thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "format/tar.h"
#include "packer/solid_encoder.h"
#include "platform/byte_source.h"
#include "solid/solid_source.h"
#include "tests/support/short_read_stream.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
using solid::TCompression;
using Bytes_t = std::vector<uint8_t>;

// Something like a tar of a source tree: repeated text with numbers that
// change, and a stretch of noise that does not compress. About 600 KB: a
// few of the decoder's input buffers and several zstd blocks.
const Bytes_t& Payload() {
    static const Bytes_t data = [] {
        Bytes_t b;
        for (int i = 0; i < 12000; ++i) {
            std::string line = "def function_" + std::to_string(i * 7919 % 1000) + "(self, value=" +
                               std::to_string(i) + "):\n    return value\n";
            b.insert(b.end(), line.begin(), line.end());
        }
        Bytes_t noise = RandomBytes(150000, 26);
        b.insert(b.end(), noise.begin(), noise.end());
        return b;
    }();
    return data;
}

Bytes_t Encode(const Bytes_t& data, const packer::TSolidOptions& options) {
    TMemoryStream out;
    packer::TSolidEncoder encoder(out, options);
    // In uneven pieces, as a tar writer hands them over.
    size_t at = 0, piece = 1;
    while (at < data.size()) {
        size_t n = std::min(piece, data.size() - at);
        encoder.WriteBuffer(data.data() + at, static_cast<int32_t>(n));
        at += n;
        piece = piece * 3 % 100003 + 1;
    }
    encoder.Finish();
    EXPECT_EQ(encoder.BytesIn(), data.size());
    EXPECT_EQ(encoder.BytesOut(), out.Data().size());
    return out.Data();
}

// Decodes a stream that lies between other bytes of a file (as a payload
// lies in a setup), through reads of uneven sizes from a stream that
// delivers short reads.
Bytes_t Decode(const Bytes_t& stream, TCompression c) {
    Bytes_t file = Bytes("stub bytes before the payload");
    const int64_t start = static_cast<int64_t>(file.size());
    file.insert(file.end(), stream.begin(), stream.end());
    const Bytes_t after = Bytes("bytes after it: a seal, say");
    file.insert(file.end(), after.begin(), after.end());
    TShortReadStream setup(file, std::vector<int32_t>{4096, 1, 65536, 333});
    TWindowStream region(setup, start, static_cast<int64_t>(stream.size()));
    auto source = solid::OpenSource(region, stream.size(), c);
    Bytes_t out;
    uint8_t buf[70000];
    size_t ask = 1;
    for (;;) {
        size_t got = source->Read(buf, ask);
        if (got == 0) break;
        EXPECT_LE(got, ask);
        out.insert(out.end(), buf, buf + got);
        ask = ask * 7 % sizeof buf + 1;
    }
    EXPECT_EQ(source->Read(buf, sizeof buf), 0u);  // and stays at its end
    EXPECT_EQ(source->Consumed(), stream.size());
    EXPECT_EQ(source->Total(), stream.size());
    return out;
}

// The message of the EDamagedSource that decoding raises ("" if none).
std::string Refusal(const Bytes_t& stream, TCompression c) {
    try {
        Decode(stream, c);
    } catch (const EDamagedSource& e) {
        return e.what();
    }
    return "";
}

std::string Tool(const std::string& commandLine) {
    CommandResult r = RunCommand(commandLine);
    EXPECT_EQ(r.exitCode, 0) << commandLine << "\n" << r.err;
    return r.out;
}

struct EncoderCase {
    const char* name;
    packer::TSolidOptions options;
};

// What we write, the tools read back (and test with their own check).
TEST(SolidEncoder, TheToolsDecodeWhatWeWriteAndFindItsCheck) {
    using packer::TSolidOptions;
    const EncoderCase cases[] = {
        {"zstd 3", {TCompression::Zstd, 3, false, false, 0, -1}},
        {"zstd 19, 2 threads", {TCompression::Zstd, 19, false, false, 2, -1}},
        {"zstd 22 long, size known", {TCompression::Zstd, 22, false, true, 0, int64_t(Payload().size())}},
        {"xz 6", {TCompression::Xz, 6, false, false, 0, -1}},
        {"xz 9e, 2 threads, size known", {TCompression::Xz, 9, true, false, 2, int64_t(Payload().size())}},
    };
    ScratchDir dir;
    WriteFileBytes(dir / "plain", Payload());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool zstd = c.options.Method == TCompression::Zstd;
        const std::string packed = dir / (zstd ? "p.zst" : "p.xz");
        WriteFileBytes(packed, Encode(Payload(), c.options));
        const std::string q = ShellQuote(packed);
        if (zstd) {
            Tool("zstd -q -t --long=27 " + q);
            EXPECT_NE(Tool("zstd -lv " + q + " 2>&1").find("Check: XXH64"), std::string::npos);
            Tool("zstd -q -d -c --long=27 " + q + " | cmp - " + ShellQuote(dir / "plain"));
        } else {
            Tool("xz -t " + q);
            EXPECT_NE(Tool("xz --robot -l " + q).find("\tCRC32\t"), std::string::npos);
            Tool("xz -d -c " + q + " | cmp - " + ShellQuote(dir / "plain"));
        }
        EXPECT_EQ(Decode(ReadFileBytes(packed), c.options.Method), Payload());
    }
}

// What the tools write, we decode: their levels, threads, long windows,
// every xz check we accept, and several frames or streams joined.
TEST(SolidSource, DecodesWhatTheToolsWrite) {
    struct Case {
        const char* command;  // reads p, writes p.out
        TCompression method;
    };
    const Case cases[] = {
        {"zstd -q -19 --check -c p > p.out", TCompression::Zstd},
        {"zstd -q -3 -T3 -B65536 -c p > p.out", TCompression::Zstd},
        {"zstd -q --long=27 -c < p > p.out", TCompression::Zstd},
        {"zstd -q -1 -c p > p.out && zstd -q -5 -c p >> p.out", TCompression::Zstd},
        {"xz -6 -C crc32 -c p > p.out", TCompression::Xz},
        {"xz -1 -C sha256 -c p > p.out", TCompression::Xz},
        {"xz -6 -T2 --block-size=100000 -c p > p.out", TCompression::Xz},
        {"xz -0 -c p > p.out && xz -3 -c p >> p.out", TCompression::Xz},
    };
    ScratchDir dir;
    WriteFileBytes(dir / "p", Payload());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CommandResult r = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + c.command);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Bytes_t stream = ReadFileBytes(dir / "p.out");
        EXPECT_EQ(solid::Sniff(stream.data(), stream.size()), c.method);
        Bytes_t expected = Payload();
        if (std::string(c.command).find(">>") != std::string::npos) expected.insert(expected.end(), Payload().begin(), Payload().end());
        EXPECT_EQ(Decode(stream, c.method), expected);
    }
}

TEST(SolidSource, StoredIsTheBytesAsTheyLie) {
    EXPECT_EQ(Decode(Payload(), TCompression::None), Payload());
    EXPECT_EQ(Decode({}, TCompression::None), Bytes_t{});
    EXPECT_EQ(Encode(Payload(), {TCompression::None, -1, false, false, 0, -1}), Payload());
}

Bytes_t ToolStream(const std::string& command) {
    ScratchDir dir;
    WriteFileBytes(dir / "p", Payload());
    CommandResult r = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return ReadFileBytes(dir / "p.out");
}

Bytes_t Flipped(Bytes_t b, size_t at) {
    b.at(at) ^= 0x40;
    return b;
}
Bytes_t Cut(Bytes_t b, size_t keep) {
    b.resize(keep);
    return b;
}
Bytes_t Joined(Bytes_t b, const std::string& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A zstd frame's window descriptor (the byte after the frame header
// descriptor, in a frame that is not single-segment) set to 2^(10+exponent).
Bytes_t ZstdWindow(Bytes_t b, int exponent) {
    EXPECT_EQ(b.at(4) & 0x20, 0) << "a single-segment frame has no window descriptor";
    b.at(5) = static_cast<uint8_t>(exponent << 3);
    return b;
}

// An xz stream whose first block asks for a 256 MiB dictionary: the LZMA2
// properties byte in the block header, and the header's CRC32 made again.
Bytes_t XzDictionary256MiB(Bytes_t b) {
    const size_t header = 12, size = (b.at(header) + 1u) * 4u;
    // Flags byte 0 (one filter, no sizes): filter id 0x21, 1 property byte.
    EXPECT_EQ(b.at(header + 1), 0);
    EXPECT_EQ(b.at(header + 2), 0x21);
    b.at(header + 4) = 32;  // 2^(32/2 + 12)
    uint32_t crc = static_cast<uint32_t>(crc32(0, b.data() + header, static_cast<uInt>(size - 4)));
    for (int i = 0; i < 4; ++i) b.at(header + size - 4 + i) = static_cast<uint8_t>(crc >> (8 * i));
    return b;
}

// Damage is refused, with what is wrong; no damaged stream decodes.
TEST(SolidSource, RefusesDamagedAndUncheckedStreams) {
    const Bytes_t zst = ToolStream("zstd -q -19 -c < p > p.out");
    const Bytes_t xz = ToolStream("xz -6 -c p > p.out");
    const Bytes_t ours = Encode(Payload(), {TCompression::Zstd, 3, false, false, 0, -1});
    struct Case {
        const char* name;
        Bytes_t stream;
        TCompression method;
        const char* message;
    };
    const Case cases[] = {
        {"zstd: a byte flipped in the middle", Flipped(zst, zst.size() / 2), TCompression::Zstd, "is damaged"},
        {"zstd: the checksum flipped", Flipped(zst, zst.size() - 2), TCompression::Zstd, "content checksum does not match"},
        {"zstd: cut short", Cut(zst, zst.size() - 3), TCompression::Zstd, "cut short"},
        {"zstd: cut in half", Cut(zst, zst.size() / 2), TCompression::Zstd, "cut short"},
        {"zstd: cut in its header", Cut(zst, 5), TCompression::Zstd, "cut short"},
        {"zstd: no checksum", ToolStream("zstd -q --no-check -c p > p.out"), TCompression::Zstd, "without a content checksum"},
        {"zstd: a checked frame, then an unchecked one",
         ToolStream("zstd -q -c p > p.out && zstd -q --no-check -c p >> p.out"), TCompression::Zstd,
         "without a content checksum"},
        {"zstd: trailing garbage", Joined(zst, "garbage"), TCompression::Zstd, "followed by 7 bytes that are not zstd data"},
        {"zstd: a window of 256 MiB", ZstdWindow(ours, 18), TCompression::Zstd, "window larger than 128 MiB"},
        {"zstd: empty", {}, TCompression::Zstd, "zstd stream, at byte 0, is empty"},
        {"zstd: not zstd", xz, TCompression::Zstd, "is not zstd data"},
        {"xz: a byte flipped in the middle", Flipped(xz, xz.size() / 2), TCompression::Xz, "is damaged"},
        {"xz: a byte flipped near the end", Flipped(xz, xz.size() - 40), TCompression::Xz, "is damaged"},
        {"xz: cut short", Cut(xz, xz.size() - 3), TCompression::Xz, "cut short"},
        {"xz: cut in half", Cut(xz, xz.size() / 2), TCompression::Xz, "cut short"},
        {"xz: no check", ToolStream("xz -C none -c p > p.out"), TCompression::Xz, "has no integrity check"},
        {"xz: trailing garbage", Joined(xz, "garbage"), TCompression::Xz, "followed by 7 bytes that are not xz data"},
        {"xz: a 256 MiB dictionary", XzDictionary256MiB(xz), TCompression::Xz, "dictionary larger than 128 MiB"},
        {"xz: empty", {}, TCompression::Xz, "xz stream, at byte 0, is empty"},
        {"xz: not xz", zst, TCompression::Xz, "is not xz data"},
        {"xz: lzma alone", ToolStream("xz --format=lzma -c p > p.out"), TCompression::Xz, "is not xz data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = Refusal(c.stream, c.method);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(message.find(", at byte "), std::string::npos) << message;
    }
}

// The xz check of our encoder is exactly the last 4 bytes before the index:
// flipping its bytes is a check failure, not a format error.
TEST(SolidSource, AWrongCheckIsRefusedAtTheEnd) {
    Bytes_t plain = Bytes("a payload small enough to find its check");
    for (auto method : {TCompression::Zstd, TCompression::Xz}) {
        SCOPED_TRACE(solid::CompressionName(method));
        Bytes_t stream = Encode(plain, {method, 1, false, false, 0, -1});
        // zstd: the 4-byte checksum ends the frame. xz: 12-byte footer,
        // index (8 bytes here), then the 4-byte CRC-32 before the index.
        size_t check = method == TCompression::Zstd ? stream.size() - 1 : stream.size() - 12 - 8 - 1;
        std::string message = Refusal(Flipped(stream, check), method);
        EXPECT_NE(message.find(method == TCompression::Zstd ? "checksum does not match" : "check does not match"),
                  std::string::npos)
            << message;
    }
}

// The setup file ends before the payload does (a download cut short): the
// read beneath fails, and the source says so instead of ending early.
TEST(SolidSource, ASetupFileShorterThanItsPayloadIsCutShort) {
    const Bytes_t streams[] = {Payload(), Encode(Payload(), {TCompression::Zstd, 1, false, false, 0, -1}),
                               Encode(Payload(), {TCompression::Xz, 0, false, false, 0, -1})};
    const TCompression methods[] = {TCompression::None, TCompression::Zstd, TCompression::Xz};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(solid::CompressionName(methods[i]));
        TMemoryStream file(Cut(streams[i], streams[i].size() - 1000));
        auto source = solid::OpenSource(file, streams[i].size(), methods[i]);
        uint8_t buf[4096];
        try {
            while (source->Read(buf, sizeof buf) > 0) {
            }
            ADD_FAILURE() << "read to an end";
        } catch (const EDamagedSource& e) {
            EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
        }
    }
}

// The decoders hold a bounded window of the input, not the stream: the
// first bytes come out after one buffer's read, and no read asks for more.
TEST(SolidSource, ReadsTheInputAPieceAtATime) {
    for (auto method : {TCompression::Zstd, TCompression::Xz}) {
        SCOPED_TRACE(solid::CompressionName(method));
        const Bytes_t stream = Encode(RandomBytes(1 << 20, 5), {method, 1, false, false, 0, -1});
        TShortReadStream file(stream);
        auto source = solid::OpenSource(file, stream.size(), method);
        uint8_t buf[1000];
        ASSERT_GT(source->Read(buf, sizeof buf), 0u);
        EXPECT_LE(source->Consumed(), 64u * 1024);
        while (source->Read(buf, sizeof buf) > 0) {
        }
        for (int32_t asked : file.Asked()) EXPECT_LE(asked, 64 * 1024);
        EXPECT_GT(file.Reads(), 10);
    }
}

// Same bytes, same options: the same stream, whatever the thread count.
TEST(SolidEncoder, OutputIsReproducible) {
    for (auto method : {TCompression::Zstd, TCompression::Xz}) {
        SCOPED_TRACE(solid::CompressionName(method));
        // Blocks small enough for several workers to share the input.
        Bytes_t big;
        for (int i = 0; i < 6; ++i) big.insert(big.end(), Payload().begin(), Payload().end());
        const int level = method == TCompression::Zstd ? 3 : 0;
        Bytes_t one = Encode(big, {method, level, false, false, 0, -1});
        EXPECT_EQ(Encode(big, {method, level, false, false, 0, -1}), one);
        Bytes_t t1 = Encode(big, {method, level, false, false, 1, -1});
        EXPECT_EQ(Encode(big, {method, level, false, false, 4, -1}), t1);
        EXPECT_EQ(Decode(t1, method), big);
    }
}

TEST(SolidEncoder, RefusesLevelsOutOfRangeAndAWrongPledgedSize) {
    TMemoryStream out;
    const std::pair<TCompression, int> bad[] = {{TCompression::Zstd, 0}, {TCompression::Zstd, 23}, {TCompression::Xz, 10}};
    for (auto [method, level] : bad) {
        try {
            packer::TSolidEncoder e(out, {method, level, false, false, 0, -1});
            ADD_FAILURE() << "level " << level << " accepted";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("out of"), std::string::npos) << e.what();
        }
    }
    packer::TSolidEncoder e(out, {TCompression::Zstd, 3, false, false, 0, 100});
    e.WriteBuffer(Payload().data(), 99);
    EXPECT_THROW(e.Finish(), Exception);
}

// The tar reader reads through a decoder: GNU tar's .tar.zst and .tar.xz of
// a tree are whole, and a damaged one stops the reader with the decoder's
// reason.
TEST(SolidSource, TheTarReaderReadsThroughTheDecoders) {
    ScratchDir dir;
    const std::string tree = SETUP32_SOURCE_DIR "/solid";
    const std::string q = ShellQuote(tree);
    const int64_t members = std::stoll(Tool("tar -C " + q + " -cf - . | tar -tf - | wc -l"));
    for (auto [method, tool] : {std::pair{TCompression::Zstd, "zstd -q -c"}, std::pair{TCompression::Xz, "xz -c"}}) {
        SCOPED_TRACE(tool);
        Tool("tar -C " + q + " -cf - . | " + tool + " > " + ShellQuote(dir / "t"));
        Bytes_t stream = ReadFileBytes(dir / "t");
        TMemoryStream file(stream);
        auto source = solid::OpenSource(file, stream.size(), method);
        EXPECT_EQ(tar::ReadThrough(*source).Members, members);

        TMemoryStream damaged(Cut(stream, stream.size() - 3));
        auto bad = solid::OpenSource(damaged, stream.size(), method);
        EXPECT_THROW(tar::ReadThrough(*bad), EDamagedSource);
    }
}

TEST(SolidSource, SniffsTheMagicNumbers) {
    const std::pair<Bytes_t, TCompression> cases[] = {
        {{0x28, 0xB5, 0x2F, 0xFD, 0x04}, TCompression::Zstd},
        {{0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00}, TCompression::Xz},
        {{0xFD, '7', 'z', 'X', 'Z'}, TCompression::None},  // too short to tell
        {Bytes("ustar member name"), TCompression::None},
        {{}, TCompression::None},
    };
    for (const auto& [head, expected] : cases) EXPECT_EQ(solid::Sniff(head.data(), head.size()), expected);
}

}  // namespace
