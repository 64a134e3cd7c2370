// LZH packing (method 2): LZSS over a 4096-byte ring whose first 4036
// positions start as spaces, with literals and match lengths coded by an
// adaptive Huffman tree of 314 symbols and match positions by a fixed prefix
// code plus 6 plain bits. No size field: the member header carries the size.
//
// The tree must evolve exactly as the decoder's does, so its update and
// rebuild below mirror the decoder step for step. The parse is chosen per
// block by a shortest-path search over every match length, priced with the
// code lengths the tree has at the start of the block; that beats the greedy
// parse of the classic encoder without changing the stream format.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "codecs/lzh_constants.h"
#include "packer/encoders.h"
#include "platform/assert.h"

namespace {

using namespace lzh;
constexpr int kMaxDistance = kRingSize;            // position code 4095 = 4096 back

// --- the adaptive Huffman tree, as the decoder keeps it ---------------------
class AdaptiveTree {
public:
    AdaptiveTree() {
        for (int s = 0; s < kSymbols; ++s) {
            freq_[s] = 1;
            son_[s] = static_cast<int16_t>(s + kNodes);
            parent_[s + kNodes] = static_cast<int16_t>(s);
        }
        for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
            freq_[j] = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
            son_[j] = static_cast<int16_t>(i);
            parent_[i] = parent_[i + 1] = static_cast<int16_t>(j);
        }
        freq_[kNodes] = 0xFFFF;
        parent_[kRoot] = 0;
    }

    // Writes the code of symbol s, root first.
    template <typename Sink>
    void Emit(int s, Sink& sink) const {
        // Walk leaf to root and replay the path backwards. No path is longer
        // than the number of symbols.
        uint8_t path[kSymbols];
        int depth = 0;
        for (int k = parent_[s + kNodes]; k != kRoot; k = parent_[k]) path[depth++] = static_cast<uint8_t>(k & 1);
        while (depth > 0) sink.PutBit(path[--depth]);
    }

    // Code length of every symbol, in bits.
    void Depths(uint8_t* out) const {
        uint8_t depth[kNodes];
        depth[kRoot] = 0;
        // A parent's frequency exceeds its children's, so it stands at a
        // higher index: walking downwards reaches every parent first.
        for (int i = kRoot; i >= 0; --i) {
            int v = son_[i];
            uint8_t d = static_cast<uint8_t>(std::min(depth[i] + 1, 255));
            if (v >= kNodes) {
                out[v - kNodes] = depth[i];
            } else {
                depth[v] = d;
                depth[v + 1] = d;
            }
        }
    }

