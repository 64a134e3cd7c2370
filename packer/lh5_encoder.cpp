// LH5 packing (method 4): LZ77 over an 8192-byte window, matches of 3 to 256
// bytes, and per block three static canonical Huffman codes: the
// literal/length code (510 symbols), the position code (14 distance classes
// plus plain extra bits), and the pre-tree code (19 symbols) that sends the
// literal/length code lengths.
//
// The input is parsed in units of 4 KiB. For each unit the match finder
// (hash chains over the window) lists, per position, the nearest match of
// each length; the parse is then a shortest path over all literals and all
// those match lengths, priced with the symbol statistics of the block the
// unit will most likely join (and, from level 7 on, parsed again priced by
// that block with the unit's own first parse in it). A unit joins the open
// block while one header for both costs fewer bits than two; otherwise the
// block is written. Higher levels follow the hash chains further; 8 and 9
// keep the whole segment's parse, cut it into blocks anew by the bits each
// block takes (header included), parse each block again priced by its own
// statistics (in one go, so that matches run on across its units), keep the
// new parse where the block takes fewer bits, and repeat; the greedy choice
// of blocks only seeds their parse.
//
// Inputs over 1 MiB are cut into 1 MiB segments that end their last block
// and share nothing but the window contents before them, so they are packed
// on several threads and their bit streams joined.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "codecs/lh5_constants.h"
#include "packer/encoders.h"
#include "packer/lh5_huffman.h"
#include "platform/assert.h"

namespace {

using lh5pack::BuildLimitedLengths;

using namespace lh5;

// Parse unit: small enough that block boundaries, and the prices of the
// parse, follow changes in the data (on binaries 4096 packs several percent
// tighter than 16384; on text it is no worse), large enough that the
// per-unit bookkeeping stays cheap. A unit can never hold more symbols than
// a block may.
constexpr int kUnit = 4096;
static_assert(kUnit <= kMaxBlockSymbols);

// Inputs above this size are cut into segments of it, packed in parallel.
constexpr size_t kSegment = kLh5Segment;
constexpr size_t kMaxThreads = 8;

// Match finder hash tables. The three-byte table is kept far larger than
// the window: a colliding entry loses the nearest three-byte match, and at
// 2^16 entries that cost the tightest level 0.1% on text.
constexpr int kHashBits = 15;
constexpr int kHash3Bits = 18;
constexpr size_t kPrefetchAhead = 4;
constexpr int kDefaultLevel = kLh5DefaultLevel;
constexpr int kMaxLevel = kLh5MaxLevel;

// Costs are in 1/16 bit.
constexpr int kCostScale = 16;

inline int PositionClass(uint32_t p) {  // p = distance - 1
    return p == 0 ? 0 : 32 - __builtin_clz(p);
}

// --- bit output, most significant bit first --------------------------------
class BitWriter {
public:
    explicit BitWriter(size_t expected) { out_.resize(std::max<size_t>(expected, 64)); }

    void Put(uint32_t value, int n) {  // n = 0..16
        ASSERT(n >= 0 && n <= 16 && bits_ < 32);
        acc_ = (acc_ << n) | (value & ((1u << n) - 1));
        bits_ += n;
        if (bits_ >= 32) {
            bits_ -= 32;
            if (pos_ + 4 > out_.size()) out_.resize(out_.size() * 2);
            uint32_t w = static_cast<uint32_t>(acc_ >> bits_);
            out_[pos_] = static_cast<uint8_t>(w >> 24);
            out_[pos_ + 1] = static_cast<uint8_t>(w >> 16);
            out_[pos_ + 2] = static_cast<uint8_t>(w >> 8);
            out_[pos_ + 3] = static_cast<uint8_t>(w);
            pos_ += 4;
        }
    }

    // Pads the last byte with zero bits; no byte follows the one that holds
    // the last code bits.
    uint64_t BitCount() const { return uint64_t{pos_} * 8 + static_cast<uint64_t>(bits_); }

    std::vector<uint8_t> Finish() {
        while (bits_ >= 8) {
            bits_ -= 8;
            Byte(static_cast<uint8_t>(acc_ >> bits_));
        }
        if (bits_ > 0) Byte(static_cast<uint8_t>(acc_ << (8 - bits_)));
        bits_ = 0;
        out_.resize(pos_);
        return std::move(out_);
    }

private:
    void Byte(uint8_t b) {
        if (pos_ + 1 > out_.size()) out_.resize(out_.size() * 2);
        out_[pos_++] = b;
    }

    std::vector<uint8_t> out_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// Canonical codes: shorter codes first, equal lengths in symbol order.
void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
    int count[kMaxCodeLen + 2] = {};
    for (int i = 0; i < n; ++i) count[lengths[i]]++;
    count[0] = 0;
    uint32_t next[kMaxCodeLen + 2] = {};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeLen; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (int i = 0; i < n; ++i)
        if (lengths[i]) codes[i] = static_cast<uint16_t>(next[lengths[i]]++);
    // The lengths leave no code out of its width (their Kraft sum is at most 1).
    for (int len = 1; len <= kMaxCodeLen; ++len) ASSERT(next[len] <= 1u << len);
}

// --- one block's codes ------------------------------------------------------

struct Histogram {
    std::array<uint32_t, NC> c{};
    std::array<uint32_t, NP> p{};
    uint32_t symbols = 0;

    void Add(const Histogram& o) {
        for (int i = 0; i < NC; ++i) c[i] += o.c[i];
        for (int i = 0; i < NP; ++i) p[i] += o.p[i];
        symbols += o.symbols;
    }
};

// The code lengths of a block and the bits its header takes.
struct BlockCodes {
    std::array<uint8_t, NC> cLen{};
    std::array<uint8_t, NP> pLen{};
    std::array<uint8_t, NT> tLen{};
    std::array<uint32_t, NT> tFreq{};
    int cSingle = -1;  // the one symbol of a single-symbol code, else -1
    int pSingle = -1;
    int tSingle = -1;
    int cCount = 0;    // length entries sent (trailing zeros dropped)
    int pCount = 0;
    uint64_t headerBits = 0;
};

// Counts the symbols in use; *only gets the last of them (0 if none).
int UsedSymbols(const uint32_t* freq, int n, int* only) {
    int used = 0;
    *only = 0;
    for (int i = 0; i < n; ++i)
        if (freq[i]) {
            ++used;
            *only = i;
        }
    return used;
}

int TrimmedCount(const uint8_t* lengths, int n) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    return n;
}

