// The system's part of packing a folder tree and of expanding one: what a
// directory entry is (without following a link), and a writer that makes
// files, folders and links below one folder and never outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exceptions.h"

namespace platform {

enum class TEntryType { File, Directory, Symlink, Other };

// What the system keeps of a directory entry, the entry itself (a link is
// not followed).
struct TEntryFacts {
    TEntryType Type = TEntryType::Other;
    uint32_t Mode = 0;       // permission bits (07777); Windows: 0644, 0444 read-only, 0755 for folders
    int64_t Size = 0;
    int64_t MTime = 0;       // seconds since the Unix epoch
    uint64_t Device = 0, Inode = 0;  // the file's identity: two names of one file agree
    uint64_t Links = 1;      // the number of names the file has
};

// False, with the system's reason, when the entry cannot be looked at.
bool LookAtEntry(const std::filesystem::path& path, TEntryFacts& facts, TSystemError& error);

// Why a member name's segment may not be written on this system ("" when
// it may): Windows refuses its device names (platform/windows_names.h), the
// characters it keeps (< > : " | ? * \ and controls) and a trailing dot or
// blank; POSIX takes any segment.
std::string SegmentRefusedHere(std::string_view segment);

// What stands at a folder's path, for an engine that installs into it.
enum class TFolderState { Missing, Empty, Filled, NotAFolder };
TFolderState StateOfFolder(const std::string& folder);

// Makes folder (native path) with the parents it lacks; returns the
// outermost folder it made ("" when folder stood already), the one to
// remove so that nothing of it is left. Raises ENativeFileError.
std::string MakeFolderChain(const std::string& folder);

// Removes what stands at path (native), a folder with everything in it; a
// link is removed, never followed. False, with the system's reason, when
// something could not be removed.
bool RemoveTree(const std::string& path, TSystemError& error);

// Makes a tree below one folder. Names are relative to it, '/'-separated,
// UTF-8, with no empty, "." or ".." segment (the caller checks them). No
// name reaches outside the folder: a link met on the way out of it is not
// followed (the call fails instead). Whatever stands at a name and is not a
// directory is removed first, never written through (tar's rule); a
// directory in a file's way is not. Every failure raises ENativeFileError
// with the name and the system's reason.
class TTreeWriter {
public:
    // Opens folder (native path; made with its parents when missing).
    static std::unique_ptr<TTreeWriter> Open(const std::string& folder);
    virtual ~TTreeWriter() = default;

    // Makes a directory (kept when one is there); its mode and time are set
    // by FinishDirectory, after its contents.
    virtual void MakeDirectory(const std::string& name) = 0;
    virtual void FinishDirectory(const std::string& name, uint32_t mode, int64_t mtime) = 0;
    // A regular file: BeginFile, its bytes through WriteFile, EndFile.
    // Missing parent directories are made.
    virtual void BeginFile(const std::string& name, uint32_t mode) = 0;
    virtual void WriteFile(const void* data, size_t count) = 0;
    virtual void EndFile(int64_t mtime) = 0;
    // A second name for an earlier member's file.
    virtual void HardLink(const std::string& name, const std::string& target) = 0;
    // The text of the symbolic link that stands at name; "" when none does
    // (Windows: always, its links being copies), or its folder cannot be
    // opened (HardLink then says why).
    virtual std::string LinkText(const std::string& name) = 0;
    // A symbolic link with text; resolved: where the text leads, inside the
    // tree ("" for the folder itself). Returns "" when made, else a note of
    // what was done instead (Windows makes a copy of what it leads to).
    virtual std::string Symlink(const std::string& name, const std::string& text, const std::string& resolved,
                                int64_t mtime) = 0;
};

}  // namespace platform