    void Update(int s) {
        if (freq_[kRoot] == kRebuildAt) Rebuild();
        int c = parent_[s + kNodes];
        do {
            unsigned k = ++freq_[c];
            int l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = static_cast<uint16_t>(k);
                int i = son_[c];
                parent_[i] = static_cast<int16_t>(l);
                if (i < kNodes) parent_[i + 1] = static_cast<int16_t>(l);
                int j = son_[l];
                son_[l] = static_cast<int16_t>(i);
                parent_[j] = static_cast<int16_t>(c);
                if (j < kNodes) parent_[j + 1] = static_cast<int16_t>(c);
                son_[c] = static_cast<int16_t>(j);
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

private:
    void Rebuild() {
        int j = 0;
        for (int i = 0; i < kNodes; ++i) {
            if (son_[i] >= kNodes) {
                freq_[j] = static_cast<uint16_t>((freq_[i] + 1) / 2);
                son_[j] = son_[i];
                ++j;
            }
        }
        for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
            unsigned f = freq_[n] = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
            int k = n - 1;
            while (f < freq_[k]) --k;
            ++k;
            std::memmove(&freq_[k + 1], &freq_[k], sizeof freq_[0] * static_cast<size_t>(n - k));
            freq_[k] = static_cast<uint16_t>(f);
            std::memmove(&son_[k + 1], &son_[k], sizeof son_[0] * static_cast<size_t>(n - k));
            son_[k] = static_cast<int16_t>(i);
        }
        for (int i = 0; i < kNodes; ++i) {
            int k = son_[i];
            if (k >= kNodes) {
                parent_[k] = static_cast<int16_t>(i);
            } else {
                parent_[k] = parent_[k + 1] = static_cast<int16_t>(i);
            }
        }
    }

    uint16_t freq_[kNodes + 1];
    int16_t son_[kNodes];
    int16_t parent_[kNodes + kSymbols];
};

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void PutBit(int bit) {
        acc_ = static_cast<uint8_t>(acc_ << 1 | bit);
        if (++count_ == 8) {
            out_.push_back(acc_);
            acc_ = 0;
            count_ = 0;
        }
    }
    void PutBits(unsigned value, int n) {
        while (n > 0) PutBit((value >> --n) & 1);
    }
    // Pads the last byte with zero bits.
    void Flush() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
        acc_ = 0;
        count_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

// --- binary-tree match finder -------------------------------------------------
// Finds, for each position, the nearest earlier occurrence for every match
// length it reaches (the tree is ordered by string and by age, so the nodes on
// the search path hold the nearest candidate for each common-prefix length).
class MatchFinder {
public:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
    static constexpr uint32_t kCyclic = kMaxDistance + 1;  // distances 1..4096

    MatchFinder() : head_(65536, kEmpty), tree_(2 * kCyclic, kEmpty) {}

    // The bytes the finder may look at: absolute positions [base, end) at
    // buf. It looks back at most kCyclic bytes before the position inserted
    // and ahead up to kMaxMatch bytes or end.
    void See(const uint8_t* buf, size_t base, size_t end) {
        buf_ = buf;
        base_ = base;
        size_ = end;
    }

    // Inserts position pos (positions come in rising order) and, when lengths
    // is given, stores its matches as (length, distance) pairs with rising
    // length: distances[k] is the nearest distance that reaches lengths[k].
    // Returns the number of pairs.
    int Insert(size_t pos, uint32_t* lengths, uint32_t* distances) {
        ASSERT(pos >= base_ && pos < size_);
        size_t left = size_ - pos;
        uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, left));
        if (limit < kMinMatch) return 0;  // too close to the end to start or feed a match
        const uint8_t* cur = buf_ + (pos - base_);
        unsigned key = cur[0] | unsigned{cur[1]} << 8;
        uint32_t cursor = static_cast<uint32_t>(pos % kCyclic);
        uint32_t match = head_[key];
        head_[key] = static_cast<uint32_t>(pos);
        uint32_t* ptr0 = &tree_[2 * cursor + 1];  // subtree of larger strings
        uint32_t* ptr1 = &tree_[2 * cursor];      // subtree of smaller strings
        uint32_t len0 = 0, len1 = 0, best = kMinMatch - 1;
        int found = 0;
        for (int budget = 1024;; --budget) {
            if (match == kEmpty || budget == 0 || pos - match >= kCyclic) {
                *ptr0 = *ptr1 = kEmpty;
                return found;
            }
            uint32_t delta = static_cast<uint32_t>(pos - match);
            uint32_t* pair = &tree_[2 * (match % kCyclic)];
            const uint8_t* pb = cur - delta;
            uint32_t len = std::min(len0, len1);
            while (len < limit && pb[len] == cur[len]) ++len;
            if (len > best) {
                best = len;
                if (lengths) {
                    lengths[found] = len;
                    distances[found] = delta;
                }
                ++found;
            }
            if (len == limit) {
                // Same string as far as can be compared: the new node replaces it.
                *ptr1 = pair[0];
                *ptr0 = pair[1];
                return found;
            }
            if (pb[len] < cur[len]) {
                *ptr1 = match;
                ptr1 = pair + 1;
                match = *ptr1;
                len1 = len;
            } else {
                *ptr0 = match;
                ptr0 = pair;
                match = *ptr0;
                len0 = len;
            }
        }
    }