// Walks the literal/length list as the pre-tree codes it: zero runs of 1-2
// as symbol 0 each, 3-18 as symbol 1 + 4 bits, 19 as 0 then 1, 20 and more
// as symbol 2 + 9 bits; a length L as symbol L + 2.
template <typename Emit>
void WalkCLengths(const uint8_t* cLen, int count, Emit emit) {
    int i = 0;
    while (i < count) {
        if (cLen[i] != 0) {
            emit(cLen[i] + 2, 0, 0);
            ++i;
            continue;
        }
        int run = 1;
        while (i + run < count && cLen[i + run] == 0) ++run;
        i += run;
        if (run <= 2) {
            for (int k = 0; k < run; ++k) emit(0, 0, 0);
        } else if (run <= 18) {
            emit(1, run - 3, 4);
        } else if (run == 19) {
            emit(0, 0, 0);
            emit(1, 15, 4);
        } else {
            emit(2, run - 20, CBIT);
        }
    }
}

// Bits of a pre-tree or position length list: 3 bits for a length below 7,
// else 7 in 3 bits, then L - 7 one bits and a closing zero.
int PtLenBits(int len) { return len < 7 ? 3 : len - 3; }

uint64_t PtListBits(const uint8_t* lengths, int count, int special) {
    uint64_t bits = 0;
    for (int i = 0; i < count;) {
        bits += PtLenBits(lengths[i]);
        ++i;
        if (i == special) {
            bits += 2;
            while (i < 6 && i < count && lengths[i] == 0) ++i;
        }
    }
    return bits;
}

void PlanCodes(const Histogram& h, BlockCodes& b) {
    b.headerBits = 16;
    int only = 0;
    // literal/length code and the pre-tree that carries its lengths
    if (UsedSymbols(h.c.data(), NC, &only) <= 1) {
        b.cSingle = only;
        b.cLen.fill(0);
        b.headerBits += TBIT + 3 * 3 + 2 + 2 * CBIT;  // see WriteBlock
    } else {
        b.cSingle = -1;
        BuildLimitedLengths(h.c.data(), NC, kMaxCodeLen, b.cLen.data());
        b.cCount = TrimmedCount(b.cLen.data(), NC);
        b.tFreq.fill(0);
        uint64_t extra = 0;
        WalkCLengths(b.cLen.data(), b.cCount, [&](int sym, int, int bits) {
            b.tFreq[sym]++;
            extra += bits;
        });
        if (UsedSymbols(b.tFreq.data(), NT, &only) <= 1) {
            b.tSingle = only;
            b.tLen.fill(0);
            b.headerBits += 2 * TBIT;
        } else {
            b.tSingle = -1;
            BuildLimitedLengths(b.tFreq.data(), NT, kMaxCodeLen, b.tLen.data());
            int tCount = TrimmedCount(b.tLen.data(), NT);
            b.headerBits += TBIT + PtListBits(b.tLen.data(), tCount, kPreTreeSpecial);
            for (int s = 0; s < NT; ++s) extra += uint64_t{b.tFreq[s]} * b.tLen[s];
        }
        b.headerBits += CBIT + extra;
    }
    // position code
    if (UsedSymbols(h.p.data(), NP, &only) <= 1) {
        b.pSingle = only;  // 0 when the block has no match
        b.pLen.fill(0);
        b.headerBits += 2 * PBIT;
    } else {
        b.pSingle = -1;
        BuildLimitedLengths(h.p.data(), NP, kMaxCodeLen, b.pLen.data());
        b.pCount = TrimmedCount(b.pLen.data(), NP);
        b.headerBits += PBIT + PtListBits(b.pLen.data(), b.pCount, -1);
    }
}

// Header plus symbol bits, without the position extra bits (which do not
// depend on how the blocks are cut).
uint64_t BlockBits(const Histogram& h, BlockCodes& b) {
    PlanCodes(h, b);
    uint64_t bits = b.headerBits;
    if (b.cSingle < 0)
        for (int i = 0; i < NC; ++i) bits += uint64_t{h.c[i]} * b.cLen[i];
    if (b.pSingle < 0)
        for (int i = 0; i < NP; ++i) bits += uint64_t{h.p[i]} * b.pLen[i];
    return bits;
}

uint64_t BlockBits(const Histogram& h) {
    BlockCodes b;
    return BlockBits(h, b);
}

void WritePtList(BitWriter& w, const uint8_t* lengths, int count, int nbit, int special) {
    w.Put(count, nbit);
    for (int i = 0; i < count;) {
        int len = lengths[i];
        if (len < 7) {
            w.Put(len, 3);
        } else {
            w.Put(7, 3);
            // len - 7 ones, then a zero
            w.Put(((1u << (len - 7)) - 1) << 1, len - 6);
        }
        ++i;
        if (i == special) {
            int j = i;
            while (j < 6 && j < count && lengths[j] == 0) ++j;
            w.Put(j - i, 2);
            i = j;
        }
    }
}

// A symbol of the parse: a literal (0-255), or a match with the length
// symbol in the low 16 bits and distance - 1 in the high 16 bits.
inline uint32_t MatchSymbol(int length, int distance) {
    return static_cast<uint32_t>(length - kMinMatch + kFirstLengthSymbol) |
           (static_cast<uint32_t>(distance - 1) << 16);
}

