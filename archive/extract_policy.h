// The extraction rule: where a member of an archive may be written, for
// every program that expands an archive to files of a folder the user or
// the setup chose (`quarry extract`, the installer engines' payload, and
// the tests and fuzz targets that hold them to it). It answers TQuarry's
// check-file event:
//
// - nothing lands outside the chosen folder: a name with a ".." segment is
//   never written, absolute or not (the check works on the normalised
//   path), and a name that begins with '\' is absolute and is written to
//   that path only when the caller allows it (quarry's --absolute-names;
//   the engines never do);
// - no name the system keeps for a device (Windows: CON, NUL.txt,
//   sub\com1.log) is written, whatever folder it stands in: it would open
//   the device;
// - no symlink inside the folder is followed out of it: a member whose
//   directory is such a link (or a dangling one) is refused;
// - whatever stands at a target path and is not a directory (a file, a
//   read-only file, a symlink, a FIFO) is removed and replaced by a new
//   file, as tar does, so that nothing is written through a link.
//
// A refused member is reported with the reason and nothing is written for
// it; the caller decides whether the rest goes on. The reasons name
// quarry's option where one would let the member through.
#pragma once

#include <filesystem>
#include <string>

class TExtractPolicy {
public:
    // base: the directory to extract under, as the user gave it (relative
    // to the current directory, or empty for it); absoluteNames: members
    // whose names begin with '\' may go to that absolute path.
    TExtractPolicy(const std::string& base, bool absoluteNames);

    // The target path to give TQuarry (core form, ends with '\').
    const std::string& TargetPath() const { return targetPath_; }

    // Checks one member's target and clears its path: target is the
    // component's target path (core form). When the member may be written,
    // whatever stands at its path and is not a directory (a file, a
    // symlink, a FIFO, a read-only file) is removed from the disk, and the
    // path to write is returned (core form). Otherwise nothing is touched
    // and "" is returned with refusal set to the reason. shown receives the
    // member's path as the user would write it (under the directory as
    // given, '/' separators).
    std::string CheckAndClearTarget(const std::string& target, std::string& shown,
                                    std::string& refusal) const;

private:
    std::string givenBase_;            // as typed, for messages
    std::filesystem::path base_;       // absolute, normalised
    std::filesystem::path realBase_;   // with every symlink resolved
    std::string targetPath_;
    bool absoluteNames_;
};