private:
    const uint8_t* buf_ = nullptr;
    size_t base_ = 0;
    size_t size_ = 0;
    std::vector<uint32_t> head_;
    std::vector<uint32_t> tree_;
};

class LzhEncoder {
public:
    using Source = std::function<size_t(uint8_t*, size_t)>;
    using Sink = std::function<void(const uint8_t*, size_t)>;

    LzhEncoder(Source source, Sink sink) : source_(std::move(source)), sink_(std::move(sink)), writer_(out_) {
        for (int p = 0; p < kRingSize; ++p) {
            const HighBitsCode pc = HighBitsCodeOf(p >> kPositionLowBits);
            positionBits_[p] = static_cast<uint8_t>(pc.length + kPositionLowBits);
        }
    }

    // Packs everything the source gives; false when it gave nothing.
    bool Run() {
        // The data as the decoder's ring sees it: 4036 spaces, then the
        // input, held from kCyclic bytes before the block being packed on.
        // Matches may reach back into the spaces.
        win_.assign(kWindowBytes, 0);
        std::memset(win_.data(), kRingFill, kFirstWrite);
        base_ = 0;
        end_ = kFirstWrite;
        Fill(kFirstWrite + kBlock + kMaxMatch, 0);
        if (end_ == kFirstWrite) return false;
        MatchFinder finder;
        finder.See(win_.data(), base_, end_);
        for (size_t p = 0; p < kFirstWrite; ++p) finder.Insert(p, nullptr, nullptr);

        // Per position of a block: up to one (length, distance) pair per
        // length from 3 to 60, with rising length.
        constexpr size_t kStride = kMaxMatch - kMinMatch + 1;
        std::vector<uint32_t> lengths(kBlock * kStride), distances(kBlock * kStride);
        std::vector<uint8_t> found(kBlock);
        std::vector<uint32_t> cost(kBlock + 1);
        std::vector<uint16_t> stepLength(kBlock + 1), stepDistance(kBlock + 1);
        std::vector<uint32_t> chosen;
        size_t skipUntil = 0;

        for (size_t start = kFirstWrite;;) {
            // The block and the lookahead of its last match, or up to the end.
            Fill(start + kBlock + kMaxMatch, start - std::min<size_t>(start, MatchFinder::kCyclic));
            if (start >= end_) break;
            finder.See(win_.data(), base_, end_);
            const uint8_t* data = win_.data() + (start - base_);
            size_t blockEnd = std::min(end_, start + kBlock);
            size_t n = blockEnd - start;

            for (size_t i = 0; i < n; ++i) {
                // Inside a longest possible match the positions are neither
                // searched nor entered: a match from there cannot do better,
                // and on long runs this keeps the work per byte small. The
                // block's end stops the skip, where the match is cut short.
                if (start + i < skipUntil) {
                    found[i] = 0;
                    continue;
                }
                int k = finder.Insert(start + i, &lengths[i * kStride], &distances[i * kStride]);
                found[i] = static_cast<uint8_t>(k);
                if (k > 0 && lengths[i * kStride + static_cast<size_t>(k) - 1] == kMaxMatch)
                    skipUntil = std::min(blockEnd, start + i + kMaxMatch);
            }

            // Prices from the tree as it stands now.
            uint8_t depth[kSymbols];
            tree_.Depths(depth);

            cost[0] = 0;
            for (size_t i = 1; i <= n; ++i) cost[i] = std::numeric_limits<uint32_t>::max();
            for (size_t i = 0; i < n; ++i) {
                uint32_t here = cost[i];
                uint32_t lit = here + depth[data[i]];
                if (lit < cost[i + 1]) {
                    cost[i + 1] = lit;
                    stepLength[i + 1] = 1;
                }
                size_t base = i * kStride;
                uint32_t len = kMinMatch;
                size_t room = n - i;
                for (int m = 0; m < found[i]; ++m) {
                    uint32_t maxLen = static_cast<uint32_t>(std::min<size_t>(lengths[base + m], room));
                    uint32_t dist = distances[base + m];
                    uint32_t posCost = positionBits_[dist - 1];
                    for (; len <= maxLen; ++len) {
                        uint32_t c = here + depth[len + kFirstMatchSymbol - kMinMatch] + posCost;
                        if (c < cost[i + len]) {
                            cost[i + len] = c;
                            stepLength[i + len] = static_cast<uint16_t>(len);
                            stepDistance[i + len] = static_cast<uint16_t>(dist);
                        }
                    }
                }
            }

            // Walk the cheapest path back, then code it forwards.
            chosen.clear();
            for (size_t i = n; i > 0; i -= stepLength[i]) chosen.push_back(static_cast<uint32_t>(i));
            size_t at = 0;
            for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
                size_t next = *it;
                uint32_t len = static_cast<uint32_t>(next - at);
                if (len == 1) {
                    PutSymbol(data[at]);
                } else {
                    PutSymbol(static_cast<int>(len + kFirstMatchSymbol - kMinMatch));
                    PutPosition(stepDistance[next] - 1u);
                }
                at = next;
            }
            Drain();
            start = blockEnd;
        }
        writer_.Flush();
        Drain();
        return true;
    }