// b: the codes PlanCodes made of the symbols' histogram.
void WriteBlock(BitWriter& w, const uint32_t* symbols, size_t count, const BlockCodes& b) {
    w.Put(static_cast<uint32_t>(count), 16);

    if (b.cSingle >= 0) {
        // The pre-tree goes unused here, but some LHA readers reject a block
        // whose pre-tree takes the single-symbol form or has fewer than three
        // lengths when the literal/length code is a single symbol: send a
        // complete three-symbol pre-tree (lengths 1, 2, 2, no zero run).
        w.Put(3, TBIT);
        w.Put(1, 3);
        w.Put(2, 3);
        w.Put(2, 3);
        w.Put(0, 2);
        w.Put(0, CBIT);
        w.Put(b.cSingle, CBIT);
    } else {
        uint16_t tCode[NT] = {};
        if (b.tSingle >= 0) {
            w.Put(0, TBIT);
            w.Put(b.tSingle, TBIT);
        } else {
            WritePtList(w, b.tLen.data(), TrimmedCount(b.tLen.data(), NT), TBIT, kPreTreeSpecial);
            CanonicalCodes(b.tLen.data(), NT, tCode);
        }
        w.Put(b.cCount, CBIT);
        WalkCLengths(b.cLen.data(), b.cCount, [&](int sym, int value, int bits) {
            w.Put(tCode[sym], b.tLen[sym]);  // nothing for a single-symbol pre-tree
            w.Put(value, bits);
        });
    }

    uint16_t pCode[NP] = {};
    if (b.pSingle >= 0) {
        w.Put(0, PBIT);
        w.Put(b.pSingle, PBIT);
    } else {
        WritePtList(w, b.pLen.data(), b.pCount, PBIT, -1);
        CanonicalCodes(b.pLen.data(), NP, pCode);
    }

    uint16_t cCode[NC] = {};
    if (b.cSingle < 0) CanonicalCodes(b.cLen.data(), NC, cCode);
    const uint8_t* cLen = b.cLen.data();
    const uint8_t* pLen = b.pLen.data();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t s = symbols[i];
        uint32_t c = s & 0xFFFF;
        w.Put(cCode[c], cLen[c]);
        if (c >= 256) {
            uint32_t p = s >> 16;
            int cls = PositionClass(p);
            w.Put(pCode[cls], pLen[cls]);
            if (cls > 1) w.Put(p, cls - 1);  // Put keeps the low bits only
        }
    }
}

// --- symbol costs for the parse ----------------------------------------------

struct Costs {
    std::array<uint32_t, 256> literal{};
    std::array<uint32_t, kMaxMatch + 1> length{};  // by match length
    std::array<uint32_t, NP> position{};          // by class, extra bits included
};

// log2(v) in 1/256 bit, in integer arithmetic only, so that the parse, and
// so the stream, is the same on every machine (a floating-point log2 may
// round differently from one library or processor to the next).
constexpr uint32_t Log2Fixed(uint64_t v) {
    ASSERT(v >= 1);
    const int e = 63 - __builtin_clzll(v);
    // the mantissa in [1, 2) with 30 fraction bits
    uint64_t m = e <= 30 ? v << (30 - e) : v >> (e - 30);
    uint32_t frac = 0;
    for (int bit = 7; bit >= 0; --bit) {
        m = (m * m) >> 30;
        if (m >= (uint64_t{1} << 31)) {
            m >>= 1;
            frac |= 1u << bit;
        }
    }
    return static_cast<uint32_t>(e) * 256 + frac;
}

// Log2Fixed of small values, the common case, from a table made by the
// compiler.
constexpr auto kLog2Table = [] {
    std::array<uint32_t, 4096> t{};
    for (uint32_t i = 1; i < t.size(); ++i) t[i] = Log2Fixed(i);
    return t;
}();

inline uint32_t Log2Of(uint64_t v) { return v < kLog2Table.size() ? kLog2Table[v] : Log2Fixed(v); }

// Estimated cost of each symbol from counts: -log2 of its share, with a
// floor share (unseenQuarters / 4 of a count) for unseen symbols so that the
// parse may still pick them.
void CostsFromCounts(const uint32_t* freq, int n, uint32_t* cost, uint32_t unseenQuarters) {
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += freq[i];
    const uint32_t logTotal = Log2Of(4 * total + uint64_t{unseenQuarters} * static_cast<uint64_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint32_t logShare = Log2Of(4 * uint64_t{freq[i]} + unseenQuarters);
        const uint32_t bits = logTotal > logShare ? logTotal - logShare : 0;  // in 1/256 bit
        cost[i] = std::max<uint32_t>(kCostScale, (bits * kCostScale + 128) / 256);
    }
}

void CostsFromHistogram(const Histogram& h, Costs& k) {
    uint32_t c[NC];
    CostsFromCounts(h.c.data(), NC, c, 1);
    for (int i = 0; i < 256; ++i) k.literal[i] = c[i];
    for (int len = kMinMatch; len <= kMaxMatch; ++len) k.length[len] = c[kFirstLengthSymbol + len - kMinMatch];
    uint32_t p[NP];
    CostsFromCounts(h.p.data(), NP, p, 1);
    for (int i = 0; i < NP; ++i) k.position[i] = p[i] + (i > 1 ? (i - 1) * kCostScale : 0);
}

// A first guess for the start of the input: literals by their frequency in
// the unit, lengths and distances by a rough model of typical data.
void InitialCosts(const uint8_t* data, size_t n, Costs& k) {
    uint32_t f[256] = {};
    for (size_t i = 0; i < n; ++i) f[data[i]]++;
    CostsFromCounts(f, 256, k.literal.data(), 2);
    for (auto& c : k.literal) c += kCostScale;  // literals share the code with lengths
    for (int len = kMinMatch; len <= kMaxMatch; ++len)
        k.length[len] = 3 * kCostScale + (Log2Of(static_cast<uint64_t>(len - 1)) * kCostScale + 128) / 256;
    for (int i = 0; i < NP; ++i) k.position[i] = (3 + (i > 1 ? i - 1 : 0)) * kCostScale;
}

// --- the encoder ----------------------------------------------------------------

// How hard a level works: the match finder's reach and how often each unit
// is parsed.
struct Settings {
    int maxChain;    // chain entries looked at per position
    int goodLength;  // after a match this long, look a quarter as far
    int niceLength;  // a match this long is taken without looking further
    int passes;      // parses per unit, each priced by the one before
    int blockPasses; // per round of cutting: parses of each block again,
                     // priced by the block
    int splitRounds; // rounds of cutting the segment into blocks anew and
                     // parsing each block again, priced by itself
};

