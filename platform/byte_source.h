// A source of bytes read once, front to back: a payload as it is expanded
// (stored, or through a decoder: solid/solid_source.h), which the tar reader
// (format/tar.h) reads. Unlike TStream it
// cannot seek and has no size, and a failure is an exception, never a short
// read: Read delivers 0 only at the true end of the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exceptions.h"
#include "platform/stream.h"

// The source's bytes are damaged, cut short or not what they claim to be;
// the message says which and where.
class EDamagedSource : public Exception {
public:
    using Exception::Exception;
};

class TByteSource {
public:
    virtual ~TByteSource() = default;

    // Up to count bytes into buffer; at least one unless the source has
    // ended, 0 at its end. Raises EDamagedSource on damage, or the stream's
    // error when the bytes beneath cannot be read.
    virtual size_t Read(void* buffer, size_t count) = 0;

    // How far the source has read into what lies beneath it, of how much:
    // for progress (compressed bytes, not the bytes Read delivers). 0 of 0:
    // the source does not know.
    virtual uint64_t Consumed() const { return 0; }
    virtual uint64_t Total() const { return 0; }

    // Exactly n bytes, or EDamagedSource naming what was being read
    // ("a tar header") when the source ends first.
    void ReadExact(void* buffer, size_t n, const char* what) {
        auto* buf = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            size_t got = Read(buf, n);
            if (got == 0) throw EDamagedSource(std::string("the payload ends inside ") + what + ": cut short?");
            buf += got;
            n -= got;
        }
    }
};

// The bytes of a stream as they lie (a stored payload): length bytes of
// base from its position on. Ending before length is damage, not the end.
class TStoredSource : public TByteSource {
public:
    TStoredSource(TStream& base, uint64_t length) : base_(base), length_(length) {}

    size_t Read(void* buf, size_t n) override {
        if (n > length_ - done_) n = static_cast<size_t>(length_ - done_);
        if (n > 0x40000000) n = 0x40000000;
        if (n == 0) return 0;
        int32_t got = base_.Read(buf, static_cast<int32_t>(n));
        if (got <= 0)
            throw EDamagedSource("the payload ends after " + std::to_string(done_) + " of its " +
                                 std::to_string(length_) + " bytes: cut short?");
        done_ += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
    uint64_t Consumed() const override { return done_; }
    uint64_t Total() const override { return length_; }

private:
    TStream& base_;
    uint64_t length_, done_ = 0;
};
