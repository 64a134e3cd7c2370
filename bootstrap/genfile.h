// Expanding named members of the staged archive to files of the caller's
// choice, and the small path helper the bootstrap sequence uses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "platform/exceptions.h"
#include "platform/no_copy.h"
#include "platform/stream.h"
#include "platform/string_list.h"

namespace bootstrap {

// Path with a backslash appended unless it already ends with one; an empty
// path gives "\".
std::string AddBackslash(const std::string& path);

// A file of the run that could not be written (a full disk, for instance).
// Unlike a damaged member, this stops the run: the message names the file
// in the system's form and gives the system's reason.
class EFileWriteFailed : public EInOutError {
public:
    EFileWriteFailed(const std::string& corePath, const TSystemError& error);
};

// The staged archive, listed once for the whole run: every request for a
// member looks its name up in that list and expands exactly the members a
// walk through the archive would (in archive order, only those within the
// archive's total size, every one of the asked name, so that a later
// member of the same name replaces an earlier one), without reading the
// archive's headers again.
class TStagedArchive : private TNoCopy {
public:
    // Opens and lists archiveFile. An archive that cannot be opened or
    // listed raises nothing: every request then fails.
    explicit TStagedArchive(const std::string& archiveFile);
    ~TStagedArchive();

    // Expands the member whose stored name equals memberName (letters A-Z
    // folded) into targetName (created or replaced). False when the member
    // is damaged or cannot be expanded here; the target is then removed, so
    // a member that failed to expand is absent rather than damaged. A member
    // not in the archive gives true and no file, and so does a target whose
    // name the system keeps for a device (NUL.lng). A target that cannot be
    // made or written raises EFileWriteFailed (the target removed). A stop
    // (platform::EStopRequested, raised by the progress handler's turn of
    // the message loop) is no failed member: the target is removed and the
    // stop passed on.
    bool Extract(const std::string& memberName, const std::string& targetName, const TShowProgressEvent& progress);

private:
    std::unique_ptr<TFileStream> file_;
    bool listed_ = false;
    std::string methodID_;
    TStringList members_;  // the archive's members, with their TQuarryFileInfo
    int reached_ = 0;      // the first reached_ of them are those a walk reaches
};

// One request on its own: lists archiveFile and expands one member, as
// TStagedArchive::Extract does.
bool ExtractMember(const std::string& archiveFile, const std::string& memberName,
                   const std::string& targetName, const TShowProgressEvent& progress);

}  // namespace bootstrap
