// LH5 decoder, driven through ExpandCodecStream with hand-built packed
// streams: a small writer below emits block headers, code-length lists and
// symbols bit by bit, and an independent LZ77 replay of the same tokens gives
// the expected bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/lh5_constants.h"
#include "codecs/methods.h"
#include "tests/support/short_read_stream.h"
#include "platform/stream.h"

namespace {

constexpr uint8_t kMethodLh5 = codec_methods::kLh5;
constexpr int kNC = lh5::NC, kNT = lh5::NT, kNP = lh5::NP;

// ---------------------------------------------------------------------------
// Writing packed streams

class BitWriter {
public:
    void Put(unsigned n, uint32_t value) {
        for (unsigned i = n; i-- > 0;) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
            ++bits_;
        }
    }
    size_t Bits() const { return bits_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// A literal (sym < 256) or a match (sym = length + 253, dist 1..8192).
struct Token {
    int sym;
    int dist;
};
Token Lit(uint8_t b) { return {b, 0}; }
Token Match(int length, int dist) { return {length + 253, dist}; }
Token Char(char c) { return Lit(static_cast<uint8_t>(c)); }

// How one code of a block header is sent: a length list (its size is the
// count sent), or the single-symbol form.
struct CodeList {
    std::vector<uint8_t> lens;
    int single = -1;
};
CodeList Single(int symbol) { return {{}, symbol}; }

// One step of the literal/length list: a pre-tree symbol and the value of its
// run field (for symbols 1 and 2).
struct CLenItem {
    int preSym;
    uint32_t run = 0;
};

struct Block {
    CodeList pre, c, p;
    std::vector<Token> tokens;
    long sizeField = -1;                 // -1: the number of tokens
    std::vector<CLenItem> rawCList;      // when set: sent instead of c.lens (count = c.lens.size())
};

// The codes as the decoder sees them: bit patterns of each decodable symbol.
struct Code {
    std::vector<int> len;  // -1: symbol not decodable
    std::vector<uint32_t> bits;
};

Code MakeCode(const CodeList& list, int alphabet) {
    Code code{std::vector<int>(alphabet, -1), std::vector<uint32_t>(alphabet, 0)};
    if (list.single >= 0) {
        if (list.single < alphabet) code.len[list.single] = 0;
        return code;
    }
    std::vector<int> lens(alphabet, 0);
    for (int i = 0; i < alphabet && i < static_cast<int>(list.lens.size()); ++i) lens[i] = list.lens[i];
    if (std::all_of(lens.begin(), lens.end(), [](int l) { return l == 0; })) {
        code.len[0] = 0;  // a list of only absent symbols decodes as symbol 0
        return code;
    }
    uint32_t next = 0;
    for (int L = 1; L <= 16; ++L) {
        for (int s = 0; s < alphabet; ++s)
            if (lens[s] == L) {
                code.len[s] = L;
                code.bits[s] = next++;
            }
        next <<= 1;
    }
    return code;
}

void PutSymbol(BitWriter& w, const Code& code, int sym) {
    ASSERT_TRUE(sym >= 0 && sym < static_cast<int>(code.len.size()) && code.len[sym] >= 0)
        << "test stream uses symbol " << sym << " that its code cannot send";
    w.Put(static_cast<unsigned>(code.len[sym]), code.bits[sym]);
}

// A pre-tree or position list: 3-bit lengths, 7 and up in unary; for the
// pre-tree a 2-bit count of skipped zero lengths after the third.
void PutPtList(BitWriter& w, const CodeList& list, unsigned nbit, bool special) {
    if (list.single >= 0) {
        w.Put(nbit, 0);
        w.Put(nbit, static_cast<uint32_t>(list.single));
        return;
    }
    const auto& lens = list.lens;
    w.Put(nbit, static_cast<uint32_t>(lens.size()));
    for (size_t i = 0; i < lens.size();) {
        unsigned L = lens[i++];
        if (L < 7) {
            w.Put(3, L);
        } else {
            w.Put(3, 7);
            for (unsigned k = 7; k < L; ++k) w.Put(1, 1);
            w.Put(1, 0);
        }
        if (special && i == 3) {
            uint32_t z = 0;
            while (z < 3 && i + z < lens.size() && lens[i + z] == 0) ++z;
            w.Put(2, z);
            i += z;
        }
    }
}

void PutCList(BitWriter& w, const Block& b, const Code& pre) {
    if (b.c.single >= 0) {
        w.Put(lh5::CBIT, 0);
        w.Put(lh5::CBIT, static_cast<uint32_t>(b.c.single));
        return;
    }
    w.Put(lh5::CBIT, static_cast<uint32_t>(b.c.lens.size()));
    std::vector<CLenItem> items = b.rawCList;
    if (items.empty()) {
        const auto& lens = b.c.lens;
        auto has = [&](int s) { return pre.len[s] >= 0; };
        for (size_t i = 0; i < lens.size();) {
            if (lens[i] != 0) {
                items.push_back({lens[i++] + 2});
                continue;
            }
            size_t r = 0;
            while (i + r < lens.size() && lens[i + r] == 0) ++r;
            if (r >= 20 && has(2)) {
                r = std::min<size_t>(r, 531);
                items.push_back({2, static_cast<uint32_t>(r - 20)});
            } else if (r >= 3 && has(1)) {
                r = std::min<size_t>(r, 18);
                items.push_back({1, static_cast<uint32_t>(r - 3)});
            } else {
                r = 1;
                items.push_back({0});
            }
            i += r;
        }
    }
    for (const CLenItem& item : items) {
        PutSymbol(w, pre, item.preSym);
        if (item.preSym == 1) w.Put(4, item.run);
        if (item.preSym == 2) w.Put(lh5::CBIT, item.run);
    }
}

void PutBlock(BitWriter& w, const Block& b) {
    long size = b.sizeField >= 0 ? b.sizeField : static_cast<long>(b.tokens.size());
    w.Put(16, static_cast<uint32_t>(size));
    PutPtList(w, b.pre, lh5::TBIT, true);
    const Code pre = MakeCode(b.pre, kNT);
    PutCList(w, b, pre);
    PutPtList(w, b.p, lh5::PBIT, false);
    const Code c = MakeCode(b.c, kNC);
    const Code p = MakeCode(b.p, kNP);
    for (const Token& t : b.tokens) {
        PutSymbol(w, c, t.sym);
        if (t.sym < 256) continue;
        const uint32_t pos = static_cast<uint32_t>(t.dist - 1);
        const int j = std::bit_width(pos);
        PutSymbol(w, p, j);
        if (j > 1) w.Put(static_cast<unsigned>(j - 1), pos - (1u << (j - 1)));
    }
}

struct Packed {
    std::vector<uint8_t> bytes;
    size_t bits = 0;  // exactly the bits the decoder consumes
};

Packed Encode(const std::vector<Block>& blocks) {
    BitWriter w;
    for (const Block& b : blocks) PutBlock(w, b);
    return {w.Bytes(), w.Bits()};
}

// A complete code over the given symbols (at least two), lengths differing
// by at most one.
std::vector<uint8_t> FlatLengths(const std::set<int>& used) {
    const int m = static_cast<int>(used.size());
    const int k = std::bit_width(static_cast<unsigned>(m - 1));
    int shorter = (1 << k) - m;
    std::vector<uint8_t> lens(*used.rbegin() + 1, 0);
    for (int s : used) lens[s] = static_cast<uint8_t>(shorter-- > 0 ? k - 1 : k);
    return lens;
}

void AddFiller(std::set<int>& used) {
    for (int s = 0; used.size() < 2; ++s) used.insert(s);
}

// A block whose codes are derived from the tokens it sends.
Block AutoBlock(std::vector<Token> tokens) {
    Block b;
    std::set<int> cUsed, pUsed;
    for (const Token& t : tokens) {
        cUsed.insert(t.sym);
        if (t.sym >= 256) pUsed.insert(std::bit_width(static_cast<unsigned>(t.dist - 1)));
    }
    AddFiller(cUsed);
    b.c.lens = FlatLengths(cUsed);
    if (pUsed.empty()) {
        b.p = Single(0);
    } else {
        AddFiller(pUsed);
        b.p.lens = FlatLengths(pUsed);
    }
    std::set<int> preUsed;
    for (uint8_t L : b.c.lens) preUsed.insert(L == 0 ? 0 : L + 2);
    AddFiller(preUsed);
    b.pre.lens = FlatLengths(preUsed);
    b.tokens = std::move(tokens);
    return b;
}

// The expected bytes: LZ77 over a history that starts as 8192 spaces.
std::vector<uint8_t> Replay(const std::vector<Block>& blocks) {
    std::vector<uint8_t> h(8192, ' ');
    for (const Block& b : blocks)
        for (const Token& t : b.tokens) {
            if (t.sym < 256) {
                h.push_back(static_cast<uint8_t>(t.sym));
                continue;
            }
            for (int k = 0; k < t.sym - 253; ++k) h.push_back(h[h.size() - t.dist]);
        }
    return std::vector<uint8_t>(h.begin() + 8192, h.end());
}

int32_t Sum(const std::vector<uint8_t>& bytes) {
    uint32_t s = 0;
    for (uint8_t b : bytes) s += b;
    return static_cast<int32_t>(s);
}

// ---------------------------------------------------------------------------
// Running the decoder

struct Outcome {
    std::vector<uint8_t> out;
    int32_t checksum = 0;
    int64_t sourcePos = 0;
    int reads = 0;
    int progressCalls = 0;
    bool badTable = false;
    bool ended = false;  // EPackedDataEnded: the input ended well before the member
};

struct RunOptions {
    int32_t chunk = 1 << 30;  // bytes per source read
    int32_t packedSize = -1;  // -1: the whole stream
    size_t trailing = 16;     // junk bytes behind the stream in the source
    int stopAtCall = 0;       // progress call that answers -1 (0: none)
};

Outcome Expand(const std::vector<uint8_t>& packed, int32_t expandedSize, RunOptions opt = {}) {
    std::vector<uint8_t> source = packed;
    source.insert(source.end(), opt.trailing, 0xA5);
    testing_support::TShortReadStream src(source, opt.chunk);
    TMemoryStream dst;
    Outcome r;
    TShowProgressEvent progress = [&](int32_t& pct) {
        if (++r.progressCalls == opt.stopAtCall) pct = -1;
    };
    const int32_t packedSize = opt.packedSize >= 0 ? opt.packedSize : static_cast<int32_t>(packed.size());
    try {
        r.checksum = ExpandCodecStream(dst, src, packedSize, expandedSize, kMethodLh5, progress);
    } catch (const ELZHBadDecodeTable& e) {
        EXPECT_STREQ(e.what(), "Bad decode table in archive!");
        r.badTable = true;
    } catch (const EPackedDataEnded& e) {
        EXPECT_STREQ(e.what(), "Packed data ended before the member was complete");
        r.ended = true;
    }
    r.out = dst.Data();
    r.sourcePos = src.Position();
    r.reads = src.Reads();
    return r;
}

// Bytes the decoder fetches for a stream of `bits` consumed bits: all of them
// plus its 16-bit look-ahead.
int64_t FetchCount(size_t bits) { return static_cast<int64_t>((bits + 16 + 7) / 8); }

std::vector<Token> Text(const std::string& s) {
    std::vector<Token> t;
    for (char c : s) t.push_back(Char(c));
    return t;
}

std::vector<Token> Concat(std::vector<Token> a, const std::vector<Token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A few blocks of mixed literals and matches, a stream of moderate size.
std::vector<Block> MixedBlocks(uint32_t seed, int blocks, int tokensPerBlock) {
    std::mt19937 rng(seed);
    std::vector<Block> out;
    size_t produced = 0;
    for (int b = 0; b < blocks; ++b) {
        std::vector<Token> tokens;
        for (int i = 0; i < tokensPerBlock; ++i) {
            uint32_t r = rng();
            if (produced < 4 || r % 3 != 0) {
                tokens.push_back(Lit(static_cast<uint8_t>('a' + (r >> 8) % 20)));
                ++produced;
            } else {
                int len = 3 + static_cast<int>((r >> 4) % 40);
                if ((r >> 20) % 16 == 0) len = 256;
                int maxDist = static_cast<int>(std::min<size_t>(produced + 200, 8192));
                int dist = 1 + static_cast<int>((r >> 10) % static_cast<uint32_t>(maxDist));
                tokens.push_back(Match(len, dist));
                produced += static_cast<size_t>(len);
            }
        }
        out.push_back(AutoBlock(std::move(tokens)));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Well-formed streams

TEST(Lh5Decoder, LiteralsAndMatchesOfEveryLengthAndPositionClass) {
    std::vector<Token> tokens = Text("abc");
    tokens.push_back(Match(3, 3));      // symbol 256, the shortest match
    tokens.push_back(Match(256, 1));    // symbol 509: the last byte 256 times
    tokens.push_back(Match(10, 300));   // reaches back into the initial spaces
    for (int j = 0; j <= 13; ++j) {     // one distance from each position class
        tokens.push_back(Char('x'));
        int dist = j == 0 ? 1 : (1 << (j - 1)) + 1 + (j > 1 ? 1 : 0);
        tokens.push_back(Match(4 + j, dist));
    }
    tokens = Concat(tokens, Text("0123456789"));
    tokens.push_back(Match(20, 5));     // overlapping copy
    // Pad to well past 8192 bytes, then copy from exactly 8192 back.
    for (int i = 0; i < 40; ++i) tokens.push_back(Match(256, 1 + i * 37 % 500));
    tokens.push_back(Match(100, 8192));
    tokens.push_back(Match(256, 8192));

    const std::vector<Block> blocks{AutoBlock(tokens)};
    const Packed packed = Encode(blocks);
    const std::vector<uint8_t> expected = Replay(blocks);
    ASSERT_GT(expected.size(), 8192u + 356);

    const Outcome r = Expand(packed.bytes, static_cast<int32_t>(expected.size()));
    ASSERT_FALSE(r.badTable);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.checksum, Sum(expected));
    // The member is read to its last byte and not beyond.
    EXPECT_EQ(r.sourcePos, static_cast<int64_t>(packed.bytes.size()));
}

TEST(Lh5Decoder, SixteenBitCodesAndUnaryPreTreeLengths) {
    Block b;
    // Pre-tree: lengths 2..16 for symbols 3..17, 16 for 18, 1 for the single
    // zero: written with the unary extension up to nine 1 bits.
    b.pre.lens = {1, 0, 0};
    for (int L = 2; L <= 16; ++L) b.pre.lens.push_back(static_cast<uint8_t>(L));
    b.pre.lens.push_back(16);
    // Literal/length: 'a'..'o' get lengths 1..15; 'p' and symbol 509 get 16,
    // four levels below the 12-bit table.
    b.c.lens.assign(kNC, 0);
    for (int i = 0; i < 15; ++i) b.c.lens['a' + i] = static_cast<uint8_t>(i + 1);
    b.c.lens['p'] = 16;
    b.c.lens[509] = 16;
    // Positions: lengths 1..12 for 0..11, 13 for 12 and 13 (a complete code of
    // 14 symbols is at most 13 deep).
    for (int j = 0; j < 12; ++j) b.p.lens.push_back(static_cast<uint8_t>(j + 1));
    b.p.lens.push_back(13);
    b.p.lens.push_back(13);
    for (int i = 0; i < 40; ++i) {
        b.tokens.push_back(Char(static_cast<char>('a' + i % 16)));
        if (i % 5 == 4) b.tokens.push_back(Match(256, i % 2 ? 4096 : 2048 + i));
        if (i % 7 == 6) b.tokens.push_back(Match(256, 8192 - i));
        if (i % 3 == 2) b.tokens.push_back(Match(256, 1 + i));
    }
    const std::vector<Block> blocks{b};
    const Packed packed = Encode(blocks);
    const std::vector<uint8_t> expected = Replay(blocks);
    // Whole chunks, and one byte per read (every fetch through the driver).
    for (int32_t chunk : {1 << 30, 1}) {
        SCOPED_TRACE(chunk);
        const Outcome r = Expand(packed.bytes, static_cast<int32_t>(expected.size()), {.chunk = chunk});
        ASSERT_FALSE(r.badTable);
        EXPECT_EQ(r.out, expected);
    }
}

TEST(Lh5Decoder, BlockSizeZeroMeans65536SymbolsAndBlocksFollowEachOther) {
    std::vector<Block> blocks;
    std::vector<Token> big;
    for (int i = 0; i < 65536; ++i) big.push_back(Lit(static_cast<uint8_t>(i * 7 + i / 256)));
    blocks.push_back(AutoBlock(big));
    blocks.back().sizeField = 0;
    blocks.push_back(AutoBlock(Concat(Text("second block"), {Match(50, 8000)})));
    for (Block& b : MixedBlocks(7, 3, 500)) blocks.push_back(b);

    const Packed packed = Encode(blocks);
    const std::vector<uint8_t> expected = Replay(blocks);
    const Outcome r = Expand(packed.bytes, static_cast<int32_t>(expected.size()));
    ASSERT_FALSE(r.badTable);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.sourcePos, static_cast<int64_t>(packed.bytes.size()));
}

TEST(Lh5Decoder, SingleSymbolForms) {
    struct Case {
        const char* name;
        Block block;
        int32_t expandedSize;
        std::vector<uint8_t> expected;
    };
    std::vector<Case> cases;
    {
        // Every symbol is 'x' and takes no bits.
        Block b;
        b.pre = Single(0);
        b.c = Single('x');
        b.p = Single(0);
        b.sizeField = 1000;
        cases.push_back({"literal", b, 1000, std::vector<uint8_t>(1000, 'x')});
    }
    {
        // Every symbol a 256-byte match; position single 0: distance 1 (spaces).
        Block b;
        b.pre = Single(5);
        b.c = Single(509);
        b.p = Single(0);
        b.sizeField = 4;
        cases.push_back({"match distance 1", b, 1024, std::vector<uint8_t>(1024, ' ')});
    }
    {
        // Position single 3: each match reads 2 extra bits as usual.
        Block b = AutoBlock(Concat(Text("abcdefgh"), {Match(3, 5), Match(3, 6), Match(3, 7), Match(3, 8)}));
        b.p = Single(3);
        cases.push_back({"position with extra bits", b, 0, Replay({b})});
    }
    {
        // Pre-tree single 10: every literal/length entry is 8 bits long, so a
        // list of 256 makes literals plain bytes.
        Block b;
        b.pre = Single(10);
        b.c.lens.assign(256, 8);
        b.p = Single(0);
        b.tokens = Text("plain bytes");
        cases.push_back({"pre-tree", b, 0, Replay({b})});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expandedSize == 0) c.expandedSize = static_cast<int32_t>(c.expected.size());
        const Packed packed = Encode({c.block});
        const Outcome r = Expand(packed.bytes, c.expandedSize);
        ASSERT_FALSE(r.badTable);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.sourcePos, static_cast<int64_t>(packed.bytes.size()));
    }
}

// ---------------------------------------------------------------------------
// Input: what is fetched and when

TEST(Lh5Decoder, FetchesExactlyTheLookAheadOfTheConsumedBits) {
    // The member is declared 40 bytes longer than its stream, so nothing but
    // the decoder's own look-ahead bounds the reads.
    const std::vector<std::vector<Block>> streams{
        MixedBlocks(1, 2, 300),
        {AutoBlock(Text("tiny"))},
        MixedBlocks(2, 1, 5000),
    };
    for (size_t s = 0; s < streams.size(); ++s) {
        const Packed packed = Encode(streams[s]);
        const std::vector<uint8_t> expected = Replay(streams[s]);
        std::vector<uint8_t> padded = packed.bytes;
        padded.resize(padded.size() + 40, 0x5A);
        const int64_t fetched = FetchCount(packed.bits);
        for (int32_t chunk : {1, 2, 3, 7, 8, 9, 16, 17, 100, 8192}) {
            SCOPED_TRACE(testing::Message() << "stream " << s << " chunk " << chunk);
            const Outcome r = Expand(padded, static_cast<int32_t>(expected.size()),
                                 {.chunk = chunk, .trailing = 0});
            ASSERT_FALSE(r.badTable);
            EXPECT_EQ(r.out, expected);
            const int64_t reads = (fetched + chunk - 1) / chunk;
            EXPECT_EQ(r.reads, reads);
            EXPECT_EQ(r.sourcePos, std::min<int64_t>(reads * chunk, static_cast<int64_t>(padded.size())));
        }
    }
}

TEST(Lh5Decoder, ZeroAndNegativeExpandedSize) {
    const Packed packed = Encode({AutoBlock(Text("hello"))});
    const Outcome zero = Expand(packed.bytes, 0, {.chunk = 1});
    EXPECT_TRUE(zero.out.empty());
    EXPECT_EQ(zero.reads, 0);
    EXPECT_EQ(zero.progressCalls, 0);

    // Negative: only the first two bytes enter the look-ahead.
    const Outcome negative = Expand(packed.bytes, -5, {.chunk = 1});
    EXPECT_TRUE(negative.out.empty());
    EXPECT_EQ(negative.reads, 2);
    EXPECT_EQ(negative.sourcePos, 2);
    EXPECT_EQ(negative.checksum, 0);
}

// After the input ends, every bit is 0 for the few bytes of look-ahead a
// valid stream may need; a decoder that asks for more ends the member with
// EPackedDataEnded. What it wrote until then is what the same stream with
// zeros behind the cut gives.
void ExpectZeroBitsThenEnd(const Outcome& r, const Outcome& reference) {
    ASSERT_FALSE(r.badTable);
    ASSERT_LE(r.out.size(), reference.out.size());
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), reference.out.begin()));
    if (!r.ended) {
        EXPECT_EQ(r.out.size(), reference.out.size());
    }
}

