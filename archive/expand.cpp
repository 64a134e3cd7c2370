// Expanding members to files: selection, target paths, the check-file event,
// free space, directories, the member's data, checksum, date and attributes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "archive/quarry.h"
#include "platform/filesys.h"

namespace {

// Members whose data this component can turn into content.
bool HasDecoder(uint8_t method, bool customHandler) {
    switch (method) {
        case archive_format::kStored:
        case archive_format::kRle:
        case archive_format::kLzh:
        case archive_format::kLh5:
            return true;
        case archive_format::kCustom:
            return customHandler;
        default:
            return false;
    }
}

}  // namespace

bool TQuarry::NameInList(const TStringList& list, const std::string& name) {
    for (int i = 0; i < list.Count(); ++i)
        if (TStringList::SameTextAscii(list[i], name)) return true;
    return false;
}

std::string TQuarry::DirectoryPart(const std::string& path) {
    // A colon ends a drive name only where the platform has drives.
    size_t pos = path.find_last_of(platform::ColonNamesDrive() ? "\\/:" : "\\/");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

bool TQuarry::EscapesTarget(const std::string& name) {
    // No honest name needs "..", absolute or not: "\out\..\x" leaves "\out\" too.
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("\\/", start);
        size_t len = (end == std::string::npos ? name.size() : end) - start;
        if (len == 2 && name.compare(start, 2, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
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
        } catch (const EFOpenError&) {
            int code = errno;
            throw EInOutError(code, "I/O error " + std::to_string(code) + ": cannot open " + target + " to measure it");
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
    if (!HasDecoder(method, static_cast<bool>(OnExpand))) throw EUnsupportedMethod(method);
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

void TQuarry::ExpandArchiveFile(const std::string& fileName, TStringList* selectionList) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    ExpandArchive(stream, selectionList);
}

void TQuarry::ExpandArchive(TStream& stream, TStringList* selectionList) {
    TStringList written;
    ArchiveHeader header;
    std::string methodID;
    ReadArchiveHeader(stream, header, methodID);

    uint32_t runningTotal = 0;  // a signed 32-bit sum that wraps as the format's does
    MemberHeader mh;
    std::string name;
    while (ReadMemberHeader(stream, mh, name)) {
        if (static_cast<int32_t>(runningTotal) >= header.TotalSize) break;
        // Where the next member header stands, whatever happens to this one.
        const int64_t nextHeader = stream.Position() + std::max<int32_t>(mh.CompressedSize, 0);
        auto passOver = [&] { stream.SetPosition(nextHeader); };

        if (selectionList != nullptr && !NameInList(*selectionList, name)) {
            passOver();
        } else {
            const std::string nameTarget = (!name.empty() && name[0] == '\\') ? name : TargetPath() + name;
            std::string target = nameTarget;
            if (OnCheckFile) OnCheckFile(target, TQuarryProcessMode::qpmExpand);
            if (target.empty()) {
                passOver();
            } else if (target == "*") {
                break;  // the handler ends the walk; this member is not counted
            } else {
                // A test run writes nothing, so no name can do harm there.
                if (!TestOnly && target == nameTarget && EscapesTarget(name)) throw EUnsafeMemberName(name);
                if (!HasDecoder(mh.Method, static_cast<bool>(OnExpand))) {
                    passOver();
                    throw EUnsupportedMethod(mh.Method);
                }
                if (TestOnly) {
                    TNullStream sink;
                    ExpandMember(sink, stream, mh.CompressedSize, mh.UnpackedSize, mh.Checksum, mh.Method,
                                 methodID, mh.Lock);
                    written.Add(target);
                    passOver();
                } else {
                    if (SpaceForTarget(target) < mh.UnpackedSize) throw EInsufficientDiskSpace(target);
                    if (MakeDirectories) MakeDirectoryPath(DirectoryPart(target));
                    std::unique_ptr<TFileStream> file;
                    try {
                        file = std::make_unique<TFileStream>(target, TFileMode::fmCreate);
                    } catch (const EFCreateError&) {
                        if (ExceptionOnFileError) throw;
                    }
                    if (!file) {
                        passOver();
                    } else {
                        try {
                            ExpandMember(*file, stream, mh.CompressedSize, mh.UnpackedSize, mh.Checksum,
                                         mh.Method, methodID, mh.Lock);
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
                        written.Add(target);
                        file.reset();
                        platform::SetFileAttributes(target, mh.Attributes);
                        // A decoder may stop short of the member's end on damaged data.
                        passOver();
                    }
                }
            }
        }
        runningTotal += static_cast<uint32_t>(mh.UnpackedSize);
    }

    if (selectionList != nullptr) {
        selectionList->Clear();
        for (int i = 0; i < written.Count(); ++i) selectionList->Add(written[i]);
    }
}
