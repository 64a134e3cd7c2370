// The stream base class (the memory, null and window streams:
// platform/memory_streams.cpp).
#include "platform/stream.h"

#include <algorithm>

// Builds whole-buffer transfers, copying and size on the virtual Read, Write and Seek.
void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError(WriteFailure());
}

void TStream::CopyFrom(TStream& source, int64_t count) {
    uint8_t buffer[32768];
    while (count > 0) {
        // Compared in 64 bits before narrowing: 70000 bytes go as 32768, 32768 and 4464.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, sizeof buffer));
        source.ReadBuffer(buffer, n);
        WriteBuffer(buffer, n);
        count -= n;
    }
}

int64_t TStream::Size() {
    int64_t here = Position();
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    // Measuring moved the position to the end, so the caller's place is restored.
    SetPosition(here);
    return end;
}
