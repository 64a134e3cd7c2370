// The memory, null and window streams. A file of their own: the stub uses
// none of them, and MinGW's linker takes every function of an object it
// links.
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

namespace {
int64_t Resolve(int64_t offset, TSeekOrigin origin, int64_t pos, int64_t size) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos : size;
    int64_t target = base + offset;
    return target < 0 ? 0 : target;
}
}  // namespace

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    int64_t size = static_cast<int64_t>(data_.size());
    if (count <= 0 || pos_ >= size) return 0;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - pos_));
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(count);
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    pos_ = Resolve(offset, origin, pos_, static_cast<int64_t>(data_.size()));
    return pos_;
}

int64_t TNullStream::Seek(int64_t offset, TSeekOrigin origin) {
    pos_ = Resolve(offset, origin, pos_, size_);
    return pos_;
}

int32_t TWindowStream::Read(void* buffer, int32_t count) {
    int64_t left = length_ - pos_;
    if (count <= 0 || left <= 0) return 0;
    // The base may have been moved by someone else since the last read; a
    // seek that fails is a read that fails, never a read from elsewhere.
    if (base_.Seek(start_ + pos_, TSeekOrigin::soBeginning) != start_ + pos_) return 0;
    int32_t n = base_.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, left)));
    pos_ += n;
    return n;
}

int64_t TWindowStream::Seek(int64_t offset, TSeekOrigin origin) {
    pos_ = Resolve(offset, origin, pos_, length_);
    return pos_;
}
