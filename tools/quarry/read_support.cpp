// Pieces the quarry commands share: offsets and opening an archive at one.
#include "tools/quarry/read_support.h"

#include <cerrno>
#include <cstdlib>

// Turns an offset given as text into a number and opens an archive placed at that offset, so the
// next read starts there. Bad text raises UsageError; a file that is too short raises Exception.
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
    // An offset equal to the size passes and leaves nothing to read.
    if (offset > size)
        throw Exception("offset " + std::to_string(offset) + " lies beyond the end of " + path + " (" +
                        std::to_string(size) + " bytes)");
    stream->SetPosition(offset);
    return stream;
}