Settings SettingsFor(int level) {
    static constexpr Settings kLevels[] = {
        {4, 4, 16, 1, 0, 0},        // 1
        {8, 8, 24, 1, 0, 0},        // 2
        {12, 8, 32, 1, 0, 0},       // 3
        {16, 8, 32, 1, 0, 0},       // 4
        {16, 16, 48, 1, 0, 0},      // 5, the default
        {64, 32, 96, 1, 0, 0},      // 6
        {256, 64, 256, 2, 0, 0},    // 7
        {512, 128, 256, 3, 1, 1},   // 8
        {1024, 256, 256, 3, 2, 2},  // 9
    };
    if (level <= 0) level = kDefaultLevel;
    return kLevels[std::min(level, kMaxLevel) - 1];
}

// The match finder's tables and the parse's arrays, kept from one piece to
// the next: setting them up costs more than packing a small file. Positions
// in the tables are counted from base, which moves past every piece packed,
// so entries of earlier pieces fall below the window and need no clearing.
struct Scratch {
    std::vector<int32_t> head = std::vector<int32_t>(size_t{1} << kHashBits, -1);
    std::vector<int32_t> prev = std::vector<int32_t>(kDicSize, -1);
    std::vector<int32_t> head3 = std::vector<int32_t>(size_t{1} << kHash3Bits, -1);
    int64_t base = 0;
    std::vector<uint32_t> candStart = std::vector<uint32_t>(kUnit + 1);
    std::vector<uint32_t> cands = std::vector<uint32_t>(size_t{kUnit} * 8);
    std::vector<uint32_t> price = std::vector<uint32_t>(kUnit + 1);
    std::vector<uint16_t> fromLen = std::vector<uint16_t>(kUnit + 1);
    std::vector<uint16_t> fromDist = std::vector<uint16_t>(kUnit + 1);
    std::vector<uint32_t> unitSymbols;
    std::vector<uint32_t> blockSymbols;
    // When a segment is cut anew, its match lists: those of position
    // begin + i are segCands[segCandStart[i] .. segCandStart[i + 1]]. Kept
    // here so that their room, tens of MB, is not taken anew per segment.
    std::vector<uint32_t> segCandStart;
    std::vector<uint32_t> segCands;

    // Makes the parse's arrays long enough for a range of n positions.
    void Reserve(size_t n) {
        if (price.size() < n + 1) {
            price.resize(n + 1);
            fromLen.resize(n + 1);
            fromDist.resize(n + 1);
        }
    }

    // Makes room for positions [origin, origin + span) counted from base.
    void Claim(size_t span) {
        if (base + static_cast<int64_t>(span) >= std::numeric_limits<int32_t>::max()) {
            std::fill(head.begin(), head.end(), -1);
            std::fill(prev.begin(), prev.end(), -1);
            std::fill(head3.begin(), head3.end(), -1);
            base = 0;
        }
    }
};

struct Piece {
    std::vector<uint8_t> bytes;  // the last one padded with zero bits
    uint64_t bits = 0;
};

class Lh5Packer {
public:
    // Packs data[begin, end) as a run of whole blocks; matches may reach
    // back before begin.
    Lh5Packer(Scratch& scratch, const Settings& settings, const uint8_t* data, size_t size, size_t begin,
              size_t end)
        : s_(scratch), set_(settings), data_(data), size_(size), begin_(begin), end_(end),
          origin_(begin > static_cast<size_t>(kDicSize) ? begin - kDicSize : 0),
          writer_((end - begin) / 2 + 64) {
        s_.Claim(end_ - origin_);
        base_ = s_.base;
    }

    Piece Run() {
        // the window before begin is history the decoder already holds
        for (size_t i = origin_; i < begin_ && i + 4 <= size_; ++i) Insert(i, Load4(data_ + i));
        Costs costs;
        bool haveCosts = false;
        for (size_t pos = begin_; pos < end_;) {
            size_t end = std::min(end_, pos + kUnit);
            FindMatches(pos, end);
            if (set_.splitRounds > 0) KeepMatches(pos, end);
            if (!haveCosts) {
                // a rough first pass gives the real pass its prices
                InitialCosts(data_ + pos, end - pos, costs);
                Parse(pos, end, costs);
                CostsFromHistogram(unitHist_, costs);
                haveCosts = true;
            }
            Parse(pos, end, costs);
            for (int pass = 1; pass < set_.passes; ++pass) {
                // price the unit as the block it most likely joins would
                Histogram h = unitHist_;
                if (!s_.blockSymbols.empty()) h.Add(blockHist_);
                CostsFromHistogram(h, costs);
                Parse(pos, end, costs);
            }
            AddUnitToBlock();
            pos = end;
            // the next unit most likely joins this block: price it so
            if (pos < end_) CostsFromHistogram(blockHist_, costs);
        }
        FlushBlock();
        if (set_.splitRounds > 0) SplitAndWrite();
        s_.base += static_cast<int64_t>(end_ - origin_);
        Piece out;
        out.bits = writer_.BitCount();
        out.bytes = writer_.Finish();
        return out;
    }

private:
    // Chains link positions whose next four bytes hash alike; a separate
    // table keeps the latest position of each three-byte prefix, since a
    // match of exactly three bytes pays only when it is near.
    static uint32_t Load4(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static uint16_t Load2(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static uint32_t Hash4(uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }
    static uint32_t Hash3(uint32_t v) { return ((v << 8) * 2654435761u) >> (32 - kHash3Bits); }

    // A position of data as the tables hold it, and back.
    int32_t Key(size_t i) const { return static_cast<int32_t>(base_ + static_cast<int64_t>(i - origin_)); }
    size_t At(int32_t key) const { return origin_ + static_cast<size_t>(key - base_); }

    void Insert(size_t i, uint32_t v) {
        const int32_t key = Key(i);
        s_.head3[Hash3(v)] = key;
        const uint32_t h4 = Hash4(v);
        s_.prev[static_cast<uint32_t>(key) & (kDicSize - 1)] = s_.head[h4];
        s_.head[h4] = key;
    }

    // A match offered to the parse: length in bits 0-8, distance - 1 in
    // bits 9-21, its distance class from bit 22 on.
    static uint32_t Candidate(int length, size_t distance) {
        ASSERT(length >= kMinMatch && length <= kMaxMatch && distance >= 1 && distance <= kDicSize);
        uint32_t p = static_cast<uint32_t>(distance - 1);
        return static_cast<uint32_t>(length) | (p << 9) |
               (static_cast<uint32_t>(PositionClass(p)) << 22);
    }

    static int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
        int len = 0;
        while (len + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) return len + (__builtin_ctzll(x ^ y) >> 3);
            len += 8;
        }
        while (len < limit && a[len] == b[len]) ++len;
        return len;
    }

