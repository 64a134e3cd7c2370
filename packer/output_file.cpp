#include "packer/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/exceptions.h"

#ifdef _WIN32
#define fseeko _fseeki64
#define ftello _ftelli64
#endif

namespace packer {

namespace fs = std::filesystem;

TNativeFileStream::TNativeFileStream(const fs::path& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail("Cannot open", errno);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::fclose(file_);
        file_ = nullptr;
        Fail("Cannot open", EISDIR);
    }
}

TNativeFileStream::TNativeFileStream(std::FILE* file, const fs::path& path) : path_(path), file_(file) {}

TNativeFileStream::~TNativeFileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

void TNativeFileStream::Fail(const char* what, int error) const {
    throw Exception(std::string(what) + " " + path_.string() + ": " + std::strerror(error));
}

int32_t TNativeFileStream::Read(void* buffer, int32_t count) {
    if (file_ == nullptr || count <= 0) return 0;
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), file_);
    if (n < static_cast<size_t>(count) && std::ferror(file_)) Fail("Cannot read", errno);
    return static_cast<int32_t>(n);
}

int32_t TNativeFileStream::Write(const void* buffer, int32_t count) {
    if (file_ == nullptr || count <= 0) return 0;
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), file_);
    if (n < static_cast<size_t>(count)) Fail("Cannot write", errno);
    return static_cast<int32_t>(n);
}

int64_t TNativeFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (file_ == nullptr) return -1;
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    if (fseeko(file_, offset, whence) != 0) Fail("Cannot seek in", errno);
    return static_cast<int64_t>(ftello(file_));
}

void TNativeFileStream::Close() {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    file_ = nullptr;
    bool failed = std::ferror(f) != 0;
    failed |= std::fflush(f) != 0;
    int error = errno;
    failed |= std::fclose(f) != 0;
    if (failed) Fail("Cannot write", error ? error : errno);
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path, int64_t limit) {
    TNativeFileStream in(path);
    std::vector<uint8_t> data;
    std::error_code ec;
    auto expected = fs::file_size(path, ec);
    if (!ec && static_cast<int64_t>(expected) <= limit) data.reserve(static_cast<size_t>(expected));
    uint8_t chunk[65536];
    for (;;) {
        int32_t n = in.Read(chunk, sizeof chunk);
        if (n <= 0) break;
        if (static_cast<int64_t>(data.size()) + n > limit)
            throw Exception("File larger than " + std::to_string(limit) + " bytes: " + path.string());
        data.insert(data.end(), chunk, chunk + n);
    }
    return data;
}

TReplacementFile::TReplacementFile(const fs::path& target) : target_(target) {
    std::random_device seed;
    std::mt19937 pick(seed());
    // Beside the target, so that the final rename stays on one file system.
    for (int attempt = 0;; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp%06x", static_cast<unsigned>(pick() & 0xFFFFFF));
        temp_ = target_;
        temp_ += suffix;
        // "x": never take over a file that someone else made meanwhile.
        std::FILE* file = std::fopen(temp_.c_str(), "wbx");
        if (file != nullptr) {
            stream_ = std::make_unique<TNativeFileStream>(file, temp_);
            return;
        }
        int error = errno;
        if (error != EEXIST || attempt >= 20)
            throw Exception("Cannot create " + target_.string() + ": " + std::strerror(error));
    }
}

TReplacementFile::~TReplacementFile() {
    if (committed_) return;
    stream_.reset();
    std::error_code ec;
    fs::remove(temp_, ec);
}

void TReplacementFile::Commit(bool executable) {
    stream_->Close();
    std::error_code ec;
    if (executable) {
        fs::perms p = fs::status(temp_, ec).permissions();
        if (!ec) {
            fs::perms add = fs::perms::none;
            if ((p & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
            if ((p & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
            if ((p & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
            fs::permissions(temp_, add | fs::perms::owner_exec, fs::perm_options::add, ec);
        }
        if (ec) throw Exception("Cannot make " + temp_.string() + " executable: " + ec.message());
    }
    fs::rename(temp_, target_, ec);
    if (ec) throw Exception("Cannot rename " + temp_.string() + " to " + target_.string() + ": " + ec.message());
    committed_ = true;
}

}  // namespace packer
