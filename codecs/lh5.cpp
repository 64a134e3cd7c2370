// LH5 decoder: LZ77 over an 8192-byte window. Every block starts with a
// 16-bit symbol count and three canonical Huffman code-length lists: a small
// pre-tree code, the literal/length code (sent through the pre-tree) and the
// position code. There is no end marker; the member's expanded size says when
// to stop.
//
// Input. The packed stream is read MSB-first through a 64-bit bit buffer.
//  - bitBuf_ holds the next unconsumed bits, the first in bit 63, and
//    bitCount_ of them are valid. The bits below the valid ones are either 0
//    or the true leading bits of the unread window bytes at io_.readPos, so a
//    refill may OR the next bytes in at bitCount_ without masking.
//  - The format's reference reader keeps a 16-bit look-ahead and fetches a
//    byte only when consuming bits would leave it fewer than 16. Bytes still
//    in the driver's window may be taken at any time (no side effects), but
//    the driver's slow path (RefillInput: reads the source, reports progress,
//    yields) is entered only at that very moment, so the source is read
//    exactly as far, and progress is reported exactly as often, as the
//    reference reader would. Outside the fast loop, bitCount_ >= 16 after
//    every step.
//  - Once a refill comes back with InputEnded set, every further byte is 0;
//    the driver is not called again and the window is not read (a progress
//    handler that stops the input leaves a fresh chunk there). Each such
//    byte is counted with the driver, which ends a member that asks for
//    more than a valid stream's look-ahead.
//
// Output. Bytes are produced into a linear buffer: 8192 bytes of history
// (spaces at the start of a member), an output block, and a margin that takes
// the tail of a match running past the block end plus the overshoot of
// word-wide copies. A full block goes to the driver in one call and the
// history slides down with one memcpy, so match copies need no wrap masks.
// The member ends after exactly expandedSize bytes; the tail of a damaged
// stream's last match beyond it is dropped.
//
// Damaged input. Every code that reaches a lookup table is complete (the
// code space is summed in 32 bits and must be filled exactly) or is one of
// the two no-bit forms (single symbol, or a list of only absent symbols, which
// decodes as symbol 0). So each table entry read is written, every symbol is
// inside its alphabet, every distance is 1..8192 and every match length
// 3..256: no read or write leaves the tables, and every symbol yields at
// least one byte, so the decoder always ends.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

#include "codecs/decoders.h"
#include "codecs/lh5_constants.h"
#include "platform/assert.h"