TEST(Lh5Decoder, TruncatedInputReadsZeroBitsThenEnds) {
    const std::vector<Block> blocks = MixedBlocks(3, 3, 800);
    const Packed packed = Encode(blocks);
    const int32_t expandedSize = static_cast<int32_t>(Replay(blocks).size()) + 70000;
    // Cuts before the first header and after it (a cut inside a header may
    // leave an incomplete list, which is refused like any other).
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, packed.bytes.size() / 6,
                       packed.bytes.size() - 1, packed.bytes.size()}) {
        SCOPED_TRACE(cut);
        // The same stream with everything from the cut on replaced by zeros,
        // long enough that the decoder never runs out.
        std::vector<uint8_t> zeroed(packed.bytes.begin(), packed.bytes.begin() + static_cast<long>(cut));
        zeroed.resize(packed.bytes.size() + 70000, 0);
        const Outcome reference = Expand(zeroed, expandedSize);
        ASSERT_FALSE(reference.badTable);
        ASSERT_EQ(reference.out.size(), static_cast<size_t>(expandedSize));

        for (int32_t chunk : {1, 5, 8192}) {
            SCOPED_TRACE(chunk);
            const Outcome r = Expand(packed.bytes, expandedSize, {.chunk = chunk, .packedSize = static_cast<int32_t>(cut)});
            ExpectZeroBitsThenEnd(r, reference);
            EXPECT_EQ(r.sourcePos, static_cast<int64_t>(cut));
        }
    }
    // A member that declares far more than its input holds ends early.
    const Outcome huge = Expand(packed.bytes, 0x7FFFFFFF);
    EXPECT_TRUE(huge.ended);
    EXPECT_LT(huge.out.size(), Replay(blocks).size() + (1u << 20));
}

