// Members packed ahead on helper threads, one per processor, and handed to
// the archive writer in their order: a tree of many files packs on every
// core, and the archive is the same whatever the number of threads (each
// member is packed on its own).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "packer/archive_writer.h"
#include "platform/no_copy.h"
#include "tools/quarry/pack_command.h"

class TPackAhead : private TNoCopy {
public:
    // files must stay as they are while this lives. threads 0: one per
    // processor; with fewer than two, nothing is packed ahead.
    TPackAhead(const std::vector<TPackInput>& files, uint8_t method, int level, size_t threads = 0);
    // Stops the helpers (a member being packed is finished first).
    ~TPackAhead();

    // Member i packed, waiting for it if need be; raises what packing it
    // raised. nullopt for a member the caller packs itself (a large file,
    // packed a piece at a time, or nothing is packed ahead). Members are
    // taken in order, each once.
    std::optional<packer::PackedMember> Take(size_t i);

private:
    // Neighbouring members packed by one helper in one go.
    struct Batch {
        size_t first = 0;
        size_t end = 0;  // one past the last
        bool done = false;
        std::vector<packer::PackedMember> members;
        std::exception_ptr error;  // of the first member that failed
        size_t failed = 0;         // its index
    };

    void Work(uint8_t method, int level);
    void PackBatch(Batch& batch, packer::TEncoderContext& context, uint8_t method, std::vector<uint8_t>& buffer);

    const std::vector<TPackInput>& files_;
    std::vector<Batch> batches_;
    std::vector<size_t> batchOf_;  // batch index per member; npos: packed by the caller
    std::mutex mutex_;
    std::condition_variable work_;  // a batch may be started, or stop
    std::condition_variable done_;  // a batch is done
    size_t next_ = 0;               // the next batch to start
    size_t taken_ = 0;              // batches before this one are handed over
    size_t ahead_ = 0;              // how many batches may be started beyond taken_
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};
