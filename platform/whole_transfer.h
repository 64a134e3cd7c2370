// The loop of a file stream's Read and Write, the same on every system: the
// system may move fewer bytes than asked, so ask again for the rest until
// all are moved or a call moves nothing (the end of the file or an error);
// what was moved before that is delivered.
#pragma once

#include <cstdint>

namespace platform {

// step(done, left) moves at most left bytes, starting done bytes into the
// caller's buffer, and returns how many it moved (0: stop).
template <typename Step>
int32_t TransferWhole(int32_t count, Step step) {
    int32_t total = 0;
    while (total < count) {
        const int32_t n = step(total, count - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

}  // namespace platform
