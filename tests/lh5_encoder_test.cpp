// The LH5 packer: every stream it writes must expand back to the input through
// our decoder and through independent LHA decoders, must end with the byte
// that holds its last code bits, and must actually find the matches the data
// offers (a packer that only writes literals still round-trips).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "codecs/codec.h"
#include "packer/encoders.h"
#include "packer/lh5_huffman.h"
#include "platform/stream.h"
#include "tests/support/short_read_stream.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

using ByteVec = std::vector<uint8_t>;

ByteVec RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVec out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Word salad: many repeats at all distances, like source text.
ByteVec Text(size_t n, uint32_t seed) {
    static const char* const kWords[] = {
        "the ", "setup ", "archive ", "member ", "window ", "block ", "code ", "length ",
        "of ", "and ", "a ", "is ", "to ", "install ", "engine ", "progress ", "file ",
        "packed ", "stream ", "table ", "symbol ", "position ", "huffman ", "bits\n",
    };
    std::mt19937 rng(seed);
    ByteVec out;
    while (out.size() < n) {
        const char* w = kWords[rng() % std::size(kWords)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

// Byte k occurs Fib(k+1) times, in random order: the optimal Huffman code of
// such counts is a chain far deeper than 16.
ByteVec Fibonacci(uint32_t seed) {
    ByteVec out;
    uint32_t a = 1, b = 1;
    for (int k = 0; k < 26; ++k) {
        out.insert(out.end(), a, static_cast<uint8_t>(k * 7 + 1));
        uint32_t c = a + b;
        a = b;
        b = c;
    }
    std::shuffle(out.begin(), out.end(), std::mt19937(seed));
    return out;
}

// Copies from random distances with random lengths, literals and runs.
ByteVec Structured(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    ByteVec out;
    while (out.size() < n) {
        uint32_t kind = rng() % 4;
        size_t len = 1 + rng() % 300;
        if (kind == 0 || out.empty()) {
            for (size_t k = 0; k < len % 20; ++k) out.push_back(static_cast<uint8_t>(rng() % 8));
        } else if (kind == 1) {
            out.insert(out.end(), len, static_cast<uint8_t>(rng()));
        } else {
            size_t dist = 1 + rng() % std::min<size_t>(out.size(), kind == 2 ? 9000 : 64);
            for (size_t k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
        }
    }
    out.resize(n);
    return out;
}

ByteVec Expand(const ByteVec& packed, size_t size) {
    TMemoryStream source(packed);
    TMemoryStream dest;
    ExpandCodecStream(dest, source, static_cast<int32_t>(packed.size()),
                      static_cast<int32_t>(size), 4, nullptr);
    return dest.Data();
}

struct Case {
    const char* name;
    ByteVec data;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"one byte", {0x5A}});
    cases.push_back({"two bytes", {0x00, 0xFF}});
    cases.push_back({"three equal bytes (one-symbol literal code)", ByteVec(3, 'q')});
    ByteVec distinct(256);
    for (int i = 0; i < 256; ++i) distinct[i] = static_cast<uint8_t>(i * 37);
    cases.push_back({"256 distinct bytes (no match: one-symbol position code)", distinct});
    cases.push_back({"long run (distance 1, length 256)", ByteVec(100000, 0x00)});
    ByteVec near;
    for (int i = 0; i < 3000; ++i) near.push_back(i % 1000 < 500 ? 'a' : static_cast<uint8_t>('a' + (i & 1)));
    cases.push_back({"matches at distances 1 and 2 only (two-entry position list)", near});
    ByteVec period = RandomBytes(100, 12);
    for (int i = 0; i < 6; ++i) period.insert(period.end(), period.begin(), period.begin() + 100);
    cases.push_back({"distance 100 only (one-symbol position code with extra bits)", period});
    ByteVec far = RandomBytes(8192, 7);
    far.insert(far.end(), far.begin(), far.begin() + 600);
    cases.push_back({"match at distance 8192", far});
    cases.push_back({"random, several blocks", RandomBytes(200000, 1)});
    cases.push_back({"text, several blocks", Text(700000, 2)});
    cases.push_back({"Fibonacci counts (lengths clipped to 16)", Fibonacci(3)});
    ByteVec mixed = Text(30000, 4);
    ByteVec noise = RandomBytes(30000, 5);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 5000, 0xEE);
    ByteVec more = Text(30000, 6);
    mixed.insert(mixed.end(), more.begin(), more.end());
    cases.push_back({"text, noise, run, text", mixed});
    ByteVec large = Text(1500000, 13);
    ByteVec tail = Structured(900000, 14);
    large.insert(large.end(), tail.begin(), tail.end());
    cases.push_back({"2.4 MB, packed in several independent pieces", large});
    return cases;
}

TEST(PackLh5, EmptyInputGivesEmptyStream) {
    EXPECT_TRUE(PackLh5(nullptr, 0).empty());
    const uint8_t byte = 1;
    EXPECT_TRUE(PackLh5(&byte, 0).empty());
}

TEST(PackLh5, MissingBufferIsRejected) {
    EXPECT_THROW(PackLh5(nullptr, 10), std::invalid_argument);
}

// The default level, the fastest and the tightest: they parse differently,
// and every stream must hold.
constexpr int kLevels[] = {0, 1, kLh5MaxLevel};

TEST(PackLh5, RoundTripsThroughOurDecoder) {
    for (int level : kLevels) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            ByteVec packed = PackLh5(c.data.data(), c.data.size(), level);
            ASSERT_FALSE(packed.empty());
            EXPECT_EQ(Expand(packed, c.data.size()), c.data);
        }
    }
}