    // Collects, for every position of the unit, the matches that are longer
    // than every nearer one (each the nearest for its length), and enters
    // every position into the hash chains.
    void FindMatches(size_t start, size_t end) {
        const uint8_t* const data = data_;
        int32_t* const head = s_.head.data();
        int32_t* const head3 = s_.head3.data();
        int32_t* const prev = s_.prev.data();
        uint32_t* const candStart = s_.candStart.data();
        const int niceLength = set_.niceLength;
        size_t used = 0;  // entries of cands filled
        size_t skipUntil = start;
        int lastBest = 0;
        // Where the segment is parsed a block at a time, matches may run on
        // past the unit, never past the segment.
        const size_t reach = set_.splitRounds > 0 ? end_ : end;
        for (size_t i = start; i < end; ++i) {
            candStart[i - start] = static_cast<uint32_t>(used);
            // each match found is longer than the one before it
            if (s_.cands.size() < used + kMaxMatch) s_.cands.resize(2 * s_.cands.size() + kMaxMatch);
            uint32_t* const first = s_.cands.data() + used;
            uint32_t* out = first;
            if (i + 4 > size_) {
                // too near the end for the hashes; a last match of three
                // bytes still counts
                if (i + kMinMatch <= size_ && i >= skipUntil) used += FindTailMatch(i, end, out);
                continue;
            }
            // the table entries a few positions on, fetched while this one
            // is worked on
            if (i + kPrefetchAhead + 4 <= size_) {
                const uint32_t ahead = Load4(data + i + kPrefetchAhead);
                __builtin_prefetch(head + Hash4(ahead));
                __builtin_prefetch(head3 + Hash3(ahead));
            }
            uint32_t v = Load4(data + i);
            uint32_t h3 = Hash3(v);
            uint32_t h4 = Hash4(v);
            int limit = static_cast<int>(std::min<size_t>(kMaxMatch, reach - i));
            const int32_t key = Key(i);
            if (i >= skipUntil && limit >= kMinMatch) {
                int best = kMinMatch - 1;
                const uint8_t* here = data + i;
                const int32_t lowest = Key(i > origin_ + kDicSize ? i - kDicSize : origin_);
                int32_t near3 = head3[h3];
                if (near3 >= lowest) {  // an empty or stale entry lies below lowest
                    const uint8_t* there = data + At(near3);
                    if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
                        best = MatchLength(there, here, limit);
                        *out++ = Candidate(best, static_cast<size_t>(key - near3));
                    }
                }
                // Inside a long match the next positions mostly repeat it:
                // a shallow look suffices there.
                int steps = lastBest >= set_.goodLength ? std::max(1, set_.maxChain / 4) : set_.maxChain;
                int32_t cur = head[h4];
                if (best < limit && best < niceLength) {
                    for (; cur >= lowest && steps > 0; --steps) {
                        const uint8_t* there = data + At(cur);
                        // a longer match agrees on the bytes around best
                        // too: two looked at in one go
                        if (Load2(there + best - 1) == Load2(here + best - 1)) {
                            int len = MatchLength(there, here, limit);
                            if (len > best) {
                                best = len;
                                *out++ = Candidate(len, static_cast<size_t>(key - cur));
                                if (len >= niceLength || len == limit) break;
                            }
                        }
                        cur = prev[static_cast<uint32_t>(cur) & (kDicSize - 1)];
                    }
                }
                if (best >= niceLength) skipUntil = i + best;
                lastBest = best;
                used += static_cast<size_t>(out - first);
            }
            head3[h3] = key;
            prev[static_cast<uint32_t>(key) & (kDicSize - 1)] = head[h4];
            head[h4] = key;
        }
        candStart[end - start] = static_cast<uint32_t>(used);
    }

    // The last three bytes of the input: a plain look back for a match.
    int FindTailMatch(size_t i, size_t end, uint32_t* out) {
        if (end - i < static_cast<size_t>(kMinMatch)) return 0;
        size_t lowest = i > origin_ + kDicSize ? i - kDicSize : origin_;
        for (size_t cur = i; cur-- > lowest;) {
            if (std::memcmp(data_ + cur, data_ + i, kMinMatch) == 0) {
                *out = Candidate(kMinMatch, i - cur);
                return 1;
            }
        }
        return 0;
    }

    // Cheapest symbol sequence for the unit under the given costs.
    void Parse(size_t start, size_t end, const Costs& k) {
        Parse(start, end, k, s_.candStart.data(), s_.cands.data());
    }

    void Parse(size_t start, size_t end, const Costs& k, const uint32_t* candStart, const uint32_t* cands) {
        const int n = static_cast<int>(end - start);
        const uint8_t* d = data_ + start;
        constexpr uint32_t kInf = std::numeric_limits<uint32_t>::max();
        uint32_t* price = s_.price.data();
        uint16_t* fromLen = s_.fromLen.data();
        uint16_t* fromDist = s_.fromDist.data();
        const int niceLength = set_.niceLength;
        price[0] = 0;
        std::fill(price + 1, price + n + 1, kInf);
        for (int j = 0; j < n; ++j) {
            uint32_t base = price[j];
            uint32_t lit = base + k.literal[d[j]];
            if (lit < price[j + 1]) {
                price[j + 1] = lit;
                fromLen[j + 1] = 1;
            }
            int len = kMinMatch;
            for (uint32_t c = candStart[j]; c < candStart[j + 1]; ++c) {
                uint32_t cand = cands[c];
                // a range may end before the unit whose matches it uses
                int maxLen = std::min(static_cast<int>(cand & 0x1FF), n - j);
                uint16_t dist = static_cast<uint16_t>(((cand >> 9) & 0x1FFF) + 1);
                uint32_t withPos = base + k.position[cand >> 22];
                // a match of the nice length or longer is taken whole, as
                // the match finder skips the positions inside it
                if (maxLen >= niceLength) len = maxLen;
                for (; len <= maxLen; ++len) {
                    uint32_t cost = withPos + k.length[len];
                    if (cost < price[j + len]) {
                        price[j + len] = cost;
                        fromLen[j + len] = static_cast<uint16_t>(len);
                        fromDist[j + len] = dist;
                    }
                }
            }
        }
        // walk back from the end, then emit in order
        std::vector<uint32_t>& symbols = s_.unitSymbols;
        symbols.clear();
        for (int j = n; j > 0;) {
            int len = fromLen[j];
            if (len == 1) {
                symbols.push_back(d[j - 1]);
                j -= 1;
            } else {
                symbols.push_back(MatchSymbol(len, fromDist[j]));
                j -= len;
            }
        }
        std::reverse(symbols.begin(), symbols.end());
        unitHist_ = Histogram{};
        for (uint32_t s : symbols) {
            uint32_t c = s & 0xFFFF;
            unitHist_.c[c]++;
            if (c >= 256) unitHist_.p[PositionClass(s >> 16)]++;
        }
        unitHist_.symbols = static_cast<uint32_t>(symbols.size());
    }

    // Appends the unit to the open block when one header for both is
    // cheaper than two; otherwise writes the block and starts a new one.
    void AddUnitToBlock() {
        haveUnitCodes_ = false;
        if (s_.blockSymbols.empty()) {
            StartBlockWithUnit();
            return;
        }
        if (blockHist_.symbols + unitHist_.symbols <= kMaxBlockSymbols) {
            Histogram merged = blockHist_;
            merged.Add(unitHist_);
            uint64_t mergedBits = BlockBits(merged, mergedCodes_);
            unitBits_ = BlockBits(unitHist_, unitCodes_);
            haveUnitCodes_ = true;
            if (mergedBits <= blockBits_ + unitBits_) {
                blockHist_ = merged;
                blockBits_ = mergedBits;
                std::swap(blockCodes_, mergedCodes_);
                s_.blockSymbols.insert(s_.blockSymbols.end(), s_.unitSymbols.begin(), s_.unitSymbols.end());
                return;
            }
        }
        // the block goes without this unit
        FlushBlock();
        StartBlockWithUnit();
    }

    void StartBlockWithUnit() {
        blockHist_ = unitHist_;
        // the unit's codes, when planned just before for the same histogram
        if (haveUnitCodes_) {
            blockBits_ = unitBits_;
            std::swap(blockCodes_, unitCodes_);
        } else {
            blockBits_ = BlockBits(blockHist_, blockCodes_);
        }
        haveUnitCodes_ = false;
        s_.blockSymbols = s_.unitSymbols;
    }

    void FlushBlock() {
        if (s_.blockSymbols.empty()) return;
        if (set_.splitRounds > 0) {
            // the segment's blocks are cut anew once it is parsed whole
            segment_.insert(segment_.end(), s_.blockSymbols.begin(), s_.blockSymbols.end());
        } else {
            WriteBlock(writer_, s_.blockSymbols.data(), s_.blockSymbols.size(), blockCodes_);
        }
        s_.blockSymbols.clear();
    }

    // Appends the unit's match lists (FindMatches') to the segment's, for
    // parsing its blocks again once they are cut.
    void KeepMatches(size_t start, size_t end) {
        if (start == begin_) {  // a segment starts afresh, also after one that failed
            s_.segCandStart.assign(1, 0);
            s_.segCands.clear();
        }
        const uint32_t offset = static_cast<uint32_t>(s_.segCands.size());
        for (size_t i = start; i < end; ++i) s_.segCandStart.push_back(s_.candStart[i - start + 1] + offset);
        s_.segCands.insert(s_.segCands.end(), s_.cands.begin(), s_.cands.begin() + s_.candStart[end - start]);
    }

    // --- cutting a whole segment into blocks -----------------------------------
    //
    // The greedy choice above decides for each unit whether it joins the open
    // block, never looking back. From level 8 on the segment is parsed whole
    // first; then, for some rounds, it is cut anew into blocks where that
    // takes fewer bits (each piece cut in two at its best place while that
    // pays, at chunk boundaries), and each block is parsed again priced by
    // its own statistics. A last cut fits the blocks to the final parse.

    static constexpr size_t kChunk = 256;     // input bytes per place a block may start
    static constexpr size_t kCutProbes = 16;  // places first looked at when cutting a part

    static int SymbolLength(uint32_t s) {
        const uint32_t c = s & 0xFFFF;
        return c < 256 ? 1 : static_cast<int>(c) - kFirstLengthSymbol + kMinMatch;
    }

    static void AddSymbol(Histogram& h, uint32_t s) {
        const uint32_t c = s & 0xFFFF;
        h.c[c]++;
        if (c >= 256) h.p[PositionClass(s >> 16)]++;
        h.symbols++;
    }

    static void Subtract(Histogram& h, const Histogram& o) {
        for (int i = 0; i < NC; ++i) h.c[i] -= o.c[i];
        for (int i = 0; i < NP; ++i) h.p[i] -= o.p[i];
        h.symbols -= o.symbols;
    }

    struct Chunk {
        size_t firstSymbol;  // index in segment_ of the first symbol that starts in it
        size_t start;        // input position of that symbol
        Histogram h;
    };

    struct Block {
        size_t firstChunk, endChunk;
    };

    // The symbols of segment_ grouped by the chunk in which they start; a
    // chunk in which none starts (inside a long match) is left out.
    std::vector<Chunk> MakeChunks() const {
        std::vector<Chunk> chunks;
        size_t pos = begin_;
        for (size_t i = 0; i < segment_.size(); ++i) {
            const uint32_t sym = segment_[i];
            if (chunks.empty() || (pos - begin_) / kChunk != (chunks.back().start - begin_) / kChunk) {
                chunks.push_back(Chunk{i, pos, Histogram{}});
            }
            AddSymbol(chunks.back().h, sym);
            pos += static_cast<size_t>(SymbolLength(sym));
        }
        return chunks;
    }

    // Cuts the chunks in two at the place that takes the fewest bits, and
    // each part again, while a cut saves bits or a part holds more symbols
    // than a block may. (A list of parts to look at, not recursion: the
    // parts may be cut off one chunk at a time.)
    std::vector<Block> CutSegment(const std::vector<Chunk>& chunks) const {
        std::vector<Block> blocks;
        if (chunks.empty()) return blocks;
        // prefix[k]: the symbols of chunks [0, k)
        std::vector<Histogram> prefix(chunks.size() + 1);
        for (size_t k = 0; k < chunks.size(); ++k) {
            prefix[k + 1] = prefix[k];
            prefix[k + 1].Add(chunks[k].h);
        }
        auto range = [&](size_t lo, size_t hi) {
            Histogram h = prefix[hi];
            Subtract(h, prefix[lo]);
            return h;
        };
        std::vector<std::pair<size_t, size_t>> todo(1, {0, chunks.size()});
        while (!todo.empty()) {
            // Plain names, not a structured binding: the lambdas below capture them.
            const size_t lo = todo.back().first, hi = todo.back().second;
            todo.pop_back();
            if (hi - lo >= 2) {
                const Histogram whole = range(lo, hi);
                uint64_t bestBits = std::numeric_limits<uint64_t>::max();
                size_t best = lo;
                auto probe = [&](size_t k) {
                    const uint64_t bits = BlockBits(range(lo, k)) + BlockBits(range(k, hi));
                    if (bits < bestBits || (bits == bestBits && k < best)) {
                        bestBits = bits;
                        best = k;
                    }
                };
                // Every stride-th place, then halving steps around the best
                // so far: the bits change smoothly from one place to the
                // next, and each place costs three codes built.
                const size_t stride = std::max<size_t>(1, (hi - lo) / kCutProbes);
                for (size_t k = lo + 1; k < hi; k += stride) probe(k);
                for (size_t step = stride / 2; step >= 1; step /= 2) {
                    const size_t around = best;
                    if (around >= lo + 1 + step) probe(around - step);
                    if (around + step < hi) probe(around + step);
                }
                const bool pays = bestBits < BlockBits(whole);
                if (!pays && whole.symbols > static_cast<uint32_t>(kMaxBlockSymbols)) {
                    // Too many symbols for one block, and no cut pays (data
                    // alike throughout): as full a block as may be, not a
                    // sliver cut off at the cheapest place again and again.
                    best = lo + 1;
                    while (best + 1 < hi &&
                           prefix[best + 1].symbols - prefix[lo].symbols <= static_cast<uint32_t>(kMaxBlockSymbols))
                        ++best;
                }
                if (pays || whole.symbols > static_cast<uint32_t>(kMaxBlockSymbols)) {
                    todo.emplace_back(best, hi);  // looked at second
                    todo.emplace_back(lo, best);  // first: blocks come out in order
                    continue;
                }
            }
            blocks.push_back(Block{lo, hi});
        }
        return blocks;
    }

    // Parses input [from, to) of the segment again with the given prices,
    // in one go (matches run on across units); the result goes to symbols
    // and h.
    void ParseRange(size_t from, size_t to, const Costs& costs, std::vector<uint32_t>& symbols, Histogram& h) {
        s_.Reserve(to - from);
        Parse(from, to, costs, s_.segCandStart.data() + (from - begin_), s_.segCands.data());
        symbols.insert(symbols.end(), s_.unitSymbols.begin(), s_.unitSymbols.end());
        h.Add(unitHist_);
    }

    // What a block of chunks covers: input [start, end), the symbols
    // [firstSymbol, endSymbol) of segment_, and their histogram.
    struct BlockSpan {
        size_t start, end;
        size_t firstSymbol, endSymbol;
        Histogram h;
    };

    BlockSpan SpanOf(const Block& b, const std::vector<Chunk>& chunks) const {
        const bool last = b.endChunk >= chunks.size();
        BlockSpan span{chunks[b.firstChunk].start, last ? end_ : chunks[b.endChunk].start,
                       chunks[b.firstChunk].firstSymbol, last ? segment_.size() : chunks[b.endChunk].firstSymbol,
                       Histogram{}};
        for (size_t c = b.firstChunk; c < b.endChunk; ++c) span.h.Add(chunks[c].h);
        return span;
    }

    void SplitAndWrite() {
        std::vector<Chunk> chunks = MakeChunks();
        std::vector<Block> blocks = CutSegment(chunks);
        for (int round = 0; round < set_.splitRounds; ++round) {
            std::vector<uint32_t> next;
            next.reserve(segment_.size());
            for (const Block& b : blocks) {
                const BlockSpan span = SpanOf(b, chunks);
                Histogram h = span.h;
                std::vector<uint32_t> kept(segment_.begin() + static_cast<std::ptrdiff_t>(span.firstSymbol),
                                           segment_.begin() + static_cast<std::ptrdiff_t>(span.endSymbol));
                for (int pass = 0; pass < std::max(1, set_.blockPasses); ++pass) {
                    Costs costs;
                    CostsFromHistogram(h, costs);
                    std::vector<uint32_t> symbols;
                    Histogram parsed;
                    ParseRange(span.start, span.end, costs, symbols, parsed);
                    if (parsed.symbols > static_cast<uint32_t>(kMaxBlockSymbols) || TotalBits(parsed) >= TotalBits(h))
                        break;
                    kept.swap(symbols);
                    h = parsed;
                }
                next.insert(next.end(), kept.begin(), kept.end());
            }
            segment_.swap(next);
            chunks = MakeChunks();
            blocks = CutSegment(chunks);
        }
        for (const Block& b : blocks) {
            const BlockSpan span = SpanOf(b, chunks);
            BlockCodes codes;
            PlanCodes(span.h, codes);
            WriteBlock(writer_, segment_.data() + span.firstSymbol, span.endSymbol - span.firstSymbol, codes);
        }
        segment_.clear();
    }

    static uint64_t TotalBits(const Histogram& h) {
        uint64_t bits = BlockBits(h);
        for (int i = 2; i < NP; ++i) bits += uint64_t{h.p[i]} * static_cast<uint64_t>(i - 1);
        return bits;
    }

    std::vector<uint32_t> segment_;  // the segment's symbols, when it is cut anew

    Scratch& s_;
    const Settings set_;
    const uint8_t* data_;
    size_t size_;
    size_t begin_;
    size_t end_;
    size_t origin_;  // the first position the tables may hold
    int64_t base_;   // the key of origin_
    BitWriter writer_;

    Histogram unitHist_;
    Histogram blockHist_;
    uint64_t blockBits_ = 0;
    // The open block's codes, kept from the cost estimate for the writing;
    // and the last unit's and the merge's, planned on the way.
    BlockCodes blockCodes_;
    BlockCodes unitCodes_;
    BlockCodes mergedCodes_;
    uint64_t unitBits_ = 0;
    bool haveUnitCodes_ = false;  // unitCodes_ are those of unitHist_
};

}  // namespace

