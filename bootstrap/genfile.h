// Expanding one named member of an archive file to a file of the caller's
// choice, and the small path helper the bootstrap sequence uses.
#pragma once

#include <string>

#include "archive/quarry.h"
#include "platform/string_list.h"

namespace bootstrap {

// Path with a backslash appended unless it already ends with one; an empty
// path gives "\".
std::string AddBackslash(const std::string& path);

// True when name, put behind a directory, names a file in that directory:
// it holds no '\\', '/' or ':' (no path, no drive, no stream).
bool IsPlainFileName(const std::string& name);

// Answers the component's check-file question for one wanted member: its
// target for the member named MemberName (letters A-Z folded), an empty
// path (skip) for every other.
class TDummy {
public:
    std::string MemberName;
    std::string TargetName;
    TStringList Members;  // the archive's names with their TQuarryFileInfo

    void CheckFile(std::string& filePath, TQuarryProcessMode mode);
};

// Expands the member of archiveFile whose stored name equals memberName
// without regard to case into targetName (created or replaced). False when
// any error occurred; the target is then removed, so a member that failed
// to expand is absent rather than damaged. A member not in the archive
// gives true and no file. A stop (platform::EStopRequested, raised by the
// progress handler's turn of the message loop) is no failed member: the
// target is removed and the stop passed on.
bool ExtractMember(const std::string& archiveFile, const std::string& memberName,
                   const std::string& targetName, const TShowProgressEvent& progress);

}  // namespace bootstrap
