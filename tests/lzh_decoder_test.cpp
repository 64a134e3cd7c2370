// The adaptive LZH decoder (method 2), driven through ExpandCodecStream.
//
// Besides fixed cases, the decoder is compared against a plain model of the
// format written here: the classical tree code with its 16-bit bit buffer
// that fetches one byte per read through ReadCodecByte, a linear search in
// the update and one WriteCodecByte per byte. The model shows what exactness
// means where the fast decoder takes shortcuts (bytes taken ahead from the
// input window, the update's search, bulk output): the same bytes out, the
// same reads of the source and the same progress reports, on any input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/lzh_constants.h"
#include "codecs/methods.h"
#include "tests/support/short_read_stream.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ByteSum;
using testing_support::Bytes;
using testing_support::DataPath;
using testing_support::ReadFileBytes;

using lzh::kNodes;
using lzh::kRoot;
using lzh::kSymbols;
constexpr int kMethodLzh = codec_methods::kLzh;

// --- the model ------------------------------------------------------------------

struct ModelTree {
    uint16_t freq[kNodes + 1];
    int16_t son[kNodes];
    int16_t prnt[kNodes + kSymbols];

    ModelTree() {
        for (int i = 0; i < kSymbols; ++i) {
            freq[i] = 1;
            son[i] = static_cast<int16_t>(i + kNodes);
            prnt[i + kNodes] = static_cast<int16_t>(i);
        }
        for (int i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
            freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
            son[j] = static_cast<int16_t>(i);
            prnt[i] = prnt[i + 1] = static_cast<int16_t>(j);
        }
        freq[kNodes] = 0xFFFF;
        prnt[kRoot] = 0;
    }

    void Rebuild() {
        int j = 0;
        for (int i = 0; i < kNodes; ++i) {
            if (son[i] >= kNodes) {
                freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
                son[j] = son[i];
                ++j;
            }
        }
        for (int i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
            uint16_t f = static_cast<uint16_t>(freq[i] + freq[i + 1]);
            int k = j - 1;
            while (f < freq[k]) --k;
            ++k;
            for (int m = j; m > k; --m) {
                freq[m] = freq[m - 1];
                son[m] = son[m - 1];
            }
            freq[k] = f;
            son[k] = static_cast<int16_t>(i);
        }
        for (int i = 0; i < kNodes; ++i) {
            int k = son[i];
            prnt[k] = static_cast<int16_t>(i);
            if (k < kNodes) prnt[k + 1] = static_cast<int16_t>(i);
        }
    }

    void Update(int symbol) {
        if (freq[kRoot] == lzh::kRebuildAt) Rebuild();
        int c = prnt[symbol + kNodes];
        do {
            uint16_t k = ++freq[c];
            int l = c + 1;
            if (k > freq[l]) {
                while (k > freq[++l]) {
                }
                --l;
                freq[c] = freq[l];
                freq[l] = k;
                int i = son[c];
                prnt[i] = static_cast<int16_t>(l);
                if (i < kNodes) prnt[i + 1] = static_cast<int16_t>(l);
                int j = son[l];
                son[l] = static_cast<int16_t>(i);
                prnt[j] = static_cast<int16_t>(c);
                if (j < kNodes) prnt[j + 1] = static_cast<int16_t>(c);
                son[c] = static_cast<int16_t>(j);
                c = l;
            }
        } while ((c = prnt[c]) != 0);
    }
};

// Length of the position prefix code and high bits, from its first eight bits.
void PositionPrefix(int b, int& length, int& high) {
    if (b < 32) length = 3, high = 0;
    else if (b < 80) length = 4, high = 1 + (b - 32) / 16;
    else if (b < 144) length = 5, high = 4 + (b - 80) / 8;
    else if (b < 192) length = 6, high = 12 + (b - 144) / 4;
    else if (b < 240) length = 7, high = 24 + (b - 192) / 2;
    else length = 8, high = 48 + (b - 240);
}

