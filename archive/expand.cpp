// Expanding members to files: target paths, free space, directories, the
// member's data, checksum, date and attributes (the whole-archive walk:
// archive/expand_walk.cpp).
#include <algorithm>
#include <climits>
#include <memory>

#include "archive/quarry.h"
#include "platform/filesys.h"

std::string TQuarry::DirectoryPart(const std::string& path) {
    // A colon ends a drive name only where the platform has drives.
    size_t pos = path.find_last_of(platform::ColonNamesDrive() ? "\\/:" : "\\/");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

int32_t TQuarry::SpaceForTarget(const std::string& target) {
    if (!CheckSpaceBeforeExpand) return INT32_MAX;
    int64_t space = platform::FreeSpaceFor(target);
    if (space < 0 || space >= INT32_MAX) return INT32_MAX;
    if (platform::FileExists(target)) {
        // The file about to be replaced gives its room back.
        int64_t size;
        try {
            TFileStream existing(target, TFileMode::fmOpenRead);
            size = existing.Size();
        } catch (const EFOpenError& e) {
            throw EInOutError(e.Error, "I/O error " + std::to_string(e.Error.Code) + ": cannot open " + target +
                                           " to measure it");
        }
        space += size;
        if (space >= INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(space);
}

void TQuarry::MakeDirectoryPath(const std::string& path) {
    std::string dir = path;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    // A root (or nothing) is there; a drive such as C: exists when it is
    // mounted, and a short name such as \q is a directory to make.
    if (dir.empty() || platform::DirectoryExists(dir)) return;
    // The parent is looked for before the last character, so that a path
    // ending in ':' still shrinks and the recursion ends.
    std::string parent = DirectoryPart(dir.substr(0, dir.size() - 1));
    MakeDirectoryPath(parent);  // outermost first
    platform::CreateDir(dir);
}

void TQuarry::ExpandMember(TStream& dest, TStream& source, int32_t compressedSize,
                           int32_t unpackedSize, int32_t checksum, uint8_t method,
                           const std::string& methodID, int32_t lock) {
    if (method != archive_format::kStored && lock > 0) throw EInvalidKey();
    if (!codec_methods::CanExpand(method, static_cast<bool>(OnExpand))) throw EUnsupportedMethod(method);
    int32_t sum = 0;
    switch (method) {
        case archive_format::kStored:
            if (compressedSize > 0) dest.CopyFrom(source, compressedSize);
            return;  // a stored member's checksum is not tested
        case archive_format::kCustom:
            OnExpand(dest, source, compressedSize, unpackedSize, methodID, sum);
            break;
        default:
            sum = ExpandStream(dest, source, compressedSize, unpackedSize, method);
            break;
    }
    if (sum != checksum) throw EBadChecksum();
}

bool TQuarry::ExpandToFile(TStream& stream, const MemberHeader& mh, const std::string& methodID,
                           const std::string& target) {
    TQuarry& quarry = *this;
    if (quarry.SpaceForTarget(target) < mh.UnpackedSize) throw EInsufficientDiskSpace(target);
    if (quarry.MakeDirectories) TQuarry::MakeDirectoryPath(TQuarry::DirectoryPart(target));
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(target, TFileMode::fmCreate);
    } catch (const EFCreateError&) {
        if (quarry.ExceptionOnFileError) throw;
        return false;
    }
    try {
        quarry.ExpandMember(*file, stream, mh.CompressedSize, mh.UnpackedSize, mh.Checksum, mh.Method, methodID,
                            mh.Lock);
    } catch (const EInvalidKey&) {
        file.reset();
        platform::DeleteFile(target);
        throw;
    } catch (...) {
        file.reset();
        platform::SetFileAttributes(target, mh.Attributes);
        throw;
    }
    file->SetDosDate(mh.FileDate);  // a failure is ignored
    file.reset();
    platform::SetFileAttributes(target, mh.Attributes);
    return true;
}
