#include "bootstrap/genfile.h"

#include "platform/app_window.h"
#include "platform/ascii_case.h"
#include "platform/filesys.h"

namespace bootstrap {

std::string AddBackslash(const std::string& path) {
    if (!path.empty() && path.back() == '\\') return path;
    return path + '\\';
}

bool IsPlainFileName(const std::string& name) { return name.find_first_of("\\/:") == std::string::npos; }

void TDummy::CheckFile(std::string& filePath, TQuarryProcessMode) {
    int index = -1;
    if (platform::SameTextAscii(filePath, MemberName)) index = Members.IndexOf(MemberName);
    if (index < 0)
        filePath.clear();
    else
        filePath = TargetName;
}

bool ExtractMember(const std::string& archiveFile, const std::string& memberName,
                   const std::string& targetName, const TShowProgressEvent& progress) {
    TQuarry quarry;
    TDummy dummy;
    try {
        quarry.ScanArchiveFile(archiveFile, dummy.Members);
        if (progress) quarry.OnShowProgress = progress;
        quarry.OnCheckFile = [&dummy](std::string& path, TQuarryProcessMode mode) {
            dummy.CheckFile(path, mode);
        };
        dummy.MemberName = memberName;
        dummy.TargetName = targetName;
        quarry.ExpandArchiveFile(archiveFile, nullptr);
        TQuarry::FreeFileList(&dummy.Members);
        return true;
    } catch (const platform::EStopRequested&) {
        // The user or the system asked the setup to stop: not a failed
        // member but the end of the run.
        TQuarry::FreeFileList(&dummy.Members);
        platform::DeleteFile(targetName);
        throw;
    } catch (...) {
        TQuarry::FreeFileList(&dummy.Members);
        // What a failed expansion left is no member: never run or read it.
        platform::DeleteFile(targetName);
        return false;
    }
}

}  // namespace bootstrap