// The model decoder. Like ours, it stops a match at expandedSize. It counts
// the symbols it decodes so the tests can tell which fixtures reach a rebuild.
int ModelExpand(CodecState& io, int32_t expandedSize) {
    if (expandedSize <= 0) return 0;
    ModelTree tree;
    std::vector<uint8_t> ring(4096, 0);
    std::memset(ring.data(), lzh::kRingFill, lzh::kFirstWrite);
    uint16_t buf = 0;
    uint8_t count = 0;
    auto refill = [&] {
        if (count <= 8) {
            uint8_t b = io.ReadCodecByte();
            if (io.InputEnded) b = 0;
            buf = static_cast<uint16_t>(buf | b << (8 - count));
            count = static_cast<uint8_t>(count + 8);
        }
    };
    auto bits = [&](int n) {
        refill();
        int v = buf >> (16 - n);
        buf = static_cast<uint16_t>(buf << n);
        count = static_cast<uint8_t>(count - n);
        return v;
    };
    int symbols = 0;
    int r = lzh::kFirstWrite;
    int32_t produced = 0;
    while (produced < expandedSize) {
        int c = tree.son[kRoot];
        while (c < kNodes) c = tree.son[c + bits(1)];
        c -= kNodes;
        tree.Update(c);
        ++symbols;
        if (c < 256) {
            io.WriteCodecByte(static_cast<uint8_t>(c));
            ring[r] = static_cast<uint8_t>(c);
            r = (r + 1) & 4095;
            ++produced;
        } else {
            int b = bits(8);
            int length = 0, high = 0;
            PositionPrefix(b, length, high);
            int e = bits(length - 2);
            int position = high * 64 + (((b << (length - 2)) | e) & 63);
            int from = (r - position - 1) & 4095;
            for (int k = 0; k < c - 253 && produced < expandedSize; ++k) {
                uint8_t v = ring[(from + k) & 4095];
                io.WriteCodecByte(v);
                ring[r] = v;
                r = (r + 1) & 4095;
                ++produced;
            }
        }
    }
    return symbols;
}

// --- a stream writer for hand-made cases -----------------------------------------

class StreamWriter {
public:
    StreamWriter& Literal(uint8_t b) {
        Symbol(b);
        return *this;
    }
    StreamWriter& Literals(const std::string& s) {
        for (char ch : s) Literal(static_cast<uint8_t>(ch));
        return *this;
    }
    StreamWriter& Match(int length, int position) {
        Symbol(length + 253);
        int high = position >> 6;
        static const int kGroupLength[] = {3, 4, 5, 6, 7, 8};
        static const int kGroupHigh[] = {0, 1, 4, 12, 24, 48};
        static const int kGroupFirst[] = {0, 32, 80, 144, 192, 240};
        int g = 5;
        while (high < kGroupHigh[g]) --g;
        int length2 = kGroupLength[g];
        Put((kGroupFirst[g] >> (8 - length2)) + (high - kGroupHigh[g]), length2);
        Put(position & 63, 6);
        return *this;
    }
    // The stream so far, its last byte padded with zero bits.
    std::vector<uint8_t> Finish() const {
        std::vector<uint8_t> out = bytes_;
        if (count_ > 0) out.push_back(static_cast<uint8_t>(pending_ << (8 - count_)));
        return out;
    }

private:
    void Symbol(int symbol) {
        std::vector<int> path;
        for (int k = tree_.prnt[symbol + kNodes]; k != kRoot; k = tree_.prnt[k]) path.push_back(k & 1);
        for (auto it = path.rbegin(); it != path.rend(); ++it) Put(*it, 1);
        tree_.Update(symbol);
    }
    void Put(int value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            pending_ = pending_ << 1 | ((value >> i) & 1);
            if (++count_ == 8) {
                bytes_.push_back(static_cast<uint8_t>(pending_));
                pending_ = count_ = 0;
            }
        }
    }
    ModelTree tree_;
    std::vector<uint8_t> bytes_;
    int pending_ = 0;
    int count_ = 0;
};