// Appends a stream of the given bit length behind the bits already in out.
void AppendBits(std::vector<uint8_t>& out, uint64_t& outBits, const std::vector<uint8_t>& bytes,
                uint64_t bits) {
    const unsigned shift = static_cast<unsigned>(outBits % 8);
    if (shift == 0) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        for (uint8_t b : bytes) {
            out.back() = static_cast<uint8_t>(out.back() | (b >> shift));
            out.push_back(static_cast<uint8_t>(b << (8 - shift)));
        }
    }
    outBits += bits;
    out.resize(static_cast<size_t>((outBits + 7) / 8));
}

// The work areas: one per thread, made when first needed and kept until the
// encoder goes.
struct TLh5Encoder::TWork {
    Settings settings;
    size_t threads;
    std::vector<std::unique_ptr<Scratch>> scratch;
    std::vector<uint8_t> streamBuffer;

    Scratch& ScratchOf(size_t thread) {
        if (!scratch[thread]) scratch[thread] = std::make_unique<Scratch>();
        return *scratch[thread];
    }

    // Packs data[begin, end) in segments of kSegment bytes, side by side on
    // up to `threads` threads. Each segment ends its last block and shares
    // nothing but the window contents before it, so the stream is the same
    // whatever the number of threads.
    std::vector<Piece> PackSegments(const uint8_t* data, size_t size, size_t begin, size_t end) {
        const size_t segments = (end - begin + kSegment - 1) / kSegment;
        std::vector<Piece> pieces(segments);
        if (segments == 1) {
            // no helper threads to set up: most inputs are small files
            pieces[0] = Lh5Packer(ScratchOf(0), settings, data, size, begin, end).Run();
            return pieces;
        }
        std::vector<std::exception_ptr> errors(segments);
        std::atomic<size_t> next{0};
        auto work = [&](size_t thread) {
            for (size_t k; (k = next.fetch_add(1)) < segments;) {
                try {
                    const size_t from = begin + k * kSegment;
                    pieces[k] = Lh5Packer(ScratchOf(thread), settings, data, size, from,
                                          std::min(end, from + kSegment))
                                    .Run();
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            }
        };
        const size_t wanted = std::min(segments, threads);
        for (size_t t = 0; t < wanted; ++t) ScratchOf(t);  // made here: a failure is this thread's
        std::vector<std::thread> helpers;
        helpers.reserve(wanted);  // so that only thread creation can fail below
        for (size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back(work, t);
            } catch (const std::system_error&) {
                break;  // no more threads: the ones there (at least this one) do it all
            }
        }
        work(0);
        for (std::thread& t : helpers) t.join();
        for (const auto& e : errors)
            if (e) std::rethrow_exception(e);
        return pieces;
    }
};

