// A file of a fuzz target's own in the temporary directory, named after the
// process (runs side by side do not meet) and removed when the process
// ends, so that a replay or a fuzzing run leaves nothing behind.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class TFuzzScratchFile {
public:
    // stem: the target's name; ending: what follows the process number.
    TFuzzScratchFile(const std::string& stem, const std::string& ending)
        : path_(std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + ending)) {}
    ~TFuzzScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TFuzzScratchFile(const TFuzzScratchFile&) = delete;
    TFuzzScratchFile& operator=(const TFuzzScratchFile&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};
