// Adaptive LZH decoder (method 2): LZSS over a 4096-byte ring; literals and
// match lengths share one adaptive Huffman tree of 314 symbols, and match
// positions carry a fixed prefix code for their high 6 bits.
//
// The tree, its update and its rebuild must match the packing side decision
// for decision (a different tie-break desynchronises the two trees for good),
// so they make exactly the classical algorithm's moves. Speed comes from
// places that decide nothing:
//  - the first five levels of the tree are read from a table, one look-up
//    for up to five bits; it is made again only after a trade of places or
//    a rebuild has changed a node it read (deeper tables would be made again
//    too often: the nodes near the root trade places every few symbols);
//  - below it each node keeps its grandchildren, so the step to the next
//    level does not wait for a look-up at the node just reached;
//  - the update first follows the path that the decoding walk has just
//    recorded instead of chasing parent links, until its first swap;
//  - the search for the last node of a run of equal counts compares four
//    counts at a time;
//  - bits come from a 64-bit buffer that is topped up straight from the
//    driver's input window, which has no side effects;
//  - the ring doubles as the output buffer and goes out in slices, and
//    matches are copied eight bytes at a time where that is the same as
//    copying byte by byte.
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "codecs/decoders.h"
#include "codecs/lzh_constants.h"
#include "platform/assert.h"

