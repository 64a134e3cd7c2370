// Files for the packing tools: whole-file reads, and an output file that
// appears under its name only once it is complete.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/native_file.h"
#include "platform/no_copy.h"
#include "platform/stream.h"

namespace packer {

// Reads a whole file; raises Exception with the reason when it cannot.
// Refuses files over limit bytes without reading them.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, int64_t limit);

// A new file written beside target under a temporary name and renamed over
// target by Commit(). Without a Commit (an exception on the way), the
// temporary file is removed and target stays as it was.
class TReplacementFile : private TNoCopy {
public:
    explicit TReplacementFile(const std::filesystem::path& target);
    ~TReplacementFile();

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