static_assert(kLh5History == static_cast<size_t>(kDicSize));

TLh5Encoder::TLh5Encoder(int level) : work_(std::make_unique<TWork>()) {
    work_->settings = SettingsFor(level);
    static const size_t kThreads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
    work_->threads = kThreads;
    work_->scratch.resize(kThreads);
}

TLh5Encoder::~TLh5Encoder() = default;

std::vector<uint8_t> TLh5Encoder::Pack(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    if (data == nullptr) throw std::invalid_argument("PackLh5: no input buffer");
    if (size > 0x7FFFFFFF) throw std::length_error("PackLh5: input larger than 2147483647 bytes");
    std::vector<Piece> pieces = work_->PackSegments(data, size, 0, size);
    if (pieces.size() == 1) return std::move(pieces[0].bytes);
    size_t total = 0;
    for (const auto& p : pieces) total += p.bytes.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    uint64_t bits = 0;
    for (auto& p : pieces) {
        AppendBits(out, bits, p.bytes, p.bits);
        p.bytes = {};
    }
    return out;
}

void TLh5Encoder::PackStream(const PackReader& read, const PackWriter& write) {
    const size_t batch = work_->threads * kSegment;
    constexpr size_t kLookahead = 4;  // the match finder hashes four bytes ahead
    // [history | batch of segments | lookahead]
    std::vector<uint8_t>& buffer = work_->streamBuffer;
    buffer.resize(kLh5History + batch + kLookahead);
    auto fill = [&](size_t from) {
        while (from < buffer.size()) {
            size_t n = read(buffer.data() + from, buffer.size() - from);
            if (n == 0) break;
            from += n;
        }
        return from;
    };
    // Pieces padded to whole bytes, joined bit by bit: only whole bytes
    // leave, the last partial one waits for the next piece.
    std::vector<uint8_t> out;
    uint64_t outBits = 0;
    size_t history = 0;
    size_t filled = fill(0);
    for (;;) {
        const bool atEnd = filled < history + batch + kLookahead;
        const size_t dataEnd = atEnd ? filled : history + batch;
        if (dataEnd == history) break;
        for (Piece& p : work_->PackSegments(buffer.data(), filled, history, dataEnd)) {
            AppendBits(out, outBits, p.bytes, p.bits);
            const size_t whole = static_cast<size_t>(outBits / 8);
            write(out.data(), whole);
            out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(whole));
            outBits %= 8;
        }
        if (atEnd) break;
        // Keep the window the next segments may reach back into, and the
        // bytes read ahead.
        const size_t keepFrom = dataEnd - kLh5History;
        std::memmove(buffer.data(), buffer.data() + keepFrom, filled - keepFrom);
        history = kLh5History;
        filled = fill(filled - keepFrom);
    }
    if (outBits > 0) write(out.data(), 1);
}

std::vector<uint8_t> PackLh5(const uint8_t* data, size_t size, int level) {
    return TLh5Encoder(level).Pack(data, size);
}