// One encoder keeps its tables from one input to the next (positions of
// earlier inputs must never be taken for matches), and its whole-buffer and
// streaming forms give the stream a fresh encoder gives.
TEST(PackLh5, AnEncoderUsedAgainPacksAsAFreshOne) {
    TLh5Encoder encoder;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const ByteVec fresh = PackLh5(c.data.data(), c.data.size());
            EXPECT_TRUE(encoder.Pack(c.data.data(), c.data.size()) == fresh);
            ByteVec streamed;
            size_t at = 0;
            encoder.PackStream(
                [&](uint8_t* buffer, size_t count) {
                    size_t n = std::min({count, c.data.size() - at, size_t{70000}});
                    std::copy_n(c.data.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
                    at += n;
                    return n;
                },
                [&](const uint8_t* bytes, size_t n) { streamed.insert(streamed.end(), bytes, bytes + n); });
            EXPECT_TRUE(streamed == fresh);
        }
    }
}

// Sizes around the packer's internal unit (4096 bytes) and the block limit;
// at the tightest level matches also run on across units.
TEST(PackLh5, StructuredInputsAtUnitAndBlockEdges) {
    const size_t sizes[] = {3, 4, 5, 4095, 4096, 4097, 16383, 16384, 16385, 32771, 65535, 65536, 65537, 140000};
    for (int level : {0, kLh5MaxLevel}) {
        uint32_t seed = 100;
        for (size_t n : sizes) {
            ByteVec data = Structured(n, seed++);
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(n) + " bytes");
            ByteVec packed = PackLh5(data.data(), data.size(), level);
            EXPECT_EQ(Expand(packed, data.size()), data);
        }
    }
}

// The decoder keeps 16 bits of look-ahead: after the last code bit it has
// fetched exactly two bytes beyond the byte that holds it. With spare bytes
// behind the stream, a stream that ends one byte late (or early) shows.
TEST(PackLh5, StreamEndsWithItsLastCodeByte) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ByteVec packed = PackLh5(c.data.data(), c.data.size());
        ByteVec padded = packed;
        padded.push_back(0xA5);
        padded.push_back(0x5A);
        padded.push_back(0xC3);
        // One byte per read: the position afterwards tells exactly how many
        // bytes the decoder fetched.
        testing_support::TShortReadStream source(padded, 1);
        TMemoryStream dest;
        ExpandCodecStream(dest, source, static_cast<int32_t>(padded.size()),
                          static_cast<int32_t>(c.data.size()), 4, nullptr);
        EXPECT_EQ(dest.Data(), c.data);
        EXPECT_EQ(source.Position(), static_cast<int64_t>(packed.size()) + 2);
    }
}

