// Tree I/O on POSIX. Every name is opened below the folder's descriptor with
// openat2's RESOLVE_BENEATH (the kernel refuses any step, a link's included,
// that leaves the folder), so that a regular file costs four system calls:
// open, write, set its time, close. Where the kernel has no openat2, each
// directory on the way is opened with O_NOFOLLOW instead (links inside the
// folder are then not followed either).
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/filesys.h"
#include "platform/tree_files.h"

namespace platform {

// Uses lstat, so a link is described itself and not what it points to. On failure facts is left
// untouched and only error is filled.
bool LookAtEntry(const std::filesystem::path& path, TEntryFacts& facts, TSystemError& error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        error = LastSystemError();
        return false;
    }
    facts.Type = S_ISREG(st.st_mode)   ? TEntryType::File
                 : S_ISDIR(st.st_mode) ? TEntryType::Directory
                 : S_ISLNK(st.st_mode) ? TEntryType::Symlink
                                       : TEntryType::Other;
    // Keeps the permission, set-id and sticky bits and drops the type bits: a regular file's
    // 0100644 becomes 0644.
    facts.Mode = st.st_mode & 07777;
    facts.Size = st.st_size;
    facts.MTime = st.st_mtime;
    facts.Device = st.st_dev;
    facts.Inode = st.st_ino;
    facts.Links = st.st_nlink;
    return true;
}

// Empty for every segment: on this platform no name is turned down here.
std::string SegmentRefusedHere(std::string_view) { return ""; }

namespace {

// Writes one tree below root_, the descriptor it owns. One file is open at a time, held in file_
// between BeginFile and EndFile. A directory is made with owner access, filled, and given its real
// mode and time by FinishDirectory last. The helpers report through errno, and the public methods
// turn that into ENativeFileError with the shown path.
class TPosixTreeWriter : public TTreeWriter {
public:
    TPosixTreeWriter(int root, std::string folder) : root_(root), folder_(std::move(folder)) {
        // The umask can only be read by setting it, so it is zeroed and put back at once. It
        // belongs to the whole process: a file another thread creates between the two calls would
        // get no mask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        umask_ = mask;
    }
    ~TPosixTreeWriter() override {
        if (file_ >= 0) ::close(file_);
        ::close(root_);
    }