TEST(Lh5Decoder, ProgressStopTurnsTheRestIntoZeroBitsAndEndsReading) {
    const std::vector<Block> blocks = MixedBlocks(4, 2, 400);
    const Packed packed = Encode(blocks);
    const int32_t expandedSize = static_cast<int32_t>(Replay(blocks).size());
    const int64_t fetched = FetchCount(packed.bits);
    for (int64_t stopAt : {int64_t{1}, int64_t{2}, int64_t{3}, fetched / 2, fetched - 2}) {
        SCOPED_TRACE(stopAt);
        // With one byte per read, call k of the handler is the read of byte
        // k - 1, which then counts as 0 like every byte after it.
        std::vector<uint8_t> zeroed(packed.bytes.begin(), packed.bytes.begin() + (stopAt - 1));
        zeroed.resize(packed.bytes.size() + 70000, 0);
        const Outcome reference = Expand(zeroed, expandedSize);

        const Outcome r = Expand(packed.bytes, expandedSize, {.chunk = 1, .stopAtCall = static_cast<int>(stopAt)});
        ExpectZeroBitsThenEnd(r, reference);
        EXPECT_EQ(r.reads, stopAt);
        EXPECT_EQ(r.progressCalls, stopAt);
    }
}

// A handler that stops the input leaves the chunk it was shown in the window;
// the decoder must not take it.
TEST(Lh5Decoder, ProgressStopIgnoresTheChunkLeftInTheWindow) {
    const std::vector<Block> blocks = MixedBlocks(6, 1, 12000);
    const Packed packed = Encode(blocks);
    ASSERT_GT(packed.bytes.size(), 8192u + 1000);
    const int32_t expandedSize = static_cast<int32_t>(Replay(blocks).size());
    std::vector<uint8_t> zeroed(packed.bytes.begin(), packed.bytes.begin() + 8192);
    zeroed.resize(packed.bytes.size() + 70000, 0);
    const Outcome reference = Expand(zeroed, expandedSize);

    const Outcome r = Expand(packed.bytes, expandedSize, {.stopAtCall = 2});
    ExpectZeroBitsThenEnd(r, reference);
    EXPECT_EQ(r.reads, 2);
}

