// Members packed ahead on helper threads, handed over in order.
#include "tools/quarry/pack_ahead.h"

#include <algorithm>
#include <system_error>

namespace {

// A batch holds neighbouring members up to these bounds: few enough hand-overs
// for tiny files, little memory held for large ones.
constexpr size_t kBatchMembers = 256;
constexpr int64_t kBatchBytes = int64_t{256} << 10;
// Batches each helper may be ahead of the writer: the memory packed members
// wait in stays bounded.
constexpr size_t kBatchesAheadPerHelper = 4;
constexpr size_t kMaxHelpers = 8;
constexpr size_t kNone = static_cast<size_t>(-1);

}  // namespace

// An empty batchOf_ tells Take that nothing is packed ahead. The batches are complete before the
// first helper starts, so helpers and writer share batches_ without it ever growing under them.
TPackAhead::TPackAhead(const std::vector<TPackInput>& files, uint8_t method, int level, size_t threads)
    : files_(files) {
    if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxHelpers);
    if (threads < 2 || files.size() < 2) return;
    batchOf_.assign(files.size(), kNone);
    int64_t bytes = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const TPackInput& f = files[i];
        const int64_t size = f.content ? static_cast<int64_t>(f.content->size()) : f.facts.size;
        // A large file also ends the current batch, because the next member no longer follows
        // back().end. With members 0 and 1 small, 2 large and 3 small, the batches are [0,2) and
        // [3,4).
        if (!f.content && size > packer::kWholeMember) continue;  // packed a piece at a time by the writer
        // The byte bound is tested before a member is added, so its last member may carry a batch
        // past it. Of three 200 KiB members, the second joins at 200 KiB and the third, met at 400
        // KiB, opens a new batch.
        if (batches_.empty() || batches_.back().end != i || batches_.back().end - batches_.back().first >= kBatchMembers ||
            bytes >= kBatchBytes) {
            batches_.emplace_back();
            batches_.back().first = i;
            bytes = 0;
        }
        batches_.back().end = i + 1;
        bytes += size;
        batchOf_[i] = batches_.size() - 1;
    }
    ahead_ = kBatchesAheadPerHelper * threads;
    helpers_.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            helpers_.emplace_back([this, method, level] { Work(method, level); });
        } catch (const std::system_error&) {
            break;  // the helpers there do it all
        }
    }
    if (helpers_.empty()) batchOf_.clear();  // the writer packs everything itself
}

TPackAhead::~TPackAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    // Joined here because the helpers use the mutex, the conditions and the batches until they
    // return.
    for (std::thread& t : helpers_) t.join();
}

void TPackAhead::Work(uint8_t method, int level) {
    packer::TEncoderContext context(level);
    std::vector<uint8_t> buffer;
    for (;;) {
        size_t b;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With two helpers ahead_ is 8: batches 0 to 7 may start at once, and batch 8 waits
            // until batch 0 is handed over and taken_ becomes 1.
            work_.wait(lock, [&] { return stop_ || next_ >= batches_.size() || next_ < taken_ + ahead_; });
            if (stop_ || next_ >= batches_.size()) return;
            b = next_++;
        }
        // Packing runs without the lock. Raising next_ under the lock gave batch b to this helper
        // alone.
        PackBatch(batches_[b], context, method, buffer);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex after packing ends, so that a writer that sees done also sees
            // the members or the error.
            batches_[b].done = true;
        }
        done_.notify_all();
    }
}

void TPackAhead::PackBatch(Batch& batch, packer::TEncoderContext& context, uint8_t method,
                           std::vector<uint8_t>& buffer) {
    for (size_t i = batch.first; i < batch.end; ++i) {
        const TPackInput& f = files_[i];
        try {
            if (i == batch.first) batch.members.reserve(batch.end - batch.first);
            if (f.content) {
                packer::PackedMember m;
                m.packed = packer::PackContent(context, method, f.content->data(), f.content->size());
                m.size = f.content->size();
                m.checksum = packer::ContentChecksum(f.content->data(), f.content->size());
                batch.members.push_back(std::move(m));
            } else {
                batch.members.push_back(packer::PackWholeFile(context, method, f.path, f.facts.size, buffer));
            }
        } catch (...) {
            // the writer raises it when it comes to this member
            batch.error = std::current_exception();
            batch.failed = i;
            return;
        }
    }
}

std::optional<packer::PackedMember> TPackAhead::Take(size_t i) {
    if (batchOf_.empty() || batchOf_[i] == kNone) return std::nullopt;
    const size_t b = batchOf_[i];
    Batch& batch = batches_[b];
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return batch.done; });
    }
    // Members before the failed one were packed and are still handed over, so the error surfaces
    // at the member it belongs to.
    if (batch.error && i >= batch.failed) std::rethrow_exception(batch.error);
    std::optional<packer::PackedMember> m(std::move(batch.members[i - batch.first]));
    // The batch's last member frees its memory and moves the window on, which may let a waiting
    // helper start.
    if (i + 1 == batch.end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.members = {};
            taken_ = b + 1;
        }
        work_.notify_all();
    }
    return m;
}