namespace {

using namespace lh5;
constexpr unsigned kNoSpecial = ~0u;
// A length symbol's match length is the symbol minus this.
constexpr uint32_t kLengthBias = kFirstLengthSymbol - kMinMatch;
constexpr unsigned kCTableBits = 12;
constexpr unsigned kPtTableBits = 8;

// Lookup tables. A code of up to tableBits bits is decided by one load from
// the main table, indexed by the next tableBits bits; a longer one (at most
// 16 bits) by a second load from a second-level table that its main entry
// links to, indexed by the next 16 - tableBits bits. An entry either decodes
// or links. Every decoding entry holds in its low 6 bits the number of bits
// to consume, so that the fast loop shifts the bit buffer by the entry
// itself. Each table has its own entry format (32 bits):
//  - literal/length, a literal: bits 8-15 the literal; bits 29-31 clear;
//  - literal/length, a match: bit 31 set; bits 16-24 the match length;
//  - literal/length, a match whose position code follows within the main
//    table's index bits: bits 31 and 29 set; bits 16-24 the match length;
//    bits 6-9 the position symbol; bits 10-13 the literal/length code's
//    own length; bits 0-5 the bits of both codes and of the position's
//    extra bits, so that the whole match takes one lookup;
//  - pre-tree: symbol << 16 | code length;
//  - position: bits 6-9 the position symbol j; bits 0-5 the code length
//    plus the j - 1 extra bits (none for j = 0);
//  - a link: kLink | start of its second-level table (literal/length),
//    start << 16 | kPtLink (pre-tree), kPosLink | start << 10 (position).
constexpr uint32_t kMatchFlag = 1u << 31;
constexpr uint32_t kWholeMatch = 1u << 29;
constexpr uint32_t kLink = 3u << 30;
constexpr uint32_t kPtLink = 0x8000;
constexpr uint32_t kPosLink = 1u << 31;

inline unsigned BitsOf(uint32_t e) { return e & 63; }

// Position j: distance base << 16 | mask of the j - 1 extra bits (distance
// 1 for j = 0, 2^(j-1) + 1 plus the extra bits for j > 0).
constexpr uint32_t ExtraBitsOf(uint32_t j) { return j == 0 ? 0 : j - 1; }
constexpr std::array<uint32_t, 16> MakePositionInfo() {
    std::array<uint32_t, 16> info{};
    for (uint32_t j = 0; j < 16; ++j) {
        const uint32_t base = j == 0 || j >= NP ? 1 : (1u << (j - 1)) + 1;
        const uint32_t mask = j >= NP ? 0 : (1u << ExtraBitsOf(j)) - 1;
        info[j] = base << 16 | mask;
    }
    return info;
}
constexpr std::array<uint32_t, 16> kPositionInfo = MakePositionInfo();
// The distance that position j with the value v of its code and extra bits
// (the extra bits being the low ones) stands for.
inline uint32_t Distance(uint32_t j, uint32_t v) {
    const uint32_t info = kPositionInfo[j & 15];
    return (info >> 16) + (v & info & 0xffff);
}

struct LiteralLengthEntry {
    using Type = uint32_t;
    static Type Decoded(uint32_t symbol, uint32_t length) {
        if (symbol < kFirstLengthSymbol) return symbol << 8 | length;
        return kMatchFlag | (symbol - kLengthBias) << 16 | length;
    }
    // A match entry joined with the position entry p that follows it.
    static Type WholeMatch(Type match, uint32_t p) {
        const uint32_t codeBits = BitsOf(match);
        return (match & ~63u) | kWholeMatch | codeBits << 10 | (p & (15u << 6)) | (codeBits + BitsOf(p));
    }
    static bool IsLink(Type e) { return (e & kLink) == kLink; }
    static Type Link(size_t start) { return kLink | static_cast<Type>(start); }
    static size_t LinkStart(Type e) { return e & ~kLink; }
    static bool IsLiteral(Type e) { return (e & kMatchFlag) == 0; }
    static bool IsWholeMatch(Type e) { return (e & kWholeMatch) != 0; }
    // A match whose position code takes a lookup of its own (one test, so
    // that literals and whole matches share one way through the fast loop).
    static bool NeedsPosition(Type e) { return (e & (kMatchFlag | kWholeMatch)) == kMatchFlag; }
    static uint8_t Literal(Type e) { return static_cast<uint8_t>(e >> 8); }
    static uint32_t MatchLength(Type e) { return (e >> 16) & 0x1ff; }
    static uint32_t PositionSymbol(Type e) { return (e >> 6) & 15; }
    // The bits of the literal/length code alone.
    static unsigned CodeBits(Type e) { return IsWholeMatch(e) ? (e >> 10) & 15 : BitsOf(e); }
};
struct PreTreeEntry {
    using Type = uint32_t;
    static Type Decoded(uint32_t symbol, uint32_t length) { return symbol << 16 | length; }
    static bool IsLink(Type e) { return (e & kPtLink) != 0; }
    static Type Link(size_t start) { return static_cast<Type>(start << 16 | kPtLink); }
    static size_t LinkStart(Type e) { return e >> 16; }
    static uint32_t Symbol(Type e) { return e >> 16; }
};
struct PositionEntry {
    using Type = uint32_t;
    static Type Decoded(uint32_t j, uint32_t length) { return j << 6 | (length + ExtraBitsOf(j)); }
    static bool IsLink(Type e) { return (e & kPosLink) != 0; }
    static Type Link(size_t start) { return kPosLink | static_cast<Type>(start << 10); }
    static size_t LinkStart(Type e) { return (e & ~kPosLink) >> 10; }
    static uint32_t Symbol(Type e) { return (e >> 6) & 15; }
    static unsigned ExtraBits(Type e) { return ExtraBitsOf(Symbol(e)); }
    static unsigned CodeBits(Type e) { return BitsOf(e) - ExtraBits(e); }
};

// Main table plus room for the second-level tables. In a complete code the
// codes longer than tableBits fill whole main-table prefixes, at least two
// codes per prefix, so at most nchar / 2 prefixes need a second level.
constexpr size_t TableCapacity(unsigned tableBits, uint32_t nchar) {
    return (size_t{1} << tableBits) + (nchar / 2) * (size_t{1} << (kMaxCodeLen - tableBits));
}
constexpr size_t kCTableSize = TableCapacity(kCTableBits, NC);
constexpr size_t kPtTableSize = TableCapacity(kPtTableBits, NT);  // serves NT and NP
static_assert(NT > NP);
static_assert(kCTableSize < (1u << 30), "a link must fit beside its flag");
static_assert(kPtTableSize < (1u << 12), "a link must fit in its field");
static_assert(kMaxCodeLen < 32 && kMaxMatch < 512, "the fields of a literal/length entry");

// The count of a pre-tree or position list is at most 31; the special zero
// run can put index 3 at 6; so at most 31 lengths are stored.
constexpr size_t kPtLenSize = 32;

// Window bytes the fast loop needs to start: its first refill moves on by
// at most 7 bytes and leaves the 8 bytes that the first round's refill loads.
constexpr std::ptrdiff_t kFastInput = 15;

// Output buffer layout.
constexpr size_t kHistory = kDicSize;
constexpr size_t kBlock = 8192;
constexpr size_t kMargin = 512;  // >= 255 (match tail) + 15 (copy overshoot)
static_assert(kMargin >= kMaxMatch - 1 + 15);
static_assert(kBlock >= kHistory, "the history slide copies between disjoint ranges");

// Allocated once per member and released with it on every path. Each table
// is its own allocation, so that the sanitizer build sees any stray access.
struct Lh5Tables {
    std::unique_ptr<LiteralLengthEntry::Type[]> cTable;
    std::unique_ptr<uint32_t[]> ptTable;  // the pre-tree while the literal/length list is read, then positions
    std::unique_ptr<uint8_t[]> cLen;      // NC + 1: a count of 511 stores one length past the alphabet
    std::unique_ptr<uint8_t[]> ptLen;
    std::unique_ptr<uint8_t[]> window;    // history, output block, margin
};

Lh5Tables Lh5AllocTables() {
    return {std::make_unique_for_overwrite<LiteralLengthEntry::Type[]>(kCTableSize),
            std::make_unique_for_overwrite<uint32_t[]>(kPtTableSize),
            std::make_unique_for_overwrite<uint8_t[]>(NC + 1),
            std::make_unique_for_overwrite<uint8_t[]>(kPtLenSize),
            std::make_unique_for_overwrite<uint8_t[]>(kHistory + kBlock + kMargin)};
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The entry for the code at the top of bits (16 of them must be the true
// next bits of the stream; they need not all be counted as loaded).
template <class Format, unsigned tableBits>
inline typename Format::Type LookUp(const typename Format::Type* table, uint64_t bits) {
    typename Format::Type e = table[bits >> (64 - tableBits)];
    if (Format::IsLink(e))
        e = table[Format::LinkStart(e) + ((bits << tableBits) >> (64 - (kMaxCodeLen - tableBits)))];
    return e;
}

// Copies a match of len bytes from dist back, overlapping allowed. May write
// up to 15 bytes past the end (into bytes not produced yet). dist <= the
// bytes before out in the buffer; len >= 1.
inline uint8_t* CopyMatch(uint8_t* out, uint32_t dist, uint32_t len) {
    ASSERT(dist >= 1 && dist <= kDicSize && len >= 1 && len <= kMaxMatch);
    const uint8_t* src = out - dist;
    uint8_t* const end = out + len;
    if (dist >= 16) {
        // each 16-byte load reads only bytes written before it
        do {
            std::memcpy(out, src, 16);
            out += 16;
            src += 16;
        } while (out < end);
    } else if (dist >= 8) {
        do {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < end);
    } else if (dist == 1) {
        const uint64_t v = 0x0101010101010101ull * *src;
        do {
            std::memcpy(out, &v, 8);
            out += 8;
        } while (out < end);
    } else {
        do {
            *out++ = *src++;
        } while (out < end);
    }
    return end;
}

// The number of codes of each length in a list, once the list has passed the
// checks of a table build.
struct CodeCounts {
    uint32_t count[kMaxCodeLen + 1];
    bool empty;  // only absent symbols
};

// Accepts a complete code (its Kraft sum is exactly 1), and a list of only
// absent symbols. Rejects with ELZHBadDecodeTable a length over 16, and any
// other list: an over-full one (codes overlap) or an incomplete one (some
// inputs would decode to nothing). A single used symbol is not complete
// either; the format sends that case in its own no-bit form instead.
CodeCounts CheckCode(uint32_t nchar, const uint8_t* lengths) {
    CodeCounts c{};
    for (uint32_t ch = 0; ch < nchar; ++ch) {
        if (lengths[ch] > kMaxCodeLen) throw ELZHBadDecodeTable();
        ++c.count[lengths[ch]];
    }
    // Summed in 32 bits: an over-full list must not wrap to a "complete" 0.
    uint32_t space = 0;
    for (unsigned L = 1; L <= kMaxCodeLen; ++L) space += c.count[L] << (kMaxCodeLen - L);
    c.empty = space == 0;
    if (!c.empty && space != 1u << kMaxCodeLen) throw ELZHBadDecodeTable();
    return c;
}

class Lh5Decoder {
public:
    explicit Lh5Decoder(CodecState& io) : io_(io), t_(Lh5AllocTables()), ended_(io.InputEnded) {}

    void Expand(int32_t expandedSize);

private:
    // --- bit input (outside the fast loop) ---------------------------------
    void TakeByte();
    void Lh5FillBuf(unsigned n);
    uint32_t Lh5GetBits(unsigned n);
    uint32_t Peek16() const { return static_cast<uint32_t>(bitBuf_ >> 48); }

    // --- block header ----------------------------------------------------
    void ReadBlockHeader();
    void Lh5ReadPtLen(uint32_t nn, unsigned nbit, unsigned special);
    void Lh5ReadCLen();
    void BuildCTable();
    template <class Format>
    void Lh5MakeTable(uint32_t nchar, const uint8_t* lengths, unsigned tableBits,
                      typename Format::Type* table, size_t capacity);
    void FillMatch(uint32_t first, uint32_t n, LiteralLengthEntry::Type match);

    // --- symbols -----------------------------------------------------------
    uint32_t Lh5DecodeC();
    uint32_t Lh5DecodeP();
    uint8_t* DecodeOne(uint8_t* out);
    uint8_t* DecodeFast(uint8_t* out, const uint8_t* stop);
    bool FastInputReady() const { return !ended_ && io_.windowEnd - io_.readPos >= kFastInput; }

    CodecState& io_;
    Lh5Tables t_;
    uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    bool ended_;
    uint32_t blockLeft_ = 0;  // symbols left in the current block; 0: a header comes next
    uint32_t cSingle_ = 0;    // the literal/length symbol of a single-symbol list
    bool cIsSingle_ = false;
    alignas(16) uint8_t sink_[16];  // takes the fast loop's copy when a literal has none
};

// Appends the next packed byte at bitCount_ (which is <= 56).
void Lh5Decoder::TakeByte() {
    ASSERT(bitCount_ <= 56);
    if (!ended_) {
        uint8_t b;
        if (io_.readPos < io_.windowEnd) {
            b = *io_.readPos++;
        } else {
            b = io_.RefillInput();
            if (io_.InputEnded) ended_ = true;
        }
        if (!ended_) bitBuf_ |= uint64_t{b} << (56 - bitCount_);
    } else {
        io_.NoteReadPastEnd();
    }
    // After the end the bits below bitCount_ are 0: the window was empty
    // when the last refill was asked for, so nothing of it was loaded.
    bitCount_ += 8;
}

// Consumes n bits (n <= 17) and restores the 16-bit look-ahead.
void Lh5Decoder::Lh5FillBuf(unsigned n) {
    ASSERT(n <= 17);
    while (bitCount_ < n) TakeByte();  // only a 17-bit step reaches past the look-ahead
    bitBuf_ <<= n;
    bitCount_ -= n;
    while (bitCount_ < 16) TakeByte();
    ASSERT(bitCount_ >= 16 && bitCount_ <= 64);
}

uint32_t Lh5Decoder::Lh5GetBits(unsigned n) {
    uint32_t v = n == 0 ? 0 : static_cast<uint32_t>(bitBuf_ >> (64 - n));
    Lh5FillBuf(n);
    return v;
}

void Lh5Decoder::ReadBlockHeader() {
    uint32_t size = Lh5GetBits(16);
    blockLeft_ = size == 0 ? 65536 : size;  // a 16-bit counter decremented before use
    Lh5ReadPtLen(NT, TBIT, kPreTreeSpecial);
    Lh5ReadCLen();
    Lh5ReadPtLen(NP, PBIT, kNoSpecial);
    BuildCTable();  // after the position table: its matches take their positions along
}

void Lh5Decoder::Lh5ReadPtLen(uint32_t nn, unsigned nbit, unsigned special) {
    const bool positions = nn == NP;
    uint32_t n = Lh5GetBits(nbit);
    if (n == 0) {
        uint32_t c = Lh5GetBits(nbit);
        if (c >= nn) throw ELZHBadDecodeTable();
        const uint32_t entry = positions ? PositionEntry::Decoded(c, 0) : PreTreeEntry::Decoded(c, 0);
        std::fill_n(t_.ptTable.get(), size_t{1} << kPtTableBits, entry);
        return;
    }
    uint8_t* const len = t_.ptLen.get();
    ASSERT(n < kPtLenSize && nn <= kPtLenSize);
    uint32_t i = 0;
    while (i < n) {
        uint32_t v = Peek16();
        uint32_t c = v >> 13;
        if (c == 7) c += std::countl_one(static_cast<uint16_t>(v << 3));  // unary, at most 13 more
        ASSERT(c <= kMaxCodeLen + 4);
        Lh5FillBuf(c < 7 ? 3 : c - 3);
        ASSERT(i < kPtLenSize);
        len[i++] = static_cast<uint8_t>(c);
        if (i == special) {
            uint32_t z = Lh5GetBits(2);
            while (z-- > 0) len[i++] = 0;
        }
    }
    for (; i < nn; ++i) len[i] = 0;
    if (positions)
        Lh5MakeTable<PositionEntry>(nn, len, kPtTableBits, t_.ptTable.get(), kPtTableSize);
    else
        Lh5MakeTable<PreTreeEntry>(nn, len, kPtTableBits, t_.ptTable.get(), kPtTableSize);
}

// Reads the literal/length list and checks it as the table build would; the
// table itself is built once the position code is known (BuildCTable).
void Lh5Decoder::Lh5ReadCLen() {
    uint32_t n = Lh5GetBits(CBIT);
    cIsSingle_ = n == 0;
    if (n == 0) {
        uint32_t c = Lh5GetBits(CBIT);
        if (c >= NC) throw ELZHBadDecodeTable();
        cSingle_ = c;
        return;
    }
    uint8_t* const len = t_.cLen.get();
    constexpr uint32_t kCap = NC + 1;
    uint32_t i = 0;
    while (i < n) {  // n <= 511, so a single length always fits
        uint32_t e = LookUp<PreTreeEntry, kPtTableBits>(t_.ptTable.get(), bitBuf_);
        Lh5FillBuf(BitsOf(e));
        uint32_t c = PreTreeEntry::Symbol(e);
        if (c > 2) {
            ASSERT(i < kCap);
            len[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        uint32_t run = c == 0 ? 1 : c == 1 ? Lh5GetBits(4) + 3 : Lh5GetBits(CBIT) + 20;
        std::fill(len + std::min(i, kCap), len + std::min(i + run, kCap), uint8_t{0});
        i += run;
    }
    for (; i < NC; ++i) len[i] = 0;
    CheckCode(NC, len);
}

void Lh5Decoder::BuildCTable() {
    if (cIsSingle_)
        std::fill_n(t_.cTable.get(), size_t{1} << kCTableBits, LiteralLengthEntry::Decoded(cSingle_, 0));
    else
        Lh5MakeTable<LiteralLengthEntry>(NC, t_.cLen.get(), kCTableBits, t_.cTable.get(), kCTableSize);
}

// Writes the main-table entries [first, first + n) of a match code: where
// the position code that follows lies within the index bits too, the entry
// carries the whole match.
void Lh5Decoder::FillMatch(uint32_t first, uint32_t n, LiteralLengthEntry::Type match) {
    using E = LiteralLengthEntry;
    using P = PositionEntry;
    constexpr uint32_t kMask = (1u << kCTableBits) - 1;
    const unsigned used = BitsOf(match);
    const unsigned room = kCTableBits - used;
    E::Type* const table = t_.cTable.get();
    const P::Type* const positions = t_.ptTable.get();
    for (uint32_t i = first; i < first + n; ++i) {
        // the index bits after the match code, as the start of a position code
        const P::Type p = positions[((i << used) & kMask) >> (kCTableBits - kPtTableBits)];
        table[i] = !P::IsLink(p) && P::CodeBits(p) <= room ? E::WholeMatch(match, p) : match;
    }
}

// Builds the lookup table of one canonical code.
//
// Inputs: lengths[0..nchar) are the code lengths of the symbols 0..nchar-1
// (0: the symbol is absent), nchar <= NC; tableBits is the main table's index
// width (kCTableBits or kPtTableBits); table has room for capacity entries,
// capacity >= 2^tableBits.
//
// Result: entries [0, 2^tableBits) form the main table, indexed by the next
// tableBits bits of input; codes longer than tableBits go through links to
// second-level tables of 2^(16 - tableBits) entries each, placed behind the
// main table (see TableCapacity for the room a complete code can take).
// Every entry a lookup can reach is written.
//
// Accepts what CheckCode accepts; a list of only absent symbols fills the
// main table with symbol 0 of length 0. The literal/length table's match
// entries take their positions along where they can (FillMatch), so it is
// built after the position table.
template <class Format>
void Lh5Decoder::Lh5MakeTable(uint32_t nchar, const uint8_t* lengths, unsigned tableBits,
                              typename Format::Type* table, size_t capacity) {
    const CodeCounts counts = CheckCode(nchar, lengths);
    const uint32_t* const count = counts.count;
    const size_t mainSize = size_t{1} << tableBits;
    ASSERT(nchar <= NC && tableBits < kMaxCodeLen && capacity >= mainSize);
    if (counts.empty) {
        // Only absent symbols: nothing can be coded, so decode symbol 0 with
        // no bits (a block may send such a list for a code it never uses).
        std::fill_n(table, mainSize, Format::Decoded(0, 0));
        return;
    }

    // Symbols in canonical order: by length, then by symbol.
    uint32_t offset[kMaxCodeLen + 2];
    offset[1] = 0;
    for (unsigned L = 1; L <= kMaxCodeLen; ++L) offset[L + 1] = offset[L] + count[L];
    uint16_t sorted[NC];
    for (uint32_t ch = 0; ch < nchar; ++ch)
        if (lengths[ch] != 0) sorted[offset[lengths[ch]]++] = static_cast<uint16_t>(ch);

    // Hand out the codes in increasing order, left-aligned in 16 bits. The
    // code is complete, so every entry of the main table and of each
    // second-level table is written exactly once.
    const unsigned subBits = kMaxCodeLen - tableBits;
    const uint32_t subMask = (1u << subBits) - 1;
    uint32_t code = 0;
    uint32_t i = 0;
    size_t subNext = mainSize;
    size_t subBase = 0;
    uint32_t prefix = ~0u;
    for (unsigned L = 1; L <= kMaxCodeLen; ++L) {
        for (uint32_t k = 0; k < count[L]; ++k, code += 1u << (kMaxCodeLen - L)) {
            uint32_t ch = sorted[i++];
            const typename Format::Type entry = Format::Decoded(ch, L);
            if (L <= tableBits) {
                const uint32_t first = code >> subBits;
                const uint32_t n = 1u << (tableBits - L);
                if constexpr (std::is_same_v<Format, LiteralLengthEntry>) {
                    if (!Format::IsLiteral(entry)) {
                        FillMatch(first, n, entry);
                        continue;
                    }
                }
                std::fill_n(table + first, n, entry);
                continue;
            }
            if ((code >> subBits) != prefix) {
                prefix = code >> subBits;
                if (subNext + subMask + 1 > capacity) throw ELZHBadDecodeTable();  // not for a complete code
                table[prefix] = Format::Link(subNext);
                subBase = subNext;
                subNext += subMask + 1;
            }
            ASSERT(subBase + (code & subMask) + (size_t{1} << (kMaxCodeLen - L)) <= subNext);
            std::fill_n(table + subBase + (code & subMask), size_t{1} << (kMaxCodeLen - L), entry);
        }
    }
    // Complete: the codes handed out fill the code space exactly.
    ASSERT(code == 1u << kMaxCodeLen && i == offset[kMaxCodeLen]);
}

uint32_t Lh5Decoder::Lh5DecodeC() {
    using E = LiteralLengthEntry;
    const E::Type e = LookUp<E, kCTableBits>(t_.cTable.get(), bitBuf_);
    Lh5FillBuf(E::CodeBits(e));  // a whole match is taken code by code here
    return E::IsLiteral(e) ? E::Literal(e) : E::MatchLength(e) + kLengthBias;
}

// Returns the match distance, 1..8192 (the position plus one).
uint32_t Lh5Decoder::Lh5DecodeP() {
    const uint32_t e = LookUp<PositionEntry, kPtTableBits>(t_.ptTable.get(), bitBuf_);
    Lh5FillBuf(PositionEntry::CodeBits(e));
    return Distance(PositionEntry::Symbol(e), Lh5GetBits(PositionEntry::ExtraBits(e)));
}

// One symbol, with the reference reader's fetch after every step.
uint8_t* Lh5Decoder::DecodeOne(uint8_t* out) {
    --blockLeft_;
    uint32_t c = Lh5DecodeC();
    if (c < kFirstLengthSymbol) {
        *out++ = static_cast<uint8_t>(c);
        return out;
    }
    uint32_t dist = Lh5DecodeP();
    return CopyMatch(out, dist, c - kLengthBias);
}

// Decodes symbols while the block, the output block and the window's bytes
// last, without calls.
//
// Bits. A refill ORs the next 8 window bytes in below the count valid bits,
// counts the whole bytes that fit (leaving 56..63 valid bits) and leaves the
// rest of the loaded bits in place: they are the true next bits. So right
// after a refill all 64 bits of the buffer are true stream bits, and after n
// more bits are consumed 64 - n still are. The entry of the next code is
// looked up as soon as the previous symbol is consumed, from the bits on
// hand, before the refill that follows; the load of the next window bytes
// then runs beside the table loads instead of in front of them. That lookup
// needs 16 true bits, so at most 48 bits are consumed between refills.
//
// Rounds. A round starts with at least 56 valid bits, at least 8 window
// bytes at in, and the entry of the next code in e; it decodes one symbol
// and ends with one refill. A literal takes at most 16 bits, a match whose
// entry carries its position at most 12 + 12 (extra bits), any other match
// at most 16 + 16 + 12 = 44: the round never runs out of valid bits and
// its lookups have their 16 true bits. It uses one of the block's symbols
// and at most 256 + 15 bytes of output room (a match and a copy's
// overshoot).
//
// Output. A literal and a match whose entry carries its position go the
// same way, so that which of the two comes next is no branch to guess: the
// literal is stored, then 16 bytes are copied, from the match's source to
// out for a match, and from zeros to a sink for a literal. Only a match
// longer than 16 bytes or closer than 16 takes a branch, to the general
// copy (which rewrites the whole match).
//
// On exit at least 56 bits are loaded, all from the window: more than the
// reference reader's 16-bit look-ahead, so every fetch it made in the
// meantime came from the window and none of the driver's slow path is owed.
uint8_t* Lh5Decoder::DecodeFast(uint8_t* out, const uint8_t* const stop) {
    using E = LiteralLengthEntry;
    using P = PositionEntry;
    static constexpr uint8_t kZeros[16] = {};
    uint64_t bits = bitBuf_;
    // Only the low 6 bits of count mean anything: whole entries are
    // subtracted from it, their low 6 bits being the bits consumed.
    uint64_t count = bitCount_;
    const uint8_t* in = io_.readPos;
    const uint8_t* const inLast = io_.windowEnd - 8;  // the last place a refill may load from
    uint32_t left = blockLeft_;
    const E::Type* const cTable = t_.cTable.get();
    const P::Type* const ptTable = t_.ptTable.get();
    uint8_t* const sink = sink_;

    const auto refill = [&] {
        bits |= LoadBigEndian64(in) >> (count & 63);
        in += (~count >> 3) & 7;
        count |= 56;
    };
    // The top n bits of bits as a number, n = 0..63.
    const auto top = [&](uint32_t n) { return static_cast<uint32_t>((bits >> 1) >> ((63 - n) & 63)); };

    ASSERT(io_.windowEnd - io_.readPos >= kFastInput && count < 64);
    refill();
    E::Type e = LookUp<E, kCTableBits>(cTable, bits);
    do {
        // A round starts with 56 valid bits or more, the window bytes of a
        // refill at in, a symbol of the block and output room.
        ASSERT((count & 63) >= 56 && in <= inLast && left != 0 && out < stop);
        --left;
        if (E::NeedsPosition(e)) {
            // A match whose position code needs a lookup of its own.
            const uint32_t length = E::MatchLength(e);
            ASSERT((e & 63) <= (count & 63));
            bits <<= e & 63;
            count -= e;
            const P::Type d = LookUp<P, kPtTableBits>(ptTable, bits);
            const uint32_t dist = Distance(P::Symbol(d), top(d));
            ASSERT((d & 63) <= (count & 63));
            bits <<= d & 63;
            count -= d;
            e = LookUp<E, kCTableBits>(cTable, bits);
            refill();
            out = CopyMatch(out, dist, length);
            continue;
        }
        const E::Type cur = e;
        const uint32_t v = top(cur);
        ASSERT((cur & 63) <= (count & 63));
        bits <<= cur & 63;
        count -= cur;
        e = LookUp<E, kCTableBits>(cTable, bits);
        refill();
        // Selected by masks rather than conditions, so that the compiler
        // keeps it free of branches.
        const uint32_t match = cur >> 31;
        const uintptr_t all = 0 - uintptr_t{match};  // all ones for a match
        const uint32_t dist = Distance(E::PositionSymbol(cur), v);
        const uint32_t length = 1 + ((E::MatchLength(cur) - 1) & static_cast<uint32_t>(all));
        *out = E::Literal(cur);
        const uintptr_t here = reinterpret_cast<uintptr_t>(out);
        const auto* const src = reinterpret_cast<const uint8_t*>(((here - dist) & all) |
                                                                 (reinterpret_cast<uintptr_t>(kZeros) & ~all));
        auto* const dst = reinterpret_cast<uint8_t*>((here & all) | (reinterpret_cast<uintptr_t>(sink) & ~all));
        uint8_t sixteen[16];
        std::memcpy(sixteen, src, 16);
        std::memcpy(dst, sixteen, 16);
        if (match & ((dist < 16) | (length > 16))) CopyMatch(out, dist, length);
        out += length;
    } while (out < stop && left != 0 && in <= inLast);
    ASSERT((count & 63) >= 56);
    bitBuf_ = bits;
    bitCount_ = static_cast<unsigned>(count & 63);
    io_.readPos = in;
    blockLeft_ = left;
    return out;
}

void Lh5Decoder::Expand(int32_t expandedSize) {
    Lh5FillBuf(0);  // the first two packed bytes enter the look-ahead
    if (expandedSize <= 0) return;

    uint8_t* const base = t_.window.get();
    uint8_t* const blockStart = base + kHistory;
    std::memset(base, ' ', kHistory);
    uint8_t* out = blockStart;
    uint32_t remaining = static_cast<uint32_t>(expandedSize);
    for (;;) {
        // Invariant: [base, blockStart) holds the last 8192 bytes produced
        // (or spaces), and [blockStart, out) bytes not yet handed over.
        const uint8_t* const stop = blockStart + std::min<size_t>(remaining, kBlock);
        while (out < stop) {
            if (blockLeft_ == 0) ReadBlockHeader();
            out = FastInputReady() ? DecodeFast(out, stop) : DecodeOne(out);
        }
        // A match that began before stop runs at most 255 bytes past it.
        ASSERT(out >= stop && out - stop < kMaxMatch);
        const size_t n = static_cast<size_t>(stop - blockStart);
        io_.WriteCodecBytes(blockStart, n);
        remaining -= static_cast<uint32_t>(n);
        if (remaining == 0) return;  // a match's tail past the member's end is dropped
        std::memcpy(base, base + kBlock, kHistory);
        const size_t tail = static_cast<size_t>(out - stop);
        std::memcpy(blockStart, stop, tail);
        out = blockStart + tail;
    }
}

}  // namespace

void ExpandLh5(CodecState& io, int32_t expandedSize) {
    if (expandedSize == 0) return;  // nothing fetched, nothing allocated
    Lh5Decoder decoder(io);
    decoder.Expand(expandedSize);
}
