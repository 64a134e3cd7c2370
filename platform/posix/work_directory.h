// The run's private directory, held open. Every file directly inside it is
// made, opened, looked at and removed by its name under this handle (the
// *at calls, links never followed), so that renaming the directory, or
// anything on the way to it, after it was made cannot change which files
// the run writes, reads or starts.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform::posix {

// Holds dirFd, the open directory at native (a full path), from now on;
// the handle is closed by ReleaseWorkDirectory or at the process's end.
void HoldWorkDirectory(const std::string& native, int dirFd);
// Closes the handle of the held directory at native; false when none is.
bool ReleaseWorkDirectory(const std::string& native);
// The handle of the held directory at native itself; -1 when none is.
int HeldDirectory(const std::string& native);
// The handle of the held directory that holds native directly, and the
// name there; -1 when native lies elsewhere.
int HeldDirectoryFor(const std::string& native, std::string& name);

// The system calls on a native path: under the held directory's handle
// where the path lies directly in it (O_NOFOLLOW added; a link there is
// looked at, never followed), else by the path itself.
int OpenPath(const std::string& native, int flags, mode_t mode = 0);
int StatPath(const std::string& native, struct stat& st);
int UnlinkPath(const std::string& native);
int MakeDirectoryPath(const std::string& native, mode_t mode);

// Removes everything inside the open directory dirFd, by handle: links are
// removed, never followed, and no other file system is entered. Failures
// are passed over so that the rest still goes.
void RemoveContentsAt(int dirFd);

}  // namespace platform::posix