// --- running the codec ---------------------------------------------------------------

struct Outcome {
    std::vector<uint8_t> bytes;
    int32_t checksum = 0;
    int64_t sourcePos = 0;
    std::vector<int32_t> reports;  // percentages passed to the progress handler
    bool ended = false;            // EPackedDataEnded: input ended beyond the look-ahead
    bool operator==(const Outcome&) const = default;
};

// How a run feeds the codec: the source's read sizes (empty: a plain memory
// stream) and which progress reports (1-based) the handler answers with -1
// (every report when stopAll).
struct Feed {
    std::vector<int32_t> pieces;
    std::vector<int> stopAt;
    bool stopAll = false;
    bool withHandler = false;

    Feed& Pieces(std::vector<int32_t> sizes) { pieces = std::move(sizes); return *this; }
    Feed& StopAt(std::vector<int> calls) { stopAt = std::move(calls); withHandler = true; return *this; }
    Feed& StopAll() { stopAll = withHandler = true; return *this; }
    Feed& Reports() { withHandler = true; return *this; }
};

template <typename Run>
Outcome RunWith(const std::vector<uint8_t>& source, int32_t packedSize, const Feed& feed, Run run) {
    Outcome out;
    TMemoryStream dest;
    std::unique_ptr<TStream> src;
    if (feed.pieces.empty()) src = std::make_unique<TMemoryStream>(source);
    else src = std::make_unique<testing_support::TShortReadStream>(source, feed.pieces);
    TShowProgressEvent progress;
    if (feed.withHandler) {
        progress = [&out, &feed](int32_t& percentage) {
            out.reports.push_back(percentage);
            int call = static_cast<int>(out.reports.size());
            if (feed.stopAll || std::find(feed.stopAt.begin(), feed.stopAt.end(), call) != feed.stopAt.end())
                percentage = -1;
        };
    }
    try {
        out.checksum = run(dest, *src, packedSize, progress);
    } catch (const EPackedDataEnded&) {
        out.ended = true;
    }
    out.bytes = dest.Data();
    out.sourcePos = src->Position();
    return out;
}

Outcome Expand(const std::vector<uint8_t>& source, int32_t packedSize, int32_t expandedSize,
               const Feed& feed = {}) {
    return RunWith(source, packedSize, feed,
                   [&](TStream& dest, TStream& src, int32_t packed, const TShowProgressEvent& progress) {
                       return ExpandCodecStream(dest, src, packed, expandedSize, kMethodLzh, progress);
                   });
}

Outcome Expand(const std::vector<uint8_t>& packed, int32_t expandedSize, const Feed& feed = {}) {
    return Expand(packed, static_cast<int32_t>(packed.size()), expandedSize, feed);
}

Outcome ModelRun(const std::vector<uint8_t>& source, int32_t packedSize, int32_t expandedSize,
                 const Feed& feed = {}, int* symbols = nullptr) {
    return RunWith(source, packedSize, feed,
                   [&](TStream& dest, TStream& src, int32_t packed, const TShowProgressEvent& progress) {
                       CodecState io(dest, src, packed, progress);
                       int n = ModelExpand(io, expandedSize);
                       if (symbols) *symbols = n;
                       return io.Finish();
                   });
}

std::vector<uint8_t> Fixture(const std::string& name) { return ReadFileBytes(DataPath("lzh/" + name)); }

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                v.begin() + static_cast<std::ptrdiff_t>(to));
}

// --- fixtures from the reference encoder -------------------------------------------

class LzhFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(LzhFixture, ExpandsExactlyAndLeavesSourceBehindMember) {
    const std::string name = GetParam();
    const std::vector<uint8_t> packed = Fixture(name + ".lzh");
    const std::vector<uint8_t> raw = Fixture(name + ".raw");
    // The next member's bytes follow; none of them may be read.
    const std::vector<uint8_t> source = Concat(packed, Bytes("NEXT MEMBER HEADER"));

    Outcome out = Expand(source, static_cast<int32_t>(packed.size()), static_cast<int32_t>(raw.size()));
    EXPECT_TRUE(out.bytes == raw) << name << ": " << out.bytes.size() << " bytes";
    EXPECT_EQ(static_cast<uint32_t>(out.checksum), ByteSum(raw));
    EXPECT_EQ(out.sourcePos, static_cast<int64_t>(packed.size()));
}

INSTANTIATE_TEST_SUITE_P(ReferenceStreams, LzhFixture, ::testing::Values("ab", "aaaaa", "text", "random"));

TEST(LzhDecoder, FixturesReachTheTreeRebuild) {
    // Exactness across the rebuild (first at the 32455th symbol) rests on a
    // fixture that gets that far; the model counts the symbols.
    const std::vector<uint8_t> packed = Fixture("random.lzh");
    int symbols = 0;
    Outcome model = ModelRun(packed, static_cast<int32_t>(packed.size()), 65536, {}, &symbols);
    EXPECT_GT(symbols, 32454);
    EXPECT_TRUE(model.bytes == Fixture("random.raw"));
}

// --- hand-made streams -----------------------------------------------------------

// 3600 varied literals, then a match of 3 at a position from each group of
// the position prefix code (3 to 8 bits).
const int kGroupPositions[] = {2, 70, 300, 800, 1600, 3500};

std::string GroupsText() {
    std::string s;
    for (int i = 0; i < 3600; ++i) s += static_cast<char>('!' + (i * 37 + i / 11) % 90);
    return s;
}

std::vector<uint8_t> GroupsStream() {
    StreamWriter w;
    w.Literals(GroupsText());
    for (int p : kGroupPositions) w.Match(3, p);
    return w.Finish();
}

std::string GroupsExpected() {
    std::string s = GroupsText();
    for (int p : kGroupPositions)
        for (int k = 0; k < 3; ++k) s += s[s.size() - static_cast<size_t>(p) - 1];
    return s;
}

struct HandCase {
    const char* what;
    std::vector<uint8_t> packed;
    int32_t expandedSize;
    std::string expected;
};

TEST(LzhDecoder, HandMadeStreams) {
    const std::vector<HandCase> cases = {
        {"worked example: two literals", {0xF6, 0xFB, 0x80}, 2, "ab"},
        {"worked example: literal, match of 4 at position 0", {0xF6, 0xC6, 0x80, 0x00}, 5, "aaaaa"},
        {"first match at position 0 reads the pre-filled ring", StreamWriter().Match(10, 0).Finish(), 10,
         std::string(10, ' ')},
        {"first match at position 4035, the far end of the fill", StreamWriter().Match(60, 4035).Finish(), 60,
         std::string(60, ' ')},
        {"overlap: position 0 of length 5 repeats the last byte",
         StreamWriter().Literal('a').Match(5, 0).Finish(), 6, "aaaaaa"},
        {"overlap: position 1 repeats a pair", StreamWriter().Literals("ab").Match(7, 1).Finish(), 9,
         "ababababa"},
        {"overlap: position 6 repeats seven bytes",
         StreamWriter().Literals("0123456").Match(20, 6).Finish(), 27, "012345601234560123456012345"},
        {"overlap: position 7 repeats eight bytes",
         StreamWriter().Literals("01234567").Match(20, 7).Finish(), 28, "0123456701234567012345670123"},
        {"positions from every prefix group", GroupsStream(), 3600 + 6 * 3, GroupsExpected()},
        {"the unwritten ring end reads as 0", StreamWriter().Match(5, 4095).Finish(), 5, std::string(5, '\0')},
        {"match across the ring's end, then a source across it",
         StreamWriter().Literals(std::string(58, 'x')).Match(5, 0).Literal('y').Match(6, 5).Finish(), 70,
         std::string(63, 'x') + "y" + "xxxxxy"},
    };
    for (const HandCase& c : cases) {
        Outcome out = Expand(c.packed, c.expandedSize);
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), c.expected) << c.what;
        EXPECT_EQ(out.sourcePos, static_cast<int64_t>(c.packed.size())) << c.what;
    }
}