// Round trips alone would pass a packer that never matches; these inputs
// have one obvious way to pack well.
TEST(PackLh5, FindsTheMatchesTheDataOffers) {
    ByteVec run(100000, 0x00);
    EXPECT_LT(PackLh5(run.data(), run.size()).size(), 200u);

    // 600 bytes repeated from exactly 8192 back cost about 3 bytes, not 600
    ByteVec block = RandomBytes(8192, 7);
    size_t alone = PackLh5(block.data(), block.size()).size();
    ByteVec far = block;
    far.insert(far.end(), block.begin(), block.begin() + 600);
    EXPECT_LT(PackLh5(far.data(), far.size()).size(), alone + 40);
    // one byte further is out of reach
    ByteVec tooFar = block;
    tooFar.push_back(0x11);
    tooFar.insert(tooFar.end(), block.begin(), block.begin() + 600);
    EXPECT_GT(PackLh5(tooFar.data(), tooFar.size()).size(), alone + 500);

    ByteVec text = Text(200000, 9);
    EXPECT_LT(PackLh5(text.data(), text.size()).size(), text.size() / 3);

    // incompressible data costs little more than storing it
    ByteVec noise = RandomBytes(100000, 10);
    EXPECT_LT(PackLh5(noise.data(), noise.size()).size(), noise.size() + noise.size() / 50);
}

// Large inputs are packed in pieces on several threads; the stream must not
// depend on which finishes first.
TEST(PackLh5, SameInputSameStream) {
    ByteVec text = Text(3000000, 11);
    ByteVec first = PackLh5(text.data(), text.size());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(PackLh5(text.data(), text.size()), first);
}

// --- the length-limited code ---------------------------------------------

uint64_t KraftSum16(const std::vector<uint8_t>& lengths) {
    uint64_t sum = 0;
    for (uint8_t len : lengths)
        if (len) sum += uint64_t{1} << (16 - len);
    return sum;
}

TEST(PackLh5, AtLeastAsSmallAsJlhaOnItsOwnFixtures) {
    // The fixtures hold jlha's -lh5- streams; ours must not be larger.
    int compared = 0;
    for (const char* archive : {"lh5/lh5_level0.zolk", "lh5/lh5_level1.zolk", "lh5/lh5_level2.zolk"}) {
        TStringList list;
        TQuarry().ScanArchiveFile(DataPath(archive), list);
        for (int i = 0; i < list.Count(); ++i) {
            auto* info = static_cast<TQuarryFileInfo*>(list.Objects(i));
            if (info->Method != 4) continue;
            std::string name = list[i];
            std::replace(name.begin(), name.end(), '\\', '/');
            ByteVec original = ReadFileBytes(DataPath("lh5/originals/" + name));
            ByteVec ours = PackLh5(original.data(), original.size());
            EXPECT_LE(ours.size(), static_cast<size_t>(info->CompressedSize)) << archive << ": " << name;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// The tightest level cuts blocks anew: where a stretch alike throughout
// holds more symbols than one block may and no cut pays, it must still come
// out no larger than the default's (once it was sliced into hundreds of tiny
// blocks, each with its own header).
TEST(PackLh5, TightestLevelNoLargerOnDataAlikeThroughout) {
    ByteVec mixed = Text(100000, 21);
    const ByteVec noise = RandomBytes(300000, 22);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    const ByteVec more = Text(100000, 23);
    mixed.insert(mixed.end(), more.begin(), more.end());
    for (const ByteVec* data : {&noise, static_cast<const ByteVec*>(&mixed)}) {
        const size_t tightest = PackLh5(data->data(), data->size(), kLh5MaxLevel).size();
        const size_t standard = PackLh5(data->data(), data->size()).size();
        EXPECT_LE(tightest, standard) << data->size();
    }
}

TEST(BuildLimitedLengths, CompleteAndWithinTheLimit) {
    std::vector<uint32_t> fib(40);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
    std::vector<uint32_t> flat(510, 7);
    std::vector<uint32_t> sparse(510, 0);
    sparse[3] = 1000;
    sparse[300] = 1;
    sparse[509] = 5;
    std::vector<uint32_t> skewed(510, 1);
    skewed[0] = 4000000000u;
    const std::vector<uint32_t>* tables[] = {&fib, &flat, &sparse, &skewed};
    for (const auto* freq : tables) {
        std::vector<uint8_t> lengths(freq->size(), 99);
        lh5pack::BuildLimitedLengths(freq->data(), static_cast<int>(freq->size()), 16, lengths.data());
        for (size_t i = 0; i < freq->size(); ++i) {
            EXPECT_LE(lengths[i], 16) << "symbol " << i;
            EXPECT_EQ(lengths[i] == 0, (*freq)[i] == 0) << "symbol " << i;
            // a more frequent symbol never gets the longer code
            for (size_t j = 0; j < freq->size(); ++j) {
                if ((*freq)[j] > 0 && (*freq)[i] > (*freq)[j]) {
                    EXPECT_LE(lengths[i], lengths[j]) << i << " vs " << j;
                }
            }
        }
        EXPECT_EQ(KraftSum16(lengths), uint64_t{1} << 16);
    }
    // the Fibonacci counts really needed the limit
    std::vector<uint8_t> lengths(fib.size());
    lh5pack::BuildLimitedLengths(fib.data(), static_cast<int>(fib.size()), 16, lengths.data());
    EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 16);
}

TEST(BuildLimitedLengths, UnlimitedCasesAreOrdinaryHuffman) {
    const uint32_t freq[] = {1, 1, 2, 4, 0};
    uint8_t lengths[5];
    lh5pack::BuildLimitedLengths(freq, 5, 16, lengths);
    EXPECT_EQ(std::vector<uint8_t>(lengths, lengths + 5), (std::vector<uint8_t>{3, 3, 2, 1, 0}));

    // fewer than two used symbols: no code, the caller sends the one symbol
    const uint32_t one[] = {0, 9, 0};
    uint8_t oneLengths[3] = {5, 5, 5};
    lh5pack::BuildLimitedLengths(one, 3, 16, oneLengths);
    EXPECT_EQ(std::vector<uint8_t>(oneLengths, oneLengths + 3), (std::vector<uint8_t>{0, 0, 0}));
}

// --- independent decoders ---------------------------------------------------

bool HaveTool(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name)).exitCode == 0;
}