namespace {

using namespace lzh;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kLengthBias = kFirstMatchSymbol - kMinMatch;  // symbol 256 is length 3

// Position codes, indexed by the first eight bits of a position: how many
// bits still follow (1-6) and the position bits known after the first eight
// (the high 6 bits, plus the low bits that trail the prefix in that byte).
struct PositionCode {
    uint16_t base;
    uint8_t more;
};

// Inverts the prefix code of the high bits: every byte that starts with the
// code of high h decodes to h.
constexpr std::array<PositionCode, 256> MakePositionCodes() {
    std::array<PositionCode, 256> codes{};
    for (uint32_t high = 0; high < 64; ++high) {
        const HighBitsCode hc = HighBitsCodeOf(static_cast<int>(high));
        const uint32_t spare = 8u - hc.length;  // low position bits that trail the prefix in the byte
        for (uint32_t low = 0; low < (1u << spare); ++low) {
            const uint32_t b = uint32_t{hc.code} << spare | low;
            const uint32_t more = kPositionLowBits - spare;
            codes[b].base = static_cast<uint16_t>(high << kPositionLowBits | low << more);
            codes[b].more = static_cast<uint8_t>(more);
        }
    }
    return codes;
}
constexpr std::array<PositionCode, 256> kPositionCodes = MakePositionCodes();

// The top of the tree as a table: the first kTopBits bits of a code lead
// from the root to one node, found in one look-up instead of a step per bit.
constexpr uint32_t kTopBits = 5;
constexpr uint32_t kTopSize = 1u << kTopBits;

struct TopEntry {
    uint16_t node;   // the node the bits lead to
    uint16_t depth;  // bits used: kTopBits, or fewer when node holds a leaf
};

// Everything one member needs, in one allocation.
struct Tables {
    uint16_t freq[kNodes + 4];              // sorted node frequencies; sentinels above
    uint16_t child[kNodes];                 // < kNodes: children v, v + 1; else leaf of v - kNodes
    uint16_t parent[kNodes + kSymbols];     // parent of each node, then the leaf of each symbol
    // For a node whose children are nodes: child of its first child in the
    // low half, of its second in the high half. The walk then knows the
    // entry of the node it steps to without a look-up that waits for that
    // node, so consecutive levels' look-ups overlap.
    uint32_t grand[kNodes];
    uint16_t path[kSymbols];                // nodes visited while decoding one symbol
    // The top table is valid while no node whose child it read (inTop) has
    // changed its child: only a trade of places or a rebuild changes one,
    // and either sets topStale.
    TopEntry top[kTopSize];
    uint16_t topPath[kTopSize][kTopBits];   // nodes at depths 1..depth of each entry
    uint8_t inTop[kNodes];
    bool topStale;
    uint8_t ring[kRingSize];
};
static_assert(sizeof(Tables) - kRingSize < 12 * 1024);

// Fills the top table from the tree: each node at depth d < kTopBits is
// entered, and the entries of the codes that start with its path lead to it
// (a leaf's node) or to one of its descendants.
[[gnu::noinline]] void BuildTop(Tables& t) {
    std::memset(t.inTop, 0, sizeof t.inTop);
    uint16_t path[kTopBits + 1];
    // Depth-first over the nodes of the top kTopBits levels: code is the bits
    // from the root, node the node they lead to.
    struct Item { uint16_t node, depth, code; };
    Item stack[2 * kTopBits + 2];
    uint32_t sp = 0;
    stack[sp++] = {static_cast<uint16_t>(kRoot), 0, 0};
    while (sp > 0) {
        const Item it = stack[--sp];
        if (it.depth > 0) path[it.depth - 1] = it.node;
        const uint32_t entry = t.child[it.node];
        if (it.depth == kTopBits || entry >= kNodes) {
            const uint32_t span = 1u << (kTopBits - it.depth);
            const uint32_t first = uint32_t{it.code} << (kTopBits - it.depth);
            for (uint32_t v = first; v < first + span; ++v) {
                t.top[v] = {it.node, it.depth};
                std::memcpy(t.topPath[v], path, sizeof t.topPath[v]);
            }
            if (it.depth < kTopBits) t.inTop[it.node] = 1;
            continue;
        }
        t.inTop[it.node] = 1;
        ASSERT(sp + 2 <= std::size(stack));
        const uint16_t d = static_cast<uint16_t>(it.depth + 1);
        stack[sp++] = {static_cast<uint16_t>(entry + 1), d, static_cast<uint16_t>(it.code << 1 | 1)};
        stack[sp++] = {static_cast<uint16_t>(entry), d, static_cast<uint16_t>(it.code << 1)};
    }
    t.topStale = false;
}

// Sets grand[n] from the children of n's children.
inline void SetGrand(Tables& t, uint32_t n) {
    const uint32_t e = t.child[n];
    if (e < kNodes) t.grand[n] = t.child[e] | uint32_t{t.child[e + 1]} << 16;
}

void InitTree(Tables& t) {
    for (uint32_t s = 0; s < kSymbols; ++s) {
        t.freq[s] = 1;
        t.child[s] = static_cast<uint16_t>(s + kNodes);
        t.parent[s + kNodes] = static_cast<uint16_t>(s);
    }
    for (uint32_t i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
        t.freq[j] = static_cast<uint16_t>(t.freq[i] + t.freq[i + 1]);
        t.child[j] = static_cast<uint16_t>(i);
        t.parent[i] = t.parent[i + 1] = static_cast<uint16_t>(j);
    }
    for (uint32_t n = kNodes; n < kNodes + 4; ++n) t.freq[n] = 0xFFFF;
    t.parent[kRoot] = 0;
    for (uint32_t n = kSymbols; n < kNodes; ++n) SetGrand(t, n);
    t.topStale = true;
}

// Halves the leaf counts and builds the tree anew by sorted insertion.
[[gnu::noinline]] void Rebuild(Tables& t) {
    uint32_t leaves = 0;
    for (uint32_t i = 0; i < kNodes; ++i) {
        if (t.child[i] >= kNodes) {
            t.freq[leaves] = static_cast<uint16_t>((t.freq[i] + 1) / 2);
            t.child[leaves] = t.child[i];
            ++leaves;
        }
    }
    ASSERT(leaves == kSymbols);
    for (uint32_t i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
        uint16_t f = static_cast<uint16_t>(t.freq[i] + t.freq[i + 1]);
        // Node i + 1 holds at most f, so the search never passes below it.
        ASSERT(t.freq[i + 1] <= f);
        uint32_t k = j;
        while (k > i + 2 && f < t.freq[k - 1]) --k;
        std::memmove(&t.freq[k + 1], &t.freq[k], (j - k) * sizeof t.freq[0]);
        std::memmove(&t.child[k + 1], &t.child[k], (j - k) * sizeof t.child[0]);
        t.freq[k] = f;
        t.child[k] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0; i < kNodes; ++i) {
        uint32_t v = t.child[i];
        t.parent[v] = static_cast<uint16_t>(i);
        if (v < kNodes) t.parent[v + 1] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0; i < kNodes; ++i) SetGrand(t, i);
    t.topStale = true;
}

// The last node of the run of equal counts v that continues past node c.
// Counts are sorted and a sentinel run lies above the root, so the scan ends
// inside the table; four counts are compared at a time.
inline uint32_t RunEnd(const Tables& t, uint32_t c, uint16_t v) {
    uint32_t l = c + 1;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t pattern = uint64_t{v} * 0x0001000100010001u;
        for (;; l += 4) {
            uint64_t four;
            std::memcpy(&four, &t.freq[l], sizeof four);
            four ^= pattern;
            if (four != 0) return l + static_cast<uint32_t>(std::countr_zero(four) >> 4) - 1;
        }
    } else {
        while (t.freq[l + 1] == v) ++l;
        return l;
    }
}