TEST(Lh5Decoder, LastMatchRunningPastTheEndStopsAtExpandedSize) {
    const std::vector<Block> blocks{AutoBlock(Concat(Text("abcdefgh"), {Match(256, 8), Match(256, 3)}))};
    const std::vector<uint8_t> all = Replay(blocks);
    const Packed packed = Encode(blocks);
    for (int32_t size : {9, 100, 264, 300, 519}) {
        const Outcome r = Expand(packed.bytes, size);
        EXPECT_EQ(r.out, std::vector<uint8_t>(all.begin(), all.begin() + size)) << size;
    }
}

// ---------------------------------------------------------------------------
// Damaged block headers

CodeList AllPreTreeSymbols() {
    std::set<int> all;
    for (int s = 0; s < kNT; ++s) all.insert(s);
    return {FlatLengths(all)};
}

TEST(Lh5Decoder, RejectsBadCodeLengthLists) {
    // Each case writes a block header up to its damaged list; what follows is
    // never reached.
    const CodeList pre = AllPreTreeSymbols();
    auto putPre = [](BitWriter& w, const CodeList& l) { PutPtList(w, l, lh5::TBIT, true); };
    auto putC = [&](BitWriter& w, const CodeList& c) {
        Block b;
        b.c = c;
        PutCList(w, b, MakeCode(pre, kNT));
    };
    auto putP = [](BitWriter& w, const CodeList& l) { PutPtList(w, l, lh5::PBIT, false); };
    auto badPre = [&](CodeList l) { return [=](BitWriter& w) { putPre(w, l); }; };
    auto badC = [&](CodeList l) {
        return [=](BitWriter& w) {
            putPre(w, pre);
            putC(w, l);
        };
    };
    auto badP = [&](CodeList l) {
        return [=](BitWriter& w) {
            putPre(w, pre);
            putC(w, {{1, 1}});
            putP(w, l);
        };
    };
    std::vector<uint8_t> cOneLength(300, 0);
    cOneLength[299] = 4;
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> header;
    };
    const std::vector<Case> cases{
        {"pre-tree incomplete", badPre({{1, 2}})},
        {"pre-tree over-full", badPre({{1, 1, 1}})},
        {"pre-tree twice the code space", badPre({{1, 1, 1, 1}})},
        {"pre-tree one length", badPre({{0, 0, 0, 0, 0, 1}})},
        {"pre-tree length 17", badPre({{1, 1, 0, 0, 17}})},  // would not enter a 16-slot sum
        {"pre-tree length 20", badPre({{1, 1, 0, 0, 0, 0, 20}})},
        {"pre-tree single 19", badPre(Single(19))},
        {"pre-tree single 31", badPre(Single(31))},
        {"literal/length incomplete", badC({{1, 2, 3}})},
        {"literal/length over-full", badC({{1, 1, 2}})},
        {"literal/length twice the code space", badC({{1, 1, 1, 1}})},
        {"literal/length one length", badC({cOneLength})},
        {"literal/length single 510", badC(Single(510))},
        {"literal/length single 511", badC(Single(511))},
        {"position incomplete", badP({{2, 2, 2}})},
        {"position over-full", badP({{1, 1, 2}})},
        {"position one length", badP({{0, 3}})},
        {"position length 18", badP({{1, 1, 0, 18}})},
        {"position single 14", badP(Single(14))},
        {"position single 15", badP(Single(15))},
    };
    const Block first = AutoBlock(Text("first block"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        PutBlock(w, first);  // the damage is found in the second block
        w.Put(16, 1);
        c.header(w);
        const Outcome r = Expand(w.Bytes(), 100);
        EXPECT_TRUE(r.badTable);
    }
}

