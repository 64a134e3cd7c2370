// Whole-file reads and replacement files for the packing tools.
#include "packer/output_file.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "platform/exceptions.h"

namespace packer {

namespace fs = std::filesystem;

// Reads files whole under a size cap, and builds an output under a random temporary name in the
// target's directory. The constructor opens the temporary stream, the caller fills it through
// Stream(), and Commit closes it, sets its mode and renames it over the target. The destructor
// deletes the temporary file unless committed_ is set.
std::vector<uint8_t> ReadWholeFile(const fs::path& path, int64_t limit) {
    TNativeFileStream in(path);
    std::vector<uint8_t> data;
    std::error_code ec;
    auto expected = fs::file_size(path, ec);
    // The size only saves reallocations; if it is unknown or over the limit, the loop below still
    // decides.
    if (!ec && static_cast<int64_t>(expected) <= limit) data.reserve(static_cast<size_t>(expected));
    uint8_t chunk[65536];
    for (;;) {
        int32_t n = in.Read(chunk, sizeof chunk);
        if (n <= 0) break;
        // Tested before the append, so data never grows past limit: with a limit of 100000, a
        // second full chunk would make 131072 and raises.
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
        // Never take over a file that someone else made meanwhile.
        try {
            stream_ = TNativeFileStream::CreateNew(temp_);
        } catch (const ENativeFileError& e) {
            throw Exception("Cannot create " + target_.string() + ": " + e.Error.Reason);
        }
        if (stream_ != nullptr) return;
        // Attempts count from 0, so 21 names are tried before giving up.
        if (attempt >= 20) throw Exception("Cannot create " + target_.string() + ": no free temporary name");
    }
}

TReplacementFile::~TReplacementFile() {
    if (committed_) return;
    // Released before the removal, because Windows normally refuses to delete an open file.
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
            // The owner always gets execute, the others only where they can read: 0640 becomes
            // 0750.
            fs::permissions(temp_, add | fs::perms::owner_exec, fs::perm_options::add, ec);
        }
        if (ec) throw Exception("Cannot make " + temp_.string() + " executable: " + ec.message());
    }
    fs::rename(temp_, target_, ec);
    if (ec) throw Exception("Cannot rename " + temp_.string() + " to " + target_.string() + ": " + ec.message());
    // Set only after the rename succeeded, so an exception from any earlier step leaves the
    // cleanup to the destructor.
    committed_ = true;
}

}  // namespace packer