// Adds one to the count of node c and of each node above it, keeping the
// counts sorted: a node that would pass the last node of its run first trades
// places (with its subtree) with that node.
inline void UpdateFrom(Tables& t, uint32_t c) {
    do {
        const uint16_t k = static_cast<uint16_t>(t.freq[c] + 1);
        if (k > t.freq[c + 1]) {
            const uint32_t l = RunEnd(t, c, t.freq[c]);
            ASSERT(l > c && l < kRoot && t.freq[l] == t.freq[c]);
            const uint32_t i = t.child[c];
            t.parent[i] = static_cast<uint16_t>(l);
            if (i < kNodes) t.parent[i + 1] = static_cast<uint16_t>(l);
            const uint32_t j = t.child[l];
            t.parent[j] = static_cast<uint16_t>(c);
            if (j < kNodes) t.parent[j + 1] = static_cast<uint16_t>(c);
            t.child[l] = static_cast<uint16_t>(i);
            t.child[c] = static_cast<uint16_t>(j);
            // the subtrees take their grandchildren along; their parents'
            // grandchildren change
            std::swap(t.grand[c], t.grand[l]);
            SetGrand(t, t.parent[c]);
            SetGrand(t, t.parent[l]);
            t.topStale |= (t.inTop[c] | t.inTop[l]) != 0;
            c = l;
        }
        ASSERT(k <= t.freq[c + 1]);  // the counts stay sorted
        t.freq[c] = k;
        c = t.parent[c];
    } while (c != 0);
}

// The same update for the symbol just decoded, given the nodes its decoding
// walked through (path[0] the root, path[last] its leaf's node). Until the
// first trade of places the path is the parent chain, so those steps need no
// parent look-ups and do not wait on one another.
inline void Update(Tables& t, uint32_t symbol, const uint16_t* path, uint32_t last) {
    if (t.freq[kRoot] == kRebuildAt) {
        Rebuild(t);
        UpdateFrom(t, t.parent[symbol + kNodes]);
        return;
    }
    for (uint32_t i = last;; --i) {
        const uint32_t c = path[i];
        const uint16_t k = static_cast<uint16_t>(t.freq[c] + 1);
        if (k > t.freq[c + 1]) {
            UpdateFrom(t, c);
            return;
        }
        t.freq[c] = k;
        if (i == 0) return;
    }
}

// Bit input. The format's own reader keeps 16 bits and fetches one byte at
// the start of a read whenever it holds 8 bits or fewer; when the driver's
// reads happen is visible (refills, progress reports, the input stopped by
// the progress handler), so this reader fetches at the same reads. It holds
// the bits that reader holds plus whole bytes taken ahead from the driver's
// window, which has no side effects and is done only while the input runs.
// After its first read that reader never starts a read with 0 bits, so when
// this buffer is down to 8 bits or fewer it holds nothing ahead of that
// reader: both fetch then, and only then does a fetch go through
// ReadCodecByte (which may refill, report and yield).
struct Bits {
    uint64_t buffer;  // next bit in the most significant place, zeros below the valid bits
    uint32_t count;   // valid bits
};

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    // Compilers turn this into one load and a byte swap.
    return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 |
           uint64_t{p[3]} << 32 | uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 |
           uint64_t{p[6]} << 8 | uint64_t{p[7]};
}

