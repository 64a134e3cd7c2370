// Length-limited Huffman code lengths for the LH5 packer.
#include "packer/lh5_huffman.h"

#include <algorithm>
#include <vector>

#include "platform/assert.h"

namespace lh5pack {

void BuildLimitedLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths) {
    // Work arrays kept per thread: a block's codes are built often, and for
    // small inputs the allocations would cost more than the building.
    thread_local std::vector<uint64_t> keys;
    thread_local std::vector<int> order;
    thread_local std::vector<uint64_t> weight;
    thread_local std::vector<int> parent;
    thread_local std::vector<int> depth;
    thread_local std::vector<uint32_t> count;
    // ascending by count, ties by symbol (so the result does not depend on
    // the sort's whims): both in one key, sorted without indirection
    keys.clear();
    for (int i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (freq[i]) keys.push_back(uint64_t{freq[i]} << 32 | static_cast<uint32_t>(i));
    }
    const int m = static_cast<int>(keys.size());
    if (m < 2) return;
    std::sort(keys.begin(), keys.end());
    order.resize(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) order[i] = static_cast<int>(keys[i] & 0xFFFFFFFF);

    // Two-queue Huffman: leaves 0..m-1 in ascending order, internal nodes
    // m..2m-2 created in ascending weight order.
    weight.assign(2 * m - 1, 0);
    parent.assign(2 * m - 1, 0);
    for (int i = 0; i < m; ++i) weight[i] = freq[order[i]];
    int leaf = 0, inner = m;
    for (int k = m; k < 2 * m - 1; ++k) {
        int pick[2];
        for (int& p : pick) {
            if (leaf < m && (inner >= k || weight[leaf] <= weight[inner]))
                p = leaf++;
            else
                p = inner++;
        }
        weight[k] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = parent[pick[1]] = k;
    }
    depth.assign(2 * m - 1, 0);
    depth[2 * m - 2] = 0;
    for (int k = 2 * m - 3; k >= 0; --k) depth[k] = depth[parent[k]] + 1;

    // Count leaves per length, clamping at the limit; then restore the Kraft
    // sum: each step drops one unit of 2^-maxLength by moving a leaf from
    // the deepest non-full level down one step and a clamped leaf beside it.
    count.assign(maxLength + 2, 0);
    for (int i = 0; i < m; ++i) count[std::min(depth[i], maxLength)]++;
    uint64_t kraft = 0;
    for (int len = 1; len <= maxLength; ++len) kraft += uint64_t{count[len]} << (maxLength - len);
    const uint64_t full = uint64_t{1} << maxLength;
    while (kraft > full) {
        ASSERT(count[maxLength] > 0);
        count[maxLength]--;
        for (int len = maxLength - 1; len > 0; --len) {
            if (count[len] != 0) {
                count[len]--;
                count[len + 1] += 2;
                break;
            }
        }
        kraft--;
    }

    // The rarest symbols take the longest codes.
    int next = 0;
    for (int len = maxLength; len >= 1; --len)
        for (uint32_t k = 0; k < count[len]; ++k) lengths[order[next++]] = static_cast<uint8_t>(len);
    // Every used symbol has a length, and together they fill the code space.
    ASSERT(next == m && kraft == full);
}

}  // namespace lh5pack
