// Helpers shared by the tests: fixture paths, scratch directories, archive
// building in memory, and running the command-line tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "platform/no_copy.h"
#include "platform/stream.h"

namespace testing_support {

// Path of a file under tests/data.
std::string DataPath(const std::string& relative);
// Path of a built executable (build/bin/NAME).
std::string BinPath(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A fresh, empty directory that is removed with everything in it when the
// object goes away.
class ScratchDir : private TNoCopy {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

uint32_t ByteSum(const std::vector<uint8_t>& bytes);

// One member for BuildArchive.
struct TestMember {
    std::string name;
    std::vector<uint8_t> packed;    // the data as it stands in the archive
    int32_t unpackedSize = 0;
    uint8_t method = 0;
    int32_t checksum = 0;
    int32_t fileDate = 0x00210000;  // 1980-01-01 00:00:00
    int16_t attributes = 0x20;
    int32_t lock = 0;
    // The header's CompressedSize when it is not packed.size() (a lying header).
    std::optional<int32_t> compressedSize;
};

// A stored member whose checksum and sizes match its content.
TestMember StoredMember(const std::string& name, const std::vector<uint8_t>& content);
// A run-length member whose packed form is its content (which must hold no
// byte 148, so that every byte is a literal).
TestMember RleMember(const std::string& name, const std::string& content);
// Builds an archive image; totalSize < 0 means the sum of the unpacked sizes.
std::vector<uint8_t> BuildArchive(const std::vector<TestMember>& members,
                                  const char* methodID = "NON", int32_t totalSize = -1,
                                  uint8_t archiveType = 1);

std::vector<uint8_t> Bytes(const std::string& s);
// The lowest method number the method table (codecs/methods.h) leaves
// unused: a member of it has no decoder and no encoder.
uint8_t UnusedMethodNumber();
// n bytes from a fixed-seed generator: the same on every run.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// Runs a command line through /bin/sh; captures stdout and stderr.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
CommandResult RunCommand(const std::string& commandLine);
// Quotes a string for /bin/sh.
std::string ShellQuote(const std::string& s);

}  // namespace testing_support
