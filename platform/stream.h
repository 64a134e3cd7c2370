// Byte streams: a plain Read that returns how many bytes it delivered
// (0 at the end and on a read error), whole-buffer reads and writes that
// raise on a short transfer, seek, position and size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A stream stands for a position in one file or buffer, which a copy would
// share or lose: streams are passed by reference, never copied.
class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    // Raises EReadError unless exactly count bytes were read.
    void ReadBuffer(void* buffer, int32_t count);
    // Raises EWriteError unless exactly count bytes were written.
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from source; EReadError when source ends early.
    void CopyFrom(TStream& source, int64_t count);

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();

protected:
    // Why the last Write moved fewer bytes than asked, where the stream
    // knows (Code 0: it does not); WriteBuffer's EWriteError carries it.
    virtual TSystemError WriteFailure() const { return {}; }
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// Swallows everything written to it; used to test an archive without
// writing files.
class TNullStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override {
        if (count > 0) size_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

private:
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

// A read-only view of length bytes of another stream, from start on: the
// view's position 0 is start, and it ends where the length ends, so a reader
// sees only those bytes and cannot run on into what follows them. Writes are
// refused (Write delivers 0, so WriteBuffer raises EWriteError).
class TWindowStream : public TStream {
public:
    TWindowStream(TStream& base, int64_t start, int64_t length) : base_(base), start_(start), length_(length) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return length_; }

private:
    TStream& base_;
    int64_t start_, length_, pos_ = 0;
};

// File open modes. Create makes a new file or empties an existing one and
// opens it for reading and writing. Where the system has sharing modes
// (Windows), fmOpenReadShared lets other processes read and write the file
// while it is held and every other mode shares nothing; elsewhere
// fmOpenReadShared is fmOpenRead. Where opening a FIFO waits for a writer
// (POSIX), fmOpenReadShared opens only a regular file and refuses anything
// else at once (Windows opens a pipe or a device without waiting; it has no
// size, which the setup file's readers check).
enum class TFileMode { fmOpenRead, fmOpenReadShared, fmOpenReadWrite, fmCreate };

// A stream on an operating-system file. Paths are given in the core's form
// (backslash separators); the platform layer maps them to its own.
// The constructor raises EFOpenError or EFCreateError with the file name.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    const std::string& FileName() const { return fileName_; }
    // Sets the file's last-write time from an MS-DOS date and time taken
    // as local time. Returns false when the platform refused.
    bool SetDosDate(int32_t dosDateTime);

protected:
    TSystemError WriteFailure() const override { return writeError_; }

private:
    std::string fileName_;
    intptr_t handle_;
    TSystemError writeError_;  // the system's reason when the last Write fell short
};