// Called at the start of a read that finds 8 bits or fewer.
[[gnu::noinline]] Bits Refill(CodecState& io, Bits b) {
    ASSERT(b.count <= 8);
    if (io.InputEnded || io.readPos == io.windowEnd) {
        uint8_t byte = io.ReadCodecByte();
        b.count += 8;
        if (io.InputEnded) return b;  // no input: the byte counts as 0
        b.buffer |= uint64_t{byte} << (64 - b.count);
    }
    const uint8_t* p = io.readPos;
    const uint32_t room = (64 - b.count) / 8;  // 6 to 8 bytes
    ASSERT(room >= 6 && room <= 8);
    const size_t have = static_cast<size_t>(io.windowEnd - p);
    if (have >= 8) {
        const uint64_t next = LoadBigEndian64(p) >> (64 - 8 * room);
        b.buffer |= next << (64 - b.count - 8 * room);
        b.count += 8 * room;
        p += room;
    } else {
        for (size_t n = have < room ? have : room; n > 0; --n) {
            b.count += 8;
            b.buffer |= uint64_t{*p++} << (64 - b.count);
        }
    }
    io.readPos = p;
    return b;
}

// --- the three steps of the decoding loop ---------------------------------

// Walks the tree from the root to a leaf, one bit per level, and updates the
// counts for the symbol found: a literal (< 256) or a match length symbol.
[[gnu::always_inline]] inline uint32_t DecodeSymbol(Tables& t, CodecState& io, Bits& bits) {
    uint32_t node = kRoot;
    uint32_t depth = 0;
    uint32_t entry;
    if (bits.count <= 8) {
        bits = Refill(io, bits);
    } else if (bits.count < kTopBits + 8 && !io.InputEnded && io.windowEnd - io.readPos >= 8) {
        // bytes ahead from the window, which has no side effects (a stopped
        // input's window counts as zeros: it is not read then)
        const uint32_t room = (64 - bits.count) / 8;
        bits.buffer |= (LoadBigEndian64(io.readPos) >> (64 - 8 * room)) << (64 - bits.count - 8 * room);
        bits.count += 8 * room;
        io.readPos += room;
    }
    // The top table reads kTopBits bits at once when that many bits and 8
    // more are held: the format's reader would not fetch a byte while these
    // bits go (it holds 8 or fewer only when this buffer does), so nothing
    // happens earlier than it would bit by bit.
    if (bits.count >= kTopBits + 8) {
        if (t.topStale) BuildTop(t);
        const uint32_t v = static_cast<uint32_t>(bits.buffer >> (64 - kTopBits));
        const TopEntry e = t.top[v];
        std::memcpy(&t.path[1], t.topPath[v], sizeof t.topPath[v]);
        node = e.node;
        depth = e.depth;
        bits.buffer <<= depth;
        bits.count -= depth;
        entry = t.child[node];
        if (entry >= kNodes) {
            const uint32_t symbol = entry - kNodes;
            Update(t, symbol, t.path, depth);
            return symbol;
        }
    } else {
        entry = t.child[kRoot];
    }
    uint32_t grand = t.grand[node];  // children of entry and entry + 1
    for (;;) {
        if (bits.count <= 8) bits = Refill(io, bits);
        ASSERT(bits.count > 0 && depth + 1 < kSymbols);
        const uint32_t bit = static_cast<uint32_t>(bits.buffer >> 63);
        node = entry + bit;
        bits.buffer <<= 1;
        --bits.count;
        t.path[++depth] = static_cast<uint16_t>(node);
        entry = (grand >> (bit << 4)) & 0xFFFF;  // child[node]
        if (entry >= kNodes) break;
        grand = t.grand[node];
    }
    const uint32_t symbol = entry - kNodes;
    Update(t, symbol, t.path, depth);
    return symbol;
}

