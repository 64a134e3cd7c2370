// Pieces the quarry commands share: offsets, opening an archive at one, stream windows.
#include "tools/quarry/read_support.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>

int64_t ParseOffset(const std::string& text) {
    if (text.empty()) throw UsageError("--offset needs a number");
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < 0)
        throw UsageError("--offset takes a non-negative number of bytes, not '" + text + "'");
    return static_cast<int64_t>(v);
}

std::unique_ptr<TFileStream> OpenArchiveAt(const std::string& path, int64_t offset) {
    auto stream = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
    int64_t size = stream->Size();
    if (offset > size)
        throw Exception("offset " + std::to_string(offset) + " lies beyond the end of " + path + " (" +
                        std::to_string(size) + " bytes)");
    stream->SetPosition(offset);
    return stream;
}

int32_t TStreamWindow::Read(void* buffer, int32_t count) {
    int64_t left = length_ - pos_;
    if (count <= 0 || left <= 0) return 0;
    base_.SetPosition(start_ + pos_);
    int32_t n = base_.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, left)));
    pos_ += n;
    return n;
}

int64_t TStreamWindow::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : length_;
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}
