// Expanding members to files: selection, target paths, the check-file event,
// free space, directories, the member's data, checksum, date and attributes.
#include <algorithm>
#include <climits>
#include <memory>

#include "archive/quarry.h"
#include "platform/filesys.h"

bool TQuarry::NameInList(const TStringList& list, const std::string& name) { return list.IndexOf(name) >= 0; }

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

void TQuarry::ExpandArchiveFile(const std::string& fileName, TStringList* selectionList) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    ExpandArchive(stream, selectionList);
}

namespace {

// What becomes of one member of the walk.
enum class TMemberAction {
    kPassOver,     // not selected, or the check-file handler cleared its target
    kStop,         // the check-file handler answered "*": the walk ends here
    kUnsupported,  // no decoder: passed over, then EUnsupportedMethod
    kTest,         // expanded into nowhere and checked
    kExpandToFile  // expanded to the target file
};

// The member's path before the check-file handler sees it: a name that
// begins with '\' stands as it is, any other goes under the target path.
std::string TargetOf(const TQuarry& quarry, const std::string& name) {
    return (!name.empty() && name[0] == '\\') ? name : quarry.TargetPath() + name;
}

// Decides what happens to a member; target is where it goes. Raises
// EUnsafeMemberName for a name with a ".." segment when writing, unless
// the handler chose another target.
TMemberAction DecideMember(TQuarry& quarry, const std::string& name, const MemberHeader& mh,
                           const TStringList* selectionList, std::string& target) {
    if (selectionList != nullptr && !TQuarry::NameInList(*selectionList, name)) return TMemberAction::kPassOver;
    const std::string nameTarget = TargetOf(quarry, name);
    target = nameTarget;
    if (quarry.OnCheckFile) quarry.OnCheckFile(target, TQuarryProcessMode::qpmExpand);
    if (target.empty()) return TMemberAction::kPassOver;
    if (target == "*") return TMemberAction::kStop;
    // A test run writes nothing, so no name can do harm there.
    if (!quarry.TestOnly && target == nameTarget && TQuarry::EscapesTarget(name)) throw EUnsafeMemberName(name);
    if (!codec_methods::CanExpand(mh.Method, static_cast<bool>(quarry.OnExpand))) return TMemberAction::kUnsupported;
    return quarry.TestOnly ? TMemberAction::kTest : TMemberAction::kExpandToFile;
}

// Expands the member to target: free space, directories, the file, its
// data, date and attributes. False when the file could not be made and the
// quarry passes such members over.
bool ExpandToFile(TQuarry& quarry, TStream& stream, const MemberHeader& mh, const std::string& methodID,
                  const std::string& target) {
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

}  // namespace

void TQuarry::ExpandArchive(TStream& stream, TStringList* selectionList) {
    TStringList written;
    ArchiveHeader header;
    std::string methodID;
    ReadArchiveHeader(stream, header, methodID);

    archive_format::TMemberReach reach(header.TotalSize);
    MemberHeader mh;
    std::string name;
    while (ReadMemberHeader(stream, mh, name)) {
        if (!reach.Reaches()) break;
        // Where the next member header stands, whatever happens to this one.
        const int64_t nextHeader = stream.Position() + std::max<int32_t>(mh.CompressedSize, 0);
        std::string target;
        const TMemberAction action = DecideMember(*this, name, mh, selectionList, target);
        if (action == TMemberAction::kStop) break;  // this member is not counted
        switch (action) {
            case TMemberAction::kUnsupported:
                stream.SetPosition(nextHeader);
                throw EUnsupportedMethod(mh.Method);
            case TMemberAction::kTest: {
                TNullStream sink;
                ExpandMember(sink, stream, mh.CompressedSize, mh.UnpackedSize, mh.Checksum, mh.Method, methodID,
                             mh.Lock);
                written.Add(target);
                break;
            }
            case TMemberAction::kExpandToFile:
                if (ExpandToFile(*this, stream, mh, methodID, target)) written.Add(target);
                break;
            default:
                break;
        }
        // A decoder may stop short of the member's end on damaged data.
        stream.SetPosition(nextHeader);
        reach.Pass(mh.UnpackedSize);
    }

    if (selectionList != nullptr) {
        selectionList->Clear();
        for (int i = 0; i < written.Count(); ++i) selectionList->Add(written[i]);
    }
}