    // Three cases: the name is free and the directory is made; a directory already stands there
    // and is kept with its contents; something else stands there and is removed first.
    void MakeDirectory(const std::string& name) override {
        // Writable and searchable by its owner while it fills.
        if (MakeDir(name, 0700) || errno != EEXIST) return Check(name, "Cannot create directory");
        struct stat st;
        if (StatBeneath(name, st) && S_ISDIR(st.st_mode)) {
            // One kept from before may be read-only: writable by its owner
            // until FinishDirectory gives it the member's mode.
            if ((st.st_mode & S_IRWXU) == S_IRWXU) return;
            // Adds the owner's bits to those already there, so a kept directory of mode 0555
            // becomes 0755 while it fills.
            const int fd = OpenBeneath(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
            const bool ok = fd >= 0 && ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
            if (fd >= 0) ::close(fd);
            if (!ok) Fail(name, "Cannot make writable the directory");
            return;
        }
        Remove(name);
        if (!MakeDir(name, 0700)) Check(name, "Cannot create directory");
    }

    // Call it once everything below the directory is written: a mode without owner write would
    // stop further entries, and each entry added would move the modification time again.
    void FinishDirectory(const std::string& name, uint32_t mode, int64_t mtime) override {
        const int fd = OpenBeneath(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (fd < 0) Fail(name, "Cannot set the mode of");
        // The access time is left alone by UTIME_OMIT; the modification time is whole seconds.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        const bool ok = ::fchmod(fd, mode & 07777) == 0 && ::futimens(fd, times) == 0;
        // Read before close, which may overwrite errno. It means something only when ok is false.
        const TSystemError error = LastSystemError();
        ::close(fd);
        if (!ok) throw ENativeFileError("Cannot set the mode and time of " + Shown(name) + ": " + error.Reason, error);
    }

    // Tries the plain open first and repairs only what that reports: missing parents are made, an
    // existing entry is removed, and each repair is followed by one more open. O_EXCL means old
    // content is never written over in place, so other hard links to a replaced file keep their
    // data. EndFile must come before the next BeginFile, since file_ is simply set here.
    void BeginFile(const std::string& name, uint32_t mode) override {
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        const mode_t perms = mode & 07777;
        int fd = OpenBeneath(name, flags, perms);
        if (fd < 0 && errno == ENOENT) {
            MakeParents(name);
            fd = OpenBeneath(name, flags, perms);
        }
        if (fd < 0 && errno == EEXIST) {
            Remove(name);
            fd = OpenBeneath(name, flags, perms);
        }
        if (fd < 0) Fail(name, "Cannot create file");
        // The umask took bits the member has: give them back.
        if ((perms & umask_) != 0 && ::fchmod(fd, perms) != 0) {
            const TSystemError error = LastSystemError();
            ::close(fd);
            throw ENativeFileError("Cannot set the mode of " + Shown(name) + ": " + error.Reason, error);
        }
        file_ = fd;
        fileName_ = name;
    }

    // A write may take fewer bytes than asked, so the loop moves on by what was taken: of 10 bytes
    // with 4 written, the next call gets the last 6. A call interrupted by a signal before it
    // wrote anything is repeated.
    void WriteFile(const void* data, size_t count) override {
        const auto* p = static_cast<const char*>(data);
        while (count > 0) {
            const ssize_t n = ::write(file_, p, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno, so one is supplied to give Fail a reason to
                // report.
                if (n == 0) errno = ENOSPC;
                Fail(fileName_, "Cannot write file");
            }
            p += n;
            count -= static_cast<size_t>(n);
        }
    }

    // The time is set after the last write, since a later write would change it. If both steps
    // fail, the error from close is the one reported.
    void EndFile(int64_t mtime) override {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        const bool timed = ::futimens(file_, times) == 0;
        TSystemError error = LastSystemError();
        // close reports a write the file system could not keep (NFS, quotas).
        const bool closed = ::close(file_) == 0;
        if (!closed) error = LastSystemError();
        // Cleared before any throw, so that the destructor does not close the same number a second
        // time.
        file_ = -1;
        if (!timed || !closed)
            throw ENativeFileError(std::string(closed ? "Cannot set the time of " : "Cannot write file ") +
                                       Shown(fileName_) + ": " + error.Reason,
                                   error);
    }

    // Both names are resolved below the folder, each to an open parent and a last part. With flags
    // 0 linkat does not follow a link at target: the link itself gets the second name.
    void HardLink(const std::string& name, const std::string& target) override {
        const Parent from = OpenParent(target), to = OpenParent(name);
        auto link = [&] { return ::linkat(from.fd, from.leaf.c_str(), to.fd, to.leaf.c_str(), 0) == 0; };
        bool ok = link();
        if (!ok && errno == EEXIST) {
            Remove(name);
            ok = link();
        }
        if (!ok) {
            const TSystemError error = Reason();
            throw ENativeFileError("Cannot hard link " + Shown(name) + " to " + Shown(target) + ": " + error.Reason, error);
        }
    }

    // Returns the text stored in the link, or an empty string when the folder cannot be opened or
    // name is not a link; it does not throw for either.
    std::string LinkText(const std::string& name) override {
        const size_t slash = name.rfind('/');
        // Its folder opened as HardLink opens it, but none made.
        const int dir = slash == std::string::npos ? ::dup(root_) : OpenBeneath(name.substr(0, slash), O_RDONLY | O_DIRECTORY, 0);
        if (dir < 0) return "";
        const char* leaf = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        std::string text(4096, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(dir, leaf, text.data(), text.size());
            if (n < 0) {
                text.clear();  // not a link (EINVAL), or nothing there
                break;
            }
            // readlinkat cuts a long text without saying so. Only a result shorter than the buffer
            // is known to be whole; one that fills all 4096 bytes is read again with 8192, and so
            // on.
            if (static_cast<size_t>(n) < text.size()) {
                text.resize(static_cast<size_t>(n));
                break;
            }
            text.resize(text.size() * 2);
        }
        ::close(dir);
        return text;
    }

    // Stores text as given, without checking where it leads. The result is always empty here;
    // failures are thrown.
    std::string Symlink(const std::string& name, const std::string& text, const std::string&, int64_t mtime) override {
        // Made through no other link: where its text leads is then where
        // the caller found it to lead, inside the folder.
        const Parent at = OpenParent(name, true);
        bool ok = ::symlinkat(text.c_str(), at.fd, at.leaf.c_str()) == 0;
        if (!ok && errno == EEXIST) {
            Remove(name);
            ok = ::symlinkat(text.c_str(), at.fd, at.leaf.c_str()) == 0;
        }
        if (!ok) Fail(name, "Cannot create symlink");
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        // AT_SYMLINK_NOFOLLOW dates the link itself; without it the time of the file it leads to
        // would change.
        if (::utimensat(at.fd, at.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            Fail(name, "Cannot set the time of");
        return "";
    }

private:
    // An open directory and the last part of a name within it, so that calls such as mkdirat and
    // unlinkat act on that directory even if its path changes meanwhile. It owns fd: copying is
    // barred and a move leaves -1 behind, so the descriptor is closed once.
    struct Parent {
        int fd = -1;
        std::string leaf;
        Parent() = default;
        Parent(const Parent&) = delete;
        Parent(Parent&& o) noexcept : fd(o.fd), leaf(std::move(o.leaf)) { o.fd = -1; }
        ~Parent() {
            if (fd >= 0) ::close(fd);
        }
    };

    std::string Shown(const std::string& name) const { return folder_ + "/" + name; }

    // The system's reason; for openat2's EXDEV, what it means here.
    static TSystemError Reason() {
        TSystemError error = LastSystemError();
        if (error.Code == EXDEV) error.Reason = "a symbolic link on the way leads out of the folder";
        return error;
    }

    [[noreturn]] void Fail(const std::string& name, const char* what) const {
        const TSystemError error = Reason();
        throw ENativeFileError(std::string(what) + " " + Shown(name) + ": " + error.Reason, error);
    }
    // Throws only when errno is set, which is why MakeDir clears it before its call: after a
    // success no stale value is left to be taken for a failure.
    void Check(const std::string& name, const char* what) const {
        if (errno != 0) Fail(name, what);
    }

    // Opens name below the folder; -1 with errno on failure.
    int OpenBeneath(const std::string& name, int flags, mode_t mode, bool noLinks = false) {
        if (haveOpenat2_) {
            struct open_how how;
            std::memset(&how, 0, sizeof how);
            how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
            // openat2 refuses a non-zero mode with EINVAL unless the flags can create a file.
            how.mode = (flags & O_CREAT) ? mode : 0;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (noLinks ? RESOLVE_NO_SYMLINKS : 0);
            for (;;) {
                const long fd = ::syscall(SYS_openat2, root_, name.c_str(), &how, sizeof how);
                if (fd >= 0) return static_cast<int>(fd);
                // EAGAIN means the kernel could not rule out an escape because of a rename or
                // mount going on at the same time; asking again is the expected answer.
                if (errno == EINTR || errno == EAGAIN) continue;
                if (errno == ENOSYS || errno == EPERM) break;  // no openat2 here (or a filter refusing it)
                return -1;  // EXDEV: the way leads out of the folder (Reason below)
            }
            // Remembered for the writer's life, so later opens go straight to the walk below
            // without a failing system call each.
            haveOpenat2_ = false;
        }
        const size_t slash = name.rfind('/');
        int dir = root_;
        if (slash != std::string::npos) {
            dir = WalkDirs(name.substr(0, slash));
            if (dir < 0) return -1;
        }
        const int fd = ::openat(dir, name.c_str() + (slash == std::string::npos ? 0 : slash + 1), flags | O_CLOEXEC, mode);
        const int saved = errno;
        // root_ stays open for the next member; only a directory opened by the walk is closed.
        // errno is kept across that close because callers branch on ENOENT and EEXIST.
        if (dir != root_) ::close(dir);
        errno = saved;
        return fd;
    }

    // Opens each directory of a path in turn, following no link.
    int WalkDirs(const std::string& path) {
        // Begins with a duplicate, so that each step can close the directory it came from without
        // closing root_. For "a/b" it opens a from the duplicate, then b from a, and returns b for
        // the caller to close.
        int dir = ::dup(root_);
        size_t start = 0;
        while (dir >= 0 && start < path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string part = path.substr(start, end - start);
            const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int saved = errno;
            ::close(dir);
            errno = saved;
            dir = next;
            start = end + 1;
        }
        return dir;
    }

    // noLinks: no link on the way, not even one inside the folder.
    Parent OpenParent(const std::string& name, bool noLinks = false) {
        Parent p;
        const size_t slash = name.rfind('/');
        p.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
        if (slash == std::string::npos) {
            p.fd = ::dup(root_);
        } else {
            const std::string dir = name.substr(0, slash);
            p.fd = OpenBeneath(dir, O_RDONLY | O_DIRECTORY, 0, noLinks);
            // Only a missing directory is made and tried again; any other failure, such as a way
            // out of the folder, is reported as it is.
            if (p.fd < 0 && errno == ENOENT) {
                MakeParents(name);
                p.fd = OpenBeneath(dir, O_RDONLY | O_DIRECTORY, 0, noLinks);
            }
        }
        if (p.fd < 0) Fail(name, "Cannot open the directory of");
        return p;
    }

    bool StatBeneath(const std::string& name, struct stat& st) {
        const Parent p = OpenParent(name);
        return ::fstatat(p.fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool MakeDir(const std::string& name, mode_t mode) {
        const Parent p = OpenParent(name);
        errno = 0;
        return ::mkdirat(p.fd, p.leaf.c_str(), mode) == 0;
    }

    // The directories a member's name passes through, made where missing
    // (an archive need not list them).
    void MakeParents(const std::string& name) {
        // Stops at each slash, outermost first, and leaves the last part alone: for "a/b/c.txt" it
        // makes a, then a/b. EEXIST counts as success, so directories already there keep their
        // mode.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string dir = name.substr(0, slash);
            const size_t up = dir.rfind('/');
            int parent = up == std::string::npos ? ::dup(root_) : OpenBeneath(dir.substr(0, up), O_RDONLY | O_DIRECTORY, 0);
            if (parent < 0) Fail(dir, "Cannot open directory");
            const bool made = ::mkdirat(parent, dir.c_str() + (up == std::string::npos ? 0 : up + 1), 0755) == 0;
            const int saved = errno;
            ::close(parent);
            errno = saved;
            if (!made && errno != EEXIST) Fail(dir, "Cannot create directory");
        }
    }

    // Removes what stands at name, unless it is a directory.
    void Remove(const std::string& name) {
        // Acts on the entry itself, so a link is unlinked and its target stays. A name that is
        // already gone counts as removed.
        const Parent p = OpenParent(name);
        struct stat st;
        if (::fstatat(p.fd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            Fail(name, "Cannot examine");
        }
        if (S_ISDIR(st.st_mode)) {
            // No system call failed here, so errno is set by hand for Fail to report. Refusing
            // keeps a whole directory from being lost to a file or link of the same name.
            errno = EISDIR;
            Fail(name, "Cannot replace");
        }
        if (::unlinkat(p.fd, p.leaf.c_str(), 0) != 0) Fail(name, "Cannot replace");
    }

    int root_;
    std::string folder_;
    // The process's mask, read in the constructor; BeginFile calls fchmod only when it took bits
    // away. With 022, a mode of 0644 needs no call and 0664 does.
    mode_t umask_ = 022;
    bool haveOpenat2_ = true;
    int file_ = -1;
    std::string fileName_;
};

}  // namespace

// A link to a directory is NotAFolder, since lstat looks at the link, and so is a directory that
// cannot be opened for listing. Only ENOENT counts as Missing.
TFolderState StateOfFolder(const std::string& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? TFolderState::Missing : TFolderState::NotAFolder;
    if (!S_ISDIR(st.st_mode)) return TFolderState::NotAFolder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return TFolderState::NotAFolder;
    bool empty = true;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(dir);
    return empty ? TFolderState::Empty : TFolderState::Filled;
}

// Returns the outermost folder that was missing, or an empty string when none was. With only /a
// present, "/a/b/c" makes /a/b and then /a/b/c, and returns /a/b.
std::string MakeFolderChain(const std::string& folder) {
    std::string at = folder;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    std::vector<std::string> missing;  // innermost first
    for (;;) {
        struct stat st;
        if (at.empty() || ::lstat(at.c_str(), &st) == 0) break;
        missing.push_back(at);
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) break;
        at.resize(slash);
        while (at.size() > 1 && at.back() == '/') at.pop_back();
    }
    // Walked backwards, since each folder needs its parent first. EEXIST is accepted because
    // another process may have made the folder since the look above.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
            const TSystemError error = LastSystemError();
            throw ENativeFileError("Cannot make folder " + *it + ": " + error.Reason, error);
        }
    return missing.empty() ? std::string() : missing.back();
}

namespace {

// Removes name in the folder open as at; a folder is made writable for
// its owner first, so that a read-only one can be emptied.
bool RemoveEntry(int at, const char* name, const std::string& shown, TSystemError& error) {
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = LastSystemError();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::fchmodat(at, name, (st.st_mode & 07777) | S_IRWXU, 0);
        const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // closedir closes the descriptor it was given, so the listing gets a duplicate and fd
        // stays open for removing the entries.
        const int listed = fd < 0 ? -1 : ::dup(fd);
        DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (dir == nullptr) {
            error = LastSystemError();
            if (listed >= 0) ::close(listed);
            if (fd >= 0) ::close(fd);
            return false;
        }
        // The names are gathered before anything is removed, because removing entries during a
        // listing may make readdir miss some.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(dir);
        bool ok = true;
        // The call stands before "&& ok" so that one failure does not stop the rest from being
        // removed. error then holds the last failure met.
        for (const std::string& n : names) ok = RemoveEntry(fd, n.c_str(), shown + "/" + n, error) && ok;
        ::close(fd);
        if (!ok) return false;
        if (::unlinkat(at, name, AT_REMOVEDIR) == 0) return true;
    } else if (::unlinkat(at, name, 0) == 0) {
        return true;
    }
    error = LastSystemError();
    error.Reason = shown + ": " + error.Reason;
    return false;
}

}  // namespace

// A relative path counts from the current directory. True also when nothing was there; after a
// failure part of the tree may already be gone.
bool RemoveTree(const std::string& path, TSystemError& error) {
    return RemoveEntry(AT_FDCWD, path.c_str(), path, error);
}

std::unique_ptr<TTreeWriter> TTreeWriter::Open(const std::string& folder) {
    try {
        MakeFolderChain(folder);
    } catch (const ENativeFileError&) {
        // Said below, where the folder cannot be opened.
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const TSystemError error = LastSystemError();
        throw ENativeFileError("Cannot open folder " + folder + ": " + error.Reason, error);
    }
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    // The writer takes over fd and closes it in its destructor. Trailing slashes are cut so that
    // messages show "dir/name" and not "dir//name".
    return std::make_unique<TPosixTreeWriter>(fd, shown);
}

}  // namespace platform
