// TNativeFileStream: the parts that C's stdio serves alike on every system.
#include "platform/native_file.h"

// Moves bytes through a stdio FILE and turns a failed transfer, seek or close into an
// ENativeFileError that carries the path and the system's reason. A null file_ marks a closed
// stream: reads and writes then give 0 and a seek gives -1. The destructor closes without looking
// at the outcome, so a writer must call Close first to hear of data that could not be flushed.
TNativeFileStream::~TNativeFileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

namespace {

// "Cannot read /path: the system's reason", the one form of both classes.
[[noreturn]] void FailOn(const char* what, const std::filesystem::path& path, const TSystemError& error) {
    throw ENativeFileError(std::string(what) + " " + path.string() + ": " + error.Reason, error);
}

}  // namespace

void TNativeFileStream::Fail(const char* what, const TSystemError& error) const { FailOn(what, path_, error); }

void TNativeFileReader::Fail(const char* what, const TSystemError& error) const { FailOn(what, path_, error); }

int32_t TNativeFileStream::Read(void* buffer, int32_t count) {
    if (file_ == nullptr || count <= 0) return 0;
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), file_);
    // fread comes back short both at the end and on an error; ferror tells them apart.
    if (n < static_cast<size_t>(count) && std::ferror(file_)) Fail("Cannot read", StdioError());
    return static_cast<int32_t>(n);
}

int32_t TNativeFileStream::Write(const void* buffer, int32_t count) {
    if (file_ == nullptr || count <= 0) return 0;
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), file_);
    if (n < static_cast<size_t>(count)) Fail("Cannot write", StdioError());
    return static_cast<int32_t>(n);
}

int64_t TNativeFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (file_ == nullptr) return -1;
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const int64_t position = SeekFile(file_, offset, whence);
    if (position < 0) Fail("Cannot seek in", StdioError());
    return position;
}

void TNativeFileStream::Close() {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    // Cleared before Fail can throw, so the destructor does not close the same FILE again.
    file_ = nullptr;
    bool failed = std::ferror(f) != 0;
    failed |= std::fflush(f) != 0;
    // Fetched before fclose, which can replace the reason fflush left.
    TSystemError error = StdioError();
    failed |= std::fclose(f) != 0;
    if (failed) Fail("Cannot write", error.Code != 0 ? error : StdioError());
}
