// Where `quarry extract` lets a member go: the tool's answer to the
// component's check-file event. Nothing lands outside the chosen directory
// (absolute names only with --absolute-names, ".." never), no name the
// system keeps for a device (Windows: CON, NUL.txt), no symlink inside
// it is followed out of it, and whatever stands at a target path that is not
// a directory is replaced, not written through (as tar does).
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

// A name or path for a message or a listing: control characters (a newline
// in a member name, say) are shown escaped, never raw.
std::string Printable(const std::string& text);