// Reads a match position (0: the byte just written): the prefix code of its
// high bits from the first eight bits, then the low bits that remain.
[[gnu::always_inline]] inline uint32_t DecodePosition(CodecState& io, Bits& bits) {
    if (bits.count <= 8) bits = Refill(io, bits);
    ASSERT(bits.count >= 8);
    const PositionCode code = kPositionCodes[bits.buffer >> 56];
    bits.buffer <<= 8;
    bits.count -= 8;
    if (bits.count <= 8) bits = Refill(io, bits);
    ASSERT(code.more >= 1 && code.more <= 6 && bits.count >= code.more);
    const uint32_t position = code.base | static_cast<uint32_t>(bits.buffer >> (64 - code.more));
    bits.buffer <<= code.more;
    bits.count -= code.more;
    return position;
}

// The ring, which doubles as the output buffer: ring[flushed, r) is not yet
// handed to the driver.
struct Output {
    uint8_t* ring;
    uint32_t r;        // next ring place to write
    uint32_t flushed;  // first place not yet handed over
};

// Hands over what is pending when the write position wraps to the start.
[[gnu::always_inline]] inline void Advance(CodecState& io, Output& out) {
    ASSERT(out.flushed <= out.r && out.r < kRingSize);
    if (++out.r == kRingSize) {
        io.WriteCodecBytes(out.ring + out.flushed, out.r - out.flushed);
        out.r = out.flushed = 0;
    }
}

// Copies length bytes from position + 1 back. The copy behaves as byte by
// byte: a source that overlaps the bytes being written repeats them.
[[gnu::always_inline]] inline void CopyMatch(CodecState& io, Output& out, uint32_t position, uint32_t length) {
    uint8_t* const ring = out.ring;
    const uint32_t from = (out.r - position - 1) & kRingMask;
    if (from + length <= kRingSize && out.r + length < kRingSize) {
        uint8_t* to = ring + out.r;
        const uint8_t* source = ring + from;
        uint32_t k = 0;
        // Eight at a time when no block reads bytes that it writes
        // itself: the source lies 8 or more bytes back, or lies ahead.
        if (position >= 7 || from > out.r) {
            for (; k + 8 <= length; k += 8) {
                uint64_t eight;
                std::memcpy(&eight, source + k, sizeof eight);
                std::memcpy(to + k, &eight, sizeof eight);
            }
        }
        for (; k < length; ++k) to[k] = source[k];
        out.r += length;
        ASSERT(out.r < kRingSize);
    } else {
        for (uint32_t k = 0; k < length; ++k) {
            ring[out.r] = ring[(from + k) & kRingMask];
            Advance(io, out);
        }
    }
}

}  // namespace

void ExpandLzh(CodecState& io, int32_t expandedSize) {
    if (expandedSize <= 0) return;

    // Value-initialised: the ring's last 60 places, which a sound stream
    // writes before it reads them, start as 0.
    auto tables = std::make_unique<Tables>();
    Tables& t = *tables;
    InitTree(t);
    std::memset(t.ring, kRingFill, kFirstWrite);

    Bits bits{0, 0};
    t.path[0] = kRoot;
    Output out{t.ring, kFirstWrite, kFirstWrite};
    int32_t produced = 0;

    while (produced < expandedSize) {
        const uint32_t symbol = DecodeSymbol(t, io, bits);
        if (symbol < kFirstMatchSymbol) {
            out.ring[out.r] = static_cast<uint8_t>(symbol);
            ++produced;
            Advance(io, out);
            continue;
        }
        const uint32_t position = DecodePosition(io, bits);
        uint32_t length = symbol - kLengthBias;
        // Only a damaged stream runs past the end inside a match; the rest
        // of that match is dropped so the driver never gets more than asked.
        const uint32_t left = static_cast<uint32_t>(expandedSize - produced);
        if (length > left) length = left;
        produced += static_cast<int32_t>(length);
        CopyMatch(io, out, position, length);
    }
    if (out.r != out.flushed) io.WriteCodecBytes(out.ring + out.flushed, out.r - out.flushed);
}
