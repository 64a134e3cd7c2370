// A file of a fuzz target's own in the temporary directory, named after the
// process (runs side by side do not meet) and removed when the process
// ends, so that a replay or a fuzzing run leaves nothing behind.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // Replaces the file's bytes with data's; a failure ends the run, as the
    // input could not be tried.
    void Write(const uint8_t* data, size_t size) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }

private:
    std::filesystem::path path_;
};
