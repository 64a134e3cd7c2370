#include "bootstrap/genfile.h"

#include "format/archive_format.h"
#include "platform/app_window.h"
#include "platform/ascii_case.h"
#include "platform/filesys.h"

namespace bootstrap {

namespace {
std::string WriteFailureText(const std::string& corePath, const TSystemError& error) {
    std::string text = "Cannot write " + platform::NativePath(corePath);
    if (error.Code != 0) text += ": " + error.Reason;
    return text;
}
}  // namespace

EFileWriteFailed::EFileWriteFailed(const std::string& corePath, const TSystemError& error)
    : EInOutError(error, WriteFailureText(corePath, error)) {}

std::string AddBackslash(const std::string& path) {
    if (!path.empty() && path.back() == '\\') return path;
    return path + '\\';
}

TStagedArchive::TStagedArchive(const std::string& archiveFile) {
    try {
        file_ = std::make_unique<TFileStream>(archiveFile, TFileMode::fmOpenRead);
        TQuarry quarry;
        quarry.ScanArchive(*file_, members_);
        if (members_.Count() > 0) {
            file_->SetPosition(0);
            ArchiveHeader header;
            quarry.ReadArchiveHeader(*file_, header, methodID_);
            // Only the members a walk through the archive reaches are ever
            // asked for.
            archive_format::TMemberReach reach(header.TotalSize);
            for (int i = 0; i < members_.Count() && reach.Reaches(); ++i) {
                reach.Pass(static_cast<TQuarryFileInfo*>(members_.Objects(i))->UnpackedSize);
                reached_ = i + 1;
            }
        }
        listed_ = true;
    } catch (...) {
        reached_ = 0;
        listed_ = false;
    }
}

TStagedArchive::~TStagedArchive() { TQuarry::FreeFileList(&members_); }

bool TStagedArchive::Extract(const std::string& memberName, const std::string& targetName,
                             const TShowProgressEvent& progress) {
    if (!listed_) {
        // What a failed expansion left is no member: never run or read it.
        platform::DeleteFile(targetName);
        return false;
    }
    // A setup asks for a handful of members: a walk through the list costs
    // nothing beside expanding them, and links no hash table into the stub.
    const std::string folded = platform::UpperAscii(memberName);
    std::vector<int> found;
    for (int i = 0; i < reached_; ++i)
        if (platform::UpperAscii(members_[i]) == folded) found.push_back(i);
    if (found.empty()) return true;
    // A target the system keeps for a device (NUL.lng) is no file: it is
    // passed over, as a target that cannot be made would be.
    const size_t slash = targetName.find_last_of("\\/");
    if (platform::IsReservedName(std::string_view(targetName).substr(slash == std::string::npos ? 0 : slash + 1)))
        return true;
    TQuarry quarry;
    if (progress) quarry.OnShowProgress = progress;
    // A target that cannot be made is a failure of this machine, not of
    // the archive: it is raised like a failed write.
    quarry.ExceptionOnFileError = true;
    try {
        for (int index : found) {
            const auto& info = *static_cast<const TQuarryFileInfo*>(members_.Objects(index));
            if (!codec_methods::CanExpand(info.Method, false)) throw EUnsupportedMethod(info.Method);
            file_->SetPosition(info.DataPosition());
            quarry.ExpandToFile(*file_, info, methodID_, targetName);
        }
        return true;
    } catch (const platform::EStopRequested&) {
        // The user or the system asked the setup to stop: not a failed
        // member but the end of the run.
        platform::DeleteFile(targetName);
        throw;
    } catch (const EWriteError& e) {
        platform::DeleteFile(targetName);
        throw EFileWriteFailed(targetName, e.Error);
    } catch (const EFCreateError& e) {
        platform::DeleteFile(targetName);
        throw EFileWriteFailed(targetName, e.Error);
    } catch (...) {
        platform::DeleteFile(targetName);
        return false;
    }
}

bool ExtractMember(const std::string& archiveFile, const std::string& memberName,
                   const std::string& targetName, const TShowProgressEvent& progress) {
    TStagedArchive archive(archiveFile);
    return archive.Extract(memberName, targetName, progress);
}

}  // namespace bootstrap
