// The seam for temporary files: the user's temporary directory, the run's
// private work directory in it, and new uniquely named files.
// Paths are in the core's form ('\'); directory paths carry no final
// separator unless they are a root.
#pragma once

#include <string>

namespace platform {

class TTempFiles {
public:
    virtual ~TTempFiles() = default;

    // The user's temporary directory (GetTempPath; $TMPDIR or /tmp).
    virtual std::string TempDirectory() = 0;

    // Makes a new directory in parent that only the current user can enter,
    // with a name nobody can predict, and returns its full path. The run
    // holds it (locked) until RemoveDirectoryTree or its end; the
    // directories that this user's earlier runs left there and that no
    // running run holds are removed. Raises EInOutError (with the system's
    // code) when it cannot be made.
    virtual std::string MakePrivateDirectory(const std::string& parent) = 0;

    // Removes directory and everything in it; symbolic links are removed,
    // never followed. Failures are ignored.
    virtual void RemoveDirectoryTree(const std::string& directory) noexcept = 0;

    // GetTempFileName with the unique number 0: picks a number, forms
    // prefix + the number in upper-case hexadecimal + ".tmp" in directory,
    // and creates that file empty, failing if it exists (so no existing
    // file is ever reused); retries with another number then. Returns the
    // full path. Raises EFCreateError when no file could be made.
    virtual std::string UniqueFileName(const std::string& directory, const std::string& prefix) = 0;
};

}  // namespace platform