// --- the end of the output and of the input --------------------------------------

TEST(LzhDecoder, NothingHappensWithoutBytesToProduce) {
    const std::vector<uint8_t> packed = Fixture("text.lzh");
    for (int32_t expandedSize : {0, -1, INT32_MIN}) {
        Outcome out = Expand(packed, expandedSize, Feed().Reports());
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(out.checksum, 0);
        EXPECT_EQ(out.sourcePos, 0);
        EXPECT_TRUE(out.reports.empty());
    }
}

TEST(LzhDecoder, StopsAtExpandedSizeEvenInsideAMatch) {
    // The end is tested between symbols; a shorter expandedSize than the
    // stream holds cuts the last match at exactly that size.
    const std::vector<uint8_t> packed = Fixture("text.lzh");
    const std::vector<uint8_t> raw = Fixture("text.raw");
    for (size_t size : {size_t{1}, size_t{4037}, size_t{50001}, raw.size() - 1}) {
        Outcome out = Expand(packed, static_cast<int32_t>(size));
        EXPECT_TRUE(out.bytes == Slice(raw, 0, size)) << size;
        EXPECT_EQ(static_cast<uint32_t>(out.checksum), ByteSum(out.bytes));
    }
    // Worked example 2 holds a match of 4 after the literal.
    Outcome out = Expand({0xF6, 0xC6, 0x80, 0x00}, 3);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "aaa");
}

// The bytes of a run that ended early are the start of those of a run that
// was given zeros in place of the missing input.
bool StartsLike(const Outcome& r, const Outcome& padded) {
    return r.bytes.size() <= padded.bytes.size() && std::equal(r.bytes.begin(), r.bytes.end(), padded.bytes.begin()) &&
           (r.ended || r.bytes == padded.bytes);
}

// A cut stream reads on as zero bits for the look-ahead a valid stream may
// need, then the member ends with EPackedDataEnded.
TEST(LzhDecoder, StreamCutShortReadsZeroBitsThenEnds) {
    const std::vector<uint8_t> packed = Fixture("text.lzh");
    const std::vector<uint8_t> raw = Fixture("text.raw");
    const int32_t expandedSize = static_cast<int32_t>(raw.size());
    const std::vector<uint8_t> zeros(raw.size() * 3, 0);  // more than any decoding of them needs
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}, size_t{8193}, packed.size() - 1}) {
        const std::vector<uint8_t> head = Slice(packed, 0, cut);
        Outcome padded = Expand(Concat(head, zeros), expandedSize);
        ASSERT_EQ(padded.bytes.size(), raw.size());
        // Cut at the member's packed size, with other data behind it ...
        Outcome cutShort = Expand(Concat(head, Bytes("other data")), static_cast<int32_t>(cut), expandedSize);
        EXPECT_TRUE(StartsLike(cutShort, padded)) << cut;
        if (cut + 8 < packed.size()) {
            EXPECT_TRUE(cutShort.ended) << cut;
        }
        EXPECT_EQ(cutShort.sourcePos, static_cast<int64_t>(cut)) << cut;
        // ... or a source that ends before the packed size it was given.
        Outcome sourceEnds = Expand(head, static_cast<int32_t>(packed.size()), expandedSize);
        EXPECT_TRUE(StartsLike(sourceEnds, padded)) << cut;
        if (cut + 8 < packed.size()) {
            EXPECT_TRUE(sourceEnds.ended) << cut;
        }
    }
}