TEST(Lh5Decoder, AcceptsOddButSafeLists) {
    struct Case {
        const char* name;
        Block block;
        std::vector<uint8_t> expected;
    };
    std::vector<Case> cases;
    {
        // Literal/length list of only zeros: every symbol is literal 0, no bits.
        Block b;
        b.pre.lens = {1, 1};
        b.c.lens.assign(30, 0);
        b.p = Single(0);
        b.sizeField = 50;
        cases.push_back({"literal/length all absent", b, std::vector<uint8_t>(50, 0)});
    }
    {
        // Position list of only zeros: every distance is 1.
        Block b = AutoBlock(Concat(Text("q"), {Match(10, 1)}));
        b.p.lens.assign(5, 0);
        cases.push_back({"position all absent", b, Replay({b})});
    }
    {
        // Pre-tree of only zeros: its one symbol is 0 (one absent length).
        Block b;
        b.pre.lens.assign(6, 0);
        b.c.lens.assign(40, 0);
        b.p = Single(0);
        b.sizeField = 3;
        cases.push_back({"pre-tree all absent", b, std::vector<uint8_t>(3, 0)});
    }
    {
        // Counts past the alphabet: the extra lengths (even 20) are ignored.
        Block b = AutoBlock(Concat(Text("counts"), {Match(7, 2)}));
        b.pre = AllPreTreeSymbols();
        b.pre.lens.resize(31, 0);
        b.pre.lens[25] = 20;
        b.pre.lens[30] = 3;
        b.p.lens.resize(15, 0);
        b.p.lens[14] = 9;
        b.c.lens.resize(511, 0);
        b.c.lens[510] = 4;
        cases.push_back({"counts above the alphabet", b, Replay({b})});
    }
    {
        // A zero run that overshoots the 511 entries of the list is clamped.
        Block b = AutoBlock(Text("ab"));
        b.pre.lens = FlatLengths({0, 2, 3});
        b.c.lens.assign(511, 0);  // 'a' and 'b' of length 1, sent as below
        b.c.lens['a'] = b.c.lens['b'] = 1;
        b.rawCList = {{0}};
        for (int i = 1; i < 'a'; ++i) b.rawCList.push_back({0});
        b.rawCList.push_back({3});
        b.rawCList.push_back({3});
        b.rawCList.push_back({2, 511});  // 531 zeros from entry 99
        cases.push_back({"zero run past the list", b, Replay({b})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packed packed = Encode({c.block});
        const Outcome r = Expand(packed.bytes, static_cast<int32_t>(c.expected.size()));
        ASSERT_FALSE(r.badTable);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.sourcePos, static_cast<int64_t>(packed.bytes.size()));
    }
}

// Damaged streams of every kind end in the full output or in the decode-table
// error; the sanitizer build catches any stray access on the way.
TEST(Lh5Decoder, MutatedStreamsEndCleanly) {
    const std::vector<Block> blocks = MixedBlocks(5, 3, 600);
    const Packed packed = Encode(blocks);
    const int32_t expandedSize = static_cast<int32_t>(Replay(blocks).size());
    std::mt19937 rng(20240611);
    int ok = 0, bad = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::vector<uint8_t> damaged = packed.bytes;
        const uint32_t kind = rng() % 4;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % damaged.size();
            if (kind == 0) damaged[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            else damaged[at] = static_cast<uint8_t>(rng());
        }
        if (kind == 2) damaged.resize(rng() % damaged.size());
        if (kind == 3) damaged.resize(std::min(damaged.size(), size_t{40} + rng() % 64));
        // Some runs with small reads (each one yields the processor, so not many).
        const int32_t chunk = iteration % 8 == 0 ? 1 + static_cast<int32_t>(rng() % 20) : 8192;
        const int32_t size = iteration % 5 == 0 ? static_cast<int32_t>(rng() % 100000) : expandedSize;
        const Outcome r = Expand(damaged, size, {.chunk = chunk});
        if (r.badTable) {
            ++bad;
        } else if (r.ended) {
            ASSERT_LT(r.out.size(), static_cast<size_t>(size)) << "iteration " << iteration;
        } else {
            ++ok;
            ASSERT_EQ(r.out.size(), static_cast<size_t>(size)) << "iteration " << iteration;
        }
    }
    // Both outcomes occur, so the loop reaches past the block headers.
    EXPECT_GT(ok, 0);
    EXPECT_GT(bad, 0);
}

}  // namespace
