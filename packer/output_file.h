// Files for the packing tools: streams on native paths whose errors carry
// the system's reason, and an output file that appears under its name only
// once it is complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace packer {

// A stream on a file named by a native path (no '\' mapping). Read and write
// failures raise Exception with the file name and the system's reason, so a
// full disk or an I/O error is never taken for the end of the data.
class TNativeFileStream : public TStream {
public:
    // Opens path for reading.
    explicit TNativeFileStream(const std::filesystem::path& path);
    // Takes over an open file; path names it in messages.
    TNativeFileStream(std::FILE* file, const std::filesystem::path& path);
    ~TNativeFileStream() override;
    TNativeFileStream(const TNativeFileStream&) = delete;
    TNativeFileStream& operator=(const TNativeFileStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Flushes and closes; raises Exception when buffered data could not be
    // written. Further calls do nothing.
    void Close();

private:
    [[noreturn]] void Fail(const char* what, int error) const;

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// Reads a whole file; raises Exception with the reason when it cannot.
// Refuses files over limit bytes without reading them.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, int64_t limit);

// A new file written beside target under a temporary name and renamed over
// target by Commit(). Without a Commit (an exception on the way), the
// temporary file is removed and target stays as it was.
class TReplacementFile {
public:
    explicit TReplacementFile(const std::filesystem::path& target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    TStream& Stream() { return *stream_; }
    const std::filesystem::path& TempPath() const { return temp_; }

    // Closes the file, makes it executable when asked (execute bits where
    // read bits are set, as chmod +x does under the usual umask) and renames
    // it to the target.
    void Commit(bool executable = false);

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<TNativeFileStream> stream_;
    bool committed_ = false;
};

}  // namespace packer
