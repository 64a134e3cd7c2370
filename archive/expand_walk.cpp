// The walk through a whole archive (quarry's extract and test): which
// member is selected, where it goes, whether its name escapes the target,
// what the check-file event decides, and the list of what was written. A
// file of its own: the stub expands single members (archive/expand.cpp) and
// never walks, and MinGW's linker takes every function of an object it
// links.
#include <algorithm>
#include <string>

#include "archive/quarry.h"
#include "format/archive_format.h"
#include "platform/stream.h"

bool TQuarry::NameInList(const TStringList& list, const std::string& name) { return list.IndexOf(name) >= 0; }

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

void TQuarry::ScanArchive(TStream& stream, const TMemberScanEvent& onMember) { ScanEach(stream, onMember); }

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

}  // namespace

void TQuarry::ExpandArchive(TStream& stream, TStringList* selectionList) {
    TStringList written;  // kept only for a selection list: no list grows with the archive otherwise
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
                if (selectionList != nullptr) written.Add(target);
                break;
            }
            case TMemberAction::kExpandToFile:
                if (ExpandToFile(stream, mh, methodID, target) && selectionList != nullptr) written.Add(target);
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