// --- the progress handler stopping the input ---------------------------------------

TEST(LzhDecoder, StoppedInputReadsAsZeroBytesUntilTheNextRefill) {
    // text.lzh comes in reads of 8192 bytes. Stopping at the second report
    // makes the read that asked for byte 8192 deliver 0 without taking it;
    // the 8192 bytes of that chunk then count as 0 too, and the third refill
    // delivers real bytes again: the decoder sees 8193 zero bytes in place
    // of the second chunk.
    const std::vector<uint8_t> packed = Fixture("text.lzh");
    const int32_t expandedSize = 102400;
    Outcome stopped = Expand(packed, expandedSize, Feed().StopAt({2}));
    const std::vector<uint8_t> seen =
        Concat(Concat(Slice(packed, 0, 8192), std::vector<uint8_t>(8193, 0)), Slice(packed, 16384, packed.size()));
    Outcome expected = Expand(seen, expandedSize);
    EXPECT_TRUE(stopped.bytes == expected.bytes);
    EXPECT_EQ(stopped.reports, (std::vector<int32_t>{20, 41, 62, 83, 100}));

    // A handler that always stops leaves nothing but zero bits: each chunk
    // read counts as zeros, as if the member held only zeros.
    Outcome always = Expand(packed, expandedSize, Feed().StopAll());
    Outcome zeros = Expand(std::vector<uint8_t>(packed.size(), 0), expandedSize);
    EXPECT_TRUE(always.bytes == zeros.bytes);
    EXPECT_EQ(always.ended, zeros.ended);
    // With no input at all the member ends after the look-ahead.
    Outcome empty = Expand({}, expandedSize);
    EXPECT_TRUE(empty.ended);
    EXPECT_LT(empty.bytes.size(), static_cast<size_t>(expandedSize));
}

TEST(LzhDecoder, FetchesBytesExactlyWhenTheByteReaderDoes) {
    // Reads of one to a few bytes put every fetch through an empty window
    // on show: the source position, the reports and the stops must fall
    // exactly as with the plain byte-at-a-time reader.
    struct Case {
        const char* fixture;
        int32_t expandedSize;
        Feed feed;
    };
    const std::vector<Case> cases = {
        {"ab", 2, Feed().Pieces({1}).Reports()},
        {"aaaaa", 5, Feed().Pieces({1}).Reports()},
        {"text", 102400, Feed().Pieces({1, 3, 2, 7, 1, 1, 5}).Reports()},
        {"text", 102400, Feed().Pieces({1}).StopAt({1, 2, 3, 10, 11, 500, 501, 502, 9000})},
        {"text", 30000, Feed().Pieces({2, 0, 9}).StopAt({4, 6, 8, 100})},
        {"random", 65536, Feed().Pieces({13, 1}).StopAt({2, 3, 4, 5, 77})},
        {"random", 65536, Feed().StopAt({3})},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> packed = Fixture(std::string(c.fixture) + ".lzh");
        // The source holds more than the member, to show any read too many.
        const std::vector<uint8_t> source = Concat(packed, std::vector<uint8_t>(64, 0xA5));
        const int32_t packedSize = static_cast<int32_t>(packed.size());
        Outcome model = ModelRun(source, packedSize, c.expandedSize, c.feed);
        Outcome ours = Expand(source, packedSize, c.expandedSize, c.feed);
        EXPECT_TRUE(ours.bytes == model.bytes) << c.fixture;
        EXPECT_EQ(ours.checksum, model.checksum) << c.fixture;
        EXPECT_EQ(ours.sourcePos, model.sourcePos) << c.fixture;
        EXPECT_EQ(ours.reports, model.reports) << c.fixture;
    }
    // Where decoding ends decides how many bytes the last reads fetched.
    const std::vector<uint8_t> packed = Fixture("text.lzh");
    for (int32_t expandedSize = 1; expandedSize <= 600; ++expandedSize) {
        Outcome model = ModelRun(packed, static_cast<int32_t>(packed.size()), expandedSize, Feed().Pieces({1}));
        Outcome ours = Expand(packed, expandedSize, Feed().Pieces({1}));
        ASSERT_EQ(ours.sourcePos, model.sourcePos) << expandedSize;
    }
}