std::string ContainerScript() { return std::string(SETUP32_SOURCE_DIR) + "/tools/lha/lzh_container.py"; }

// Wraps each case's stream into a one-member .lzh, lets the tool extract
// it, and compares the result with the original.
void CheckIndependentDecoder(const std::string& tool,
                             std::string (*command)(const std::string& archive, const std::string& dir)) {
    if (!std::filesystem::exists(ContainerScript())) GTEST_SKIP() << "lzh_container.py is missing";
    if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
    if (!HaveTool(tool)) GTEST_SKIP() << "'" << tool << "' is not installed";
    ScratchDir scratch;
    int n = 0;
    for (int level : kLevels) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const std::string name = "member" + std::to_string(n++) + ".bin";
            const std::string original = scratch / ("orig-" + name);
            const std::string stream = scratch / (name + ".lh5");
            const std::string archive = scratch / (name + ".lzh");
            const std::string dir = scratch / ("out-" + name);
            WriteFileBytes(original, c.data);
            WriteFileBytes(stream, PackLh5(c.data.data(), c.data.size(), level));
            CommandResult wrap = RunCommand(
                "python3 " + ShellQuote(ContainerScript()) + " wrap --method lh5 --level 1 --name " +
                ShellQuote(name) + " --original " + ShellQuote(original) + " --packed " +
                ShellQuote(stream) + " -o " + ShellQuote(archive));
            ASSERT_EQ(wrap.exitCode, 0) << wrap.err;
            std::filesystem::create_directory(dir);
            CommandResult r = RunCommand(command(archive, dir));
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            ASSERT_TRUE(std::filesystem::exists(dir + "/" + name)) << r.out << r.err;
            EXPECT_EQ(ReadFileBytes(dir + "/" + name), c.data);
        }
    }
}

TEST(PackLh5IndependentDecoders, Lhasa) {
    CheckIndependentDecoder("lhasa", [](const std::string& a, const std::string& d) {
        return "cd " + ShellQuote(d) + " && lhasa xq " + ShellQuote(a);
    });
}

TEST(PackLh5IndependentDecoders, Bsdtar) {
    CheckIndependentDecoder("bsdtar", [](const std::string& a, const std::string& d) {
        return "bsdtar -xf " + ShellQuote(a) + " -C " + ShellQuote(d);
    });
}

TEST(PackLh5IndependentDecoders, SevenZip) {
    CheckIndependentDecoder("7z", [](const std::string& a, const std::string& d) {
        return "7z x -y -o" + ShellQuote(d) + " " + ShellQuote(a);
    });
}

}  // namespace
