// Streams on files named by native paths, for the tools (the core names its
// files in its own '\' form through TFileStream instead). Failures raise
// ENativeFileError with the file name and the system's reason, so a full disk
// or an I/O error is never taken for the end of the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/no_copy.h"
#include "platform/stream.h"

class TNativeFileStream : public TStream {
public:
    // Opens path for reading.
    explicit TNativeFileStream(const std::filesystem::path& path);
    // Makes path as a new file for writing; nullptr when a file
    // of that name exists already (it is never taken over).
    static std::unique_ptr<TNativeFileStream> CreateNew(const std::filesystem::path& path);
    // Opens path, which exists and is no regular file (a FIFO, a device),
    // for writing straight into it.
    static std::unique_ptr<TNativeFileStream> OpenForWriting(const std::filesystem::path& path);
    // The process's standard input or output, in binary mode; shownAs names
    // it in messages.
    static std::unique_ptr<TNativeFileStream> StandardInput(const std::string& shownAs);
    static std::unique_ptr<TNativeFileStream> StandardOutput(const std::string& shownAs);
    ~TNativeFileStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Flushes and closes; raises ENativeFileError when buffered data could
    // not be written. Further calls do nothing.
    void Close();

private:
    TNativeFileStream(std::FILE* file, const std::filesystem::path& path) : path_(path), file_(file) {}
    [[noreturn]] void Fail(const char* what, const TSystemError& error) const;
    // The reason of the last failed stdio call, as this system reports it.
    static TSystemError StdioError();
    // Moves file to offset from whence (SEEK_SET, SEEK_CUR, SEEK_END) with
    // 64-bit offsets; the new position, or -1.
    static int64_t SeekFile(std::FILE* file, int64_t offset, int whence);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// What the system keeps of a file beside its bytes.
struct TNativeFileFacts {
    bool regular = false;        // a plain file (no directory, device or FIFO)
    int64_t size = 0;
    int64_t modified = 0;        // last write, seconds since the Unix epoch
    bool ownerWritable = false;  // POSIX: the owner's write bit; Windows: not read-only
    bool executable = false;     // POSIX: an execute bit; Windows: the C runtime's rule (by the name)
};

// A file read with the system's own calls, without a stdio buffer: packing
// many small files spends most of its time in system calls, so each one
// counts (one open, one look at the open file, one read, one close).
// Failures raise ENativeFileError with the file name and the system's reason.
class TNativeFileReader : private TNoCopy {
public:
    explicit TNativeFileReader(const std::filesystem::path& path);
    ~TNativeFileReader();

    // The open file's facts, from one call on it.
    TNativeFileFacts Facts() const;
    // Up to count bytes with one system call; 0 at the end. From a regular
    // file fewer than count only at its end.
    size_t Read(void* buffer, size_t count);

private:
    [[noreturn]] void Fail(const char* what, const TSystemError& error) const;

    std::filesystem::path path_;
    intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
};

// The path of the running program's own executable file; empty when the
// system does not tell.
std::filesystem::path RunningProgramPath();