TEST(LzhDecoder, WriteFailurePassesThrough) {
    // The decoder's tables go with the exception (the sanitizer build checks
    // for leaks).
    class FullStream : public TMemoryStream {
    public:
        int32_t Write(const void*, int32_t) override { return 0; }
    };
    const std::vector<uint8_t> packed = Fixture("text.lzh");
    TMemoryStream source(packed);
    FullStream dest;
    EXPECT_THROW(ExpandCodecStream(dest, source, static_cast<int32_t>(packed.size()), 102400, kMethodLzh, nullptr),
                 EWriteError);
}

// --- damaged streams -------------------------------------------------------------

TEST(LzhDecoder, DamagedStreamsDecodeAsTheModelDoes) {
    // Fixed seed: bit flips, overwritten runs, cuts and splices of the
    // fixtures and of random bytes, with assorted sizes, read sizes and
    // stops. Every one must finish (the sanitizer build checks every access)
    // and agree with the model in every observable.
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const std::vector<std::vector<uint8_t>> bases = {Fixture("text.lzh"), Fixture("random.lzh"),
                                                     Fixture("aaaaa.lzh"), Fixture("ab.lzh")};
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> data;
        const bool big = round % 100 == 0;  // a few long enough for rebuilds
        if (pick(8) == 0) {
            data.resize(pick(big ? 70000 : 3000));
            for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        } else {
            const std::vector<uint8_t>& base = bases[pick(static_cast<uint32_t>(bases.size()))];
            size_t keep = big ? base.size() : std::min<size_t>(base.size(), 1 + pick(4000));
            data.assign(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(keep));
            for (int m = static_cast<int>(pick(6)); m >= 0 && !data.empty(); --m) {
                size_t at = pick(static_cast<uint32_t>(data.size()));
                switch (pick(4)) {
                    case 0: data[at] ^= static_cast<uint8_t>(1u << pick(8)); break;
                    case 1:
                        for (size_t k = at; k < std::min(data.size(), at + 1 + pick(16)); ++k)
                            data[k] = static_cast<uint8_t>(rng());
                        break;
                    case 2: data.resize(at); break;
                    default:
                        if (data.size() < 100000) {
                            const std::vector<uint8_t> head = Slice(data, 0, data.size() - at);
                            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), head.begin(), head.end());
                        }
                }
            }
        }
        int32_t expandedSize = big ? 40000 + static_cast<int32_t>(pick(60000))
                                   : static_cast<int32_t>(pick(9000)) - 5;
        Feed feed;
        if (pick(3) == 0) feed.Pieces({1 + static_cast<int32_t>(pick(40)), static_cast<int32_t>(pick(3))});
        if (pick(4) == 0) feed.StopAt({1 + static_cast<int>(pick(4)), 2 + static_cast<int>(pick(30))});
        const int32_t packedSize = static_cast<int32_t>(data.size()) - static_cast<int32_t>(pick(3));
        Outcome model = ModelRun(data, packedSize, expandedSize, feed);
        Outcome ours = Expand(data, packedSize, expandedSize, feed);
        ASSERT_TRUE(ours == model) << "round " << round << ": " << ours.bytes.size() << " vs "
                                   << model.bytes.size() << " bytes, source at " << ours.sourcePos
                                   << " vs " << model.sourcePos;
        if (!ours.ended) {
            ASSERT_EQ(ours.bytes.size(), static_cast<size_t>(std::max(expandedSize, 0))) << "round " << round;
        }
    }
}

}  // namespace
