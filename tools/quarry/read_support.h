// Pieces the quarry commands share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/stream.h"

// A mistake in the command line (exit status 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A non-negative byte offset; decimal, or hexadecimal with 0x.
int64_t ParseOffset(const std::string& text);

// Opens ARCHIVE for reading and places it at offset; raises EFOpenError for
// a file that cannot be opened and Exception for an offset past its end.
std::unique_ptr<TFileStream> OpenArchiveAt(const std::string& path, int64_t offset);

// A read-only view of length bytes of another stream, from start on: the
// view's position 0 is start, and it ends where the length ends.
class TStreamWindow : public TStream {
public:
    TStreamWindow(TStream& base, int64_t start, int64_t length) : base_(base), start_(start), length_(length) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return length_; }

private:
    TStream& base_;
    int64_t start_, length_, pos_ = 0;
};

// Prints the listing of the archive that starts at offset in path; with a
// length, only those bytes are the archive (a setup's payload follows them).
int ListArchive(const std::string& path, int64_t offset, FILE* out, int64_t length = -1);
