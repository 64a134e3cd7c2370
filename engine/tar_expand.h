// Expands a tar stream (format/tar.h) into a folder, as the stock engine
// installs its payload: with the rules of `quarry extract` (nothing outside
// the folder, no link followed out of it, absolute and ".." names refused,
// and on Windows the names Windows cannot take), keeping permission bits
// (where the system has them), empty folders, hard links, symbolic links
// that stay inside the folder (Windows: copies, platform/tree_files.h) and
// modification times. An existing file is replaced, never written through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/tar.h"

namespace engine {

struct TTarExpandResult {
    int64_t Files = 0;        // members made (files, folders, links)
    int64_t Bytes = 0;        // bytes of file data written
    std::vector<std::string> Refused;  // "name: reason"; nothing was written for them
    std::vector<std::string> Notes;    // what was done instead of a link (Windows)
};

// Called after every member and within large files: bytes written so far,
// members made so far.
using TTarProgress = std::function<void(int64_t bytes, int64_t files)>;

// Asked for every member before anything is done with it: false passes it
// over (its data is skipped), as a selection of names does.
using TTarSelect = std::function<bool(const tar::TMember& member)>;

// The member's name as a relative '/'-separated name to write, or "" with
// refusal set (an absolute name, a ".." segment, a name this system cannot
// take). A name of the folder itself gives "." .
std::string SafeMemberName(const std::string& name, std::string& refusal);

// Where a symbolic link member's text leads from the link's own folder,
// as a name inside the folder ("" for the folder itself); false with
// refusal set when it leads out of it or is absolute, or when a '..'
// follows a name in it: that climbs out of what the name is, which another
// link (one there before, or made before or after this one) may make a
// place outside the folder.
bool ResolveLinkText(const std::string& safeName, const std::string& text, std::string& resolved,
                     std::string& refusal);

// Expands every member of source under folder (a native path, made when
// missing). Raises tar::ETarError on a damaged stream and ENativeFileError
// (naming the file and the system's reason) on a failure to write; what was
// written until then stays.
TTarExpandResult ExpandTar(tar::TByteSource& source, const std::string& folder, const TTarProgress& progress = {},
                           const TTarSelect& select = {});

}  // namespace engine