private:
    static constexpr size_t kBlock = 2048;
    static constexpr size_t kWindowBytes = size_t{1} << 18;

    // Reads until the window holds the bytes up to needEnd (or the input
    // ends), dropping what lies before keepFrom when room is short.
    void Fill(size_t needEnd, size_t keepFrom) {
        while (!atEnd_ && end_ < needEnd) {
            if (end_ - base_ == win_.size()) {
                size_t drop = keepFrom - base_;
                std::memmove(win_.data(), win_.data() + drop, end_ - keepFrom);
                base_ = keepFrom;
            }
            size_t room = win_.size() - (end_ - base_);
            size_t n = source_(win_.data() + (end_ - base_), room);
            if (n == 0) atEnd_ = true;
            end_ += n;
        }
    }
    void Drain() {
        if (!out_.empty()) sink_(out_.data(), out_.size());
        out_.clear();
    }

    void PutSymbol(int s) {
        tree_.Emit(s, writer_);
        tree_.Update(s);
    }
    void PutPosition(unsigned p) {
        const HighBitsCode pc = HighBitsCodeOf(static_cast<int>(p >> kPositionLowBits));
        writer_.PutBits(pc.code, pc.length);
        writer_.PutBits(p & ((1u << kPositionLowBits) - 1), kPositionLowBits);
    }

    Source source_;
    Sink sink_;
    std::vector<uint8_t> out_;
    BitWriter writer_;
    AdaptiveTree tree_;
    std::vector<uint8_t> win_;
    size_t base_ = 0;     // absolute position of win_[0]
    size_t end_ = 0;      // absolute position behind the last byte read
    bool atEnd_ = false;
    uint8_t positionBits_[kRingSize];
};

}  // namespace

std::vector<uint8_t> PackLzh(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (size == 0) return out;
    // The decoder counts the bytes it produces in a signed 32-bit integer.
    if (size > 0x7FFFFFFF) throw std::length_error("LZH packing takes at most 2147483647 bytes");
    size_t taken = 0;
    LzhEncoder encoder(
        [&](uint8_t* buffer, size_t count) {
            size_t n = std::min(count, size - taken);
            std::memcpy(buffer, data + taken, n);
            taken += n;
            return n;
        },
        [&](const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); });
    encoder.Run();
    return out;
}

void PackLzhStream(const std::function<size_t(uint8_t*, size_t)>& read,
                   const std::function<void(const uint8_t*, size_t)>& write) {
    LzhEncoder(read, write).Run();
}
