// Expanding members to files: selection, target paths, the check-file event,
// free space, directories, the member's data, checksum, date and attributes.
#include <algorithm>
#include <climits>
#include <memory>

#include "archive/quarry.h"
#include "platform/filesys.h"

bool TQuarry::NameInList(const TStringList& list, const std::string& name) { return list.IndexOf(name) >= 0; }

std::string TQuarry::DirectoryPart(const std::string& path) {
    size_t pos = path.find_last_of("\\:");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

bool TQuarry::EscapesTarget(const std::string& name) {
    if (!name.empty() && name[0] == '\\') return false;  // absolute: the caller's policy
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
    if (path.empty()) return;
    std::string dir = path;
    if (dir.back() == '\\') dir.pop_back();
    if (dir.size() < 3) return;  // a drive such as C: counts as existing
    if (platform::DirectoryExists(dir)) return;
    MakeDirectoryPath(DirectoryPart(dir));  // outermost first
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
                if (target == nameTarget && EscapesTarget(name)) throw EUnsafeMemberName(name);
                if (!codec_methods::CanExpand(mh.Method, static_cast<bool>(OnExpand))) {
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
