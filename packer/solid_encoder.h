// The packing side of the solid payload: a write-only stream that
// compresses what is written to it into one zstd frame (with its content
// checksum) or one xz stream (CRC-32), as the stock engine's decoder
// (solid/solid_source.h) requires. The output depends only on the bytes and
// the options, never on the machine or the number of threads: the same
// input gives the same setup.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "solid/solid_source.h"

namespace packer {

struct TSolidOptions {
    solid::TCompression Method = solid::TCompression::Zstd;
    // zstd 1..22, xz 0..9; -1: the method's default (zstd 19, xz 9).
    int Level = -1;
    // xz's extreme variant of its preset (xz -9e).
    bool Extreme = false;
    // zstd's long-distance matching over a 128 MiB window (zstd --long).
    bool LongWindow = false;
    // 0: one thread. N >= 1: N worker threads; the output is the same for
    // every N >= 1 (but differs from the one-thread output, whose blocks
    // are not cut for workers). A library built without threads (Debian's
    // static libzstd) compresses in one thread whatever N is.
    int Threads = 0;
    // The number of bytes that will be written, when known: stored in
    // zstd's frame header, and it shrinks the window (and so the engine's
    // memory) to what the input needs. -1: unknown.
    int64_t ContentSize = -1;
};

// The level an option of -1 stands for; the range a method accepts.
int DefaultLevel(solid::TCompression method);
int MinLevel(solid::TCompression method);
int MaxLevel(solid::TCompression method);

class TSolidEncoder : public TStream {
public:
    // Raises Exception for a level out of the method's range or options the
    // library refuses. Method None copies the bytes as they are.
    TSolidEncoder(TStream& out, const TSolidOptions& options);
    ~TSolidEncoder() override;

    // Compresses count bytes; raises Exception on a codec failure and the
    // output stream's EWriteError when it cannot be written.
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Read(void*, int32_t) override { return 0; }
    // Only the position (the bytes written so far) can be asked for.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(in_); }

    // Ends the stream and writes what the codec still holds. Without it the
    // output is no whole stream; a second call does nothing.
    void Finish();

    uint64_t BytesIn() const { return in_; }
    uint64_t BytesOut() const { return out_; }

private:
    struct TCodec;
    void Emit(const uint8_t* data, size_t n);

    TStream& output_;
    TSolidOptions options_;
    TCodec* codec_ = nullptr;
    uint64_t in_ = 0, out_ = 0;
    bool finished_ = false;
};

}  // namespace packer
