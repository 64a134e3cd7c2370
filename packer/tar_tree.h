// A folder tree as a tar stream (format/tar.h), for the stock payload:
// regular files with their permission bits, folders (empty ones too), hard
// links (a second name of a file already packed), and symbolic links whose
// target stays inside the tree; modification times, lowered to
// SOURCE_DATE_EPOCH when it is set. Members stand in a fixed order that
// packs well as one solid stream: folders first (so that expanding can make
// them), then files grouped by extension, then links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/tar.h"

namespace packer {

struct TTreeEntry {
    std::string Name;               // relative, '/'-separated, as the system spells it
    tar::TMemberKind Kind = tar::TMemberKind::File;
    uint32_t Mode = 0;
    int64_t MTime = 0;
    int64_t Size = 0;               // File
    std::string LinkTarget;         // Symlink: its text; HardLink: the member it names
    uint64_t Device = 0, Inode = 0, Links = 1;
};

struct TTreeTimes {
    std::optional<int64_t> Fixed;   // every member gets this time
    std::optional<int64_t> Clamp;   // no member is newer than this (SOURCE_DATE_EPOCH)
};

// A tree the stock payload cannot carry; the message names every link or
// entry at fault and says what to do.
class ETreeRefused : public Exception {
public:
    using Exception::Exception;
};

// Every entry below root (root itself not included), in packing order,
// hard links found. Raises ETreeRefused naming every symbolic link that is
// absolute, leads out of the tree or leads nowhere, and every entry that is
// no file, folder or link (a FIFO, a socket, a device); ENativeFileError
// when an entry cannot be read.
std::vector<TTreeEntry> CollectTree(const std::filesystem::path& root, const TTreeTimes& times = {});

// The packing order, on its own: folders (by name), then files and hard
// links (by extension, then path: a folder's files of one kind
// stand together, which packed smaller than by leaf name on every tree
// measured), then symbolic links (by name). Of the
// names of one file the first in this order carries its data, the others
// become hard links to it.
void OrderForPacking(std::vector<TTreeEntry>& entries);

// Writes the entries (read from below root) and the end of the archive.
// progress: bytes of file data written so far.
void WriteTree(const std::filesystem::path& root, const std::vector<TTreeEntry>& entries, tar::TTarWriter& writer,
               const std::function<void(int64_t)>& progress = {});

// The payload names that cannot exist on a Windows target, each with why:
// a device name in any segment (CON, NUL.txt, com1.log, "aux ."), a '\' in
// a name, characters Windows does not take, a trailing dot or blank, and
// two names that differ only in letter case (both named). Empty when every
// name can be written there.
std::vector<std::string> WindowsNameProblems(const std::vector<std::string>& names);

}  // namespace packer
