// Tree I/O on Win32, through the "W" calls (names arrive in UTF-8 and go to
// the system in UTF-16). This writer makes no symbolic links: making one
// takes a privilege most users lack, so a link to a file becomes a copy of
// that file and a link to a folder a copy of that folder's tree, each made
// from what was expanded before it (the packer puts links last). A folder
// on the way that is a reparse point (a junction, a link someone made) is
// never entered.
#include "platform/win32/system.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/filesys.h"
#include "platform/tree_files.h"
#include "platform/win32/text.h"
#include "platform/windows_names.h"

namespace platform {

namespace {

// This is 134,774 days of 86,400 seconds: 369 years, 89 of them leap years.
constexpr int64_t kEpochDifference = 11644473600LL;  // 1601-01-01 to 1970-01-01, in seconds

// The shift to 1601 comes first, then the scaling to 100 ns steps: 0 becomes 11,644,473,600
// seconds and so 116,444,736,000,000,000 ticks, split into two 32-bit halves. A time before 1601
// would make the sum negative and the cast a huge number, so unixTime must not lie before it.
FILETIME ToFileTime(int64_t unixTime) {
    const uint64_t ticks = static_cast<uint64_t>(unixTime + kEpochDifference) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// The division drops the fraction before the epoch is taken off, so times before 1970 round down
// too: half a second before 1970 gives 11,644,473,599 - 11,644,473,600 = -1, not 0.
int64_t FromFileTime(const FILETIME& ft) {
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference;
}

}  // namespace

// Fills facts from one open handle, so they all describe the same object even if the path is
// renamed meanwhile. On failure error is set and facts is left as it was.
bool LookAtEntry(const std::filesystem::path& path, TEntryFacts& facts, TSystemError& error) {
    // Asking for attributes alone and sharing everything lets this open files that others have in
    // use. Backup semantics are needed to open a directory at all, and the reparse flag opens a
    // link itself instead of what it leads to.
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastSystemError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    // Read before CloseHandle, which may change the thread's last error.
    if (!ok) error = LastSystemError();
    CloseHandle(h);
    if (!ok) return false;
    const DWORD a = info.dwFileAttributes;
    // The reparse test must come first: a junction carries the directory attribute as well and
    // would otherwise pass for a plain folder to descend into. Every reparse point counts as a
    // link here, whatever its kind.
    facts.Type = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? TEntryType::Symlink
                 : (a & FILE_ATTRIBUTE_DIRECTORY)   ? TEntryType::Directory
                                                    : TEntryType::File;
    // Windows keeps no Unix mode, so one is made up from the attributes: 0755 for a folder, 0444
    // for a read-only file, 0644 for another.
    facts.Mode = facts.Type == TEntryType::Directory ? 0755 : (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    facts.Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    facts.MTime = FromFileTime(info.ftLastWriteTime);
    facts.Device = info.dwVolumeSerialNumber;
    // The file index together with the volume's serial number identifies a file: two hard links to
    // one file give the same Device and Inode. Neither number is enough alone.
    facts.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.Links = info.nNumberOfLinks;
    return true;
}

namespace {

// Whether text is well-formed UTF-8 (no overlong form, no surrogate, at
// most U+10FFFF): anything else would reach the system as U+FFFD, a name
// other than the one in the stream.
bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length n: 0xxxxxxx is 1, 110xxxxx is 2,
        // 1110xxxx is 3, 11110xxx is 4. A continuation byte in lead position, such as 0x80,
        // matches none and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        // The mask keeps the lead byte's payload: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. Each
        // following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        uint32_t code = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Indexed by n, the smallest code that needs n bytes. C0 80 decodes to 0, which is below
        // 0x80, and is refused as overlong.
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

}  // namespace

// Returns the reason a single path segment cannot be used here, or an empty string when it can.
// The first reason found is the one reported. The slash is not among the characters tested, since
// it separates segments.
std::string SegmentRefusedHere(std::string_view segment) {
    if (IsWindowsDeviceName(segment)) return "a name Windows keeps for a device";
    if (!IsUtf8(segment)) return "not UTF-8 text, so no name Windows can be given as it stands";
    // The control character test also covers a zero byte, and must stand before strchr, which
    // would find the zero that ends its own list.
    for (unsigned char c : segment)
        if (c < 0x20 || std::strchr("<>:\"|?*\\", c) != nullptr)
            return std::string("a character Windows does not take in a name (") +
                   (c < 0x20 ? "a control character" : std::string(1, static_cast<char>(c))) + ")";
    if (!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
        return "a name ending in a dot or a blank, which Windows drops";
    return "";
}

namespace {

// Expands one tree into folder_. Names are relative to it and use '/'. One file is open at a time:
// BeginFile sets file_ and fileName_, WriteFile appends to it, EndFile stamps and closes it. The
// methods that create something call CheckWay first and make missing parents only after a call has
// failed for want of them.
class TWin32TreeWriter : public TTreeWriter {
public:
    explicit TWin32TreeWriter(std::string folder) : folder_(std::move(folder)) {}
    // Closes a file left open when an exception came between BeginFile and EndFile. What was
    // written so far stays on disk.
    ~TWin32TreeWriter() override {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }

    void MakeDirectory(const std::string& name) override {
        CheckWay(name);
        const std::wstring path = Path(name);
        if (CreateDirectoryW(path.c_str(), nullptr)) return;
        DWORD code = GetLastError();
        // The parent is missing. Trying first and making parents on this error spares the extra
        // calls when folders come before their contents.
        if (code == ERROR_PATH_NOT_FOUND) {
            MakeParents(name);
            if (CreateDirectoryW(path.c_str(), nullptr)) return;
            code = GetLastError();
        }
        if (code == ERROR_ALREADY_EXISTS) {
            // A real directory already there is kept with its contents. A file or a link in its
            // place is removed and replaced.
            const DWORD a = GetFileAttributesW(path.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
                return;
            Remove(name);
            if (CreateDirectoryW(path.c_str(), nullptr)) return;
        }
        SetLastError(code);
        Fail(name, "Cannot create directory");
    }

    // Call this after everything inside has been made, since creating entries in a folder moves
    // its modification time. The mode is ignored.
    void FinishDirectory(const std::string& name, uint32_t, int64_t mtime) override {
        const HANDLE h = CreateFileW(Path(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) Fail(name, "Cannot set the time of");
        const FILETIME ft = ToFileTime(mtime);
        const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
        // Taken before CloseHandle can change it; it means something only when ok is false.
        const TSystemError error = LastSystemError();
        CloseHandle(h);
        if (!ok) throw ENativeFileError("Cannot set the time of " + Shown(name) + ": " + error.Reason, error);
    }

    void BeginFile(const std::string& name, uint32_t mode) override {
        CheckWay(name);
        const std::wstring path = Path(name);
        // Only the owner's write bit matters: 0644 & 0200 is set and gives a normal file, 0444 &
        // 0200 is zero and gives a read-only one. The attribute does not hinder writing through
        // the handle that creates the file.
        const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
        // CREATE_NEW fails on an existing name instead of opening it, so data is not written
        // through a link that stands there. Share mode 0 keeps others out until EndFile.
        auto create = [&] {
            return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        };
        HANDLE h = create();
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
            MakeParents(name);
            h = create();
        }
        // The old file is deleted, not truncated: other hard links to it keep their contents.
        if (h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
            Remove(name);
            h = create();
        }
        if (h == INVALID_HANDLE_VALUE) Fail(name, "Cannot create file");
        file_ = h;
        fileName_ = name;
    }

    void WriteFile(const void* data, size_t count) override {
        const auto* p = static_cast<const char*>(data);
        while (count > 0) {
            // The system call takes a 32-bit count while count may be 64-bit, so at most 1 GiB
            // goes at once: 2.5 GiB takes at least three calls.
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
            DWORD done = 0;
            // A call that succeeds but writes nothing counts as a failure, or the loop would not
            // end.
            if (!::WriteFile(file_, p, chunk, &done, nullptr) || done == 0) Fail(fileName_, "Cannot write file");
            p += done;
            count -= done;
        }
    }

    void EndFile(int64_t mtime) override {
        // The time is set after the last write, because a later write would move it again.
        const FILETIME ft = ToFileTime(mtime);
        const bool timed = SetFileTime(file_, nullptr, nullptr, &ft) != 0;
        TSystemError error = LastSystemError();
        const bool closed = CloseHandle(file_) != 0;
        // A failed close outweighs a failed time stamp: its error replaces the earlier one, and
        // the message then speaks of writing.
        if (!closed) error = LastSystemError();
        // Reset before the throw, so that the destructor does not close the same handle twice.
        file_ = INVALID_HANDLE_VALUE;
        if (!timed || !closed)
            throw ENativeFileError(std::string(closed ? "Cannot set the time of " : "Cannot write file ") +
                                       Shown(fileName_) + ": " + error.Reason,
                                   error);
    }

    // The target must have been expanded already. Both ways are checked, since a link in either
    // could lead out of the folder.
    void HardLink(const std::string& name, const std::string& target) override {
        CheckWay(name);
        CheckWay(target);
        const std::wstring path = Path(name), from = Path(target);
        Remove(name);
        if (CreateHardLinkW(path.c_str(), from.c_str(), nullptr)) return;
        // The second attempt below covers the case where only the parents were missing; if it
        // fails as well, the copy is tried, and the error reported is the copy's.
        if (GetLastError() == ERROR_PATH_NOT_FOUND) MakeParents(name);
        // A file system without hard links (FAT): a copy.
        if (CreateHardLinkW(path.c_str(), from.c_str(), nullptr) || CopyFileW(from.c_str(), path.c_str(), TRUE)) return;
        const TSystemError error = LastSystemError();
        throw ENativeFileError("Cannot hard link " + Shown(name) + " to " + Shown(target) + ": " + error.Reason, error);
    }

    // The links this writer makes are copies.
    std::string LinkText(const std::string&) override { return ""; }

    // Returns an empty string when the copy was made, or a sentence saying why it was not; system
    // failures on the way throw. An empty resolved means that the link leads to the top folder
    // itself.
    std::string Symlink(const std::string& name, const std::string& text, const std::string& resolved, int64_t) override {
        CheckWay(name);
        const std::wstring from = resolved.empty() ? Wide(folder_) : Path(resolved);
        const DWORD a = GetFileAttributesW(from.c_str());
        if (a == INVALID_FILE_ATTRIBUTES)
            return "symbolic link " + name + " -> " + text + " not made: what it leads to is not in the folder";
        // Throws if a real folder stands at name, so a linked tree is not merged into an existing
        // one.
        Remove(name);
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!CopyFileW(from.c_str(), Path(name).c_str(), TRUE)) {
                // Any other failure simply recurs in the second attempt, whose error is the one
                // reported.
                if (GetLastError() == ERROR_PATH_NOT_FOUND) MakeParents(name);
                if (!CopyFileW(from.c_str(), Path(name).c_str(), TRUE)) Fail(name, "Cannot copy for symbolic link");
            }
            return "";
        }
        // A folder copied into itself would never end.
        if (resolved.empty() || name.compare(0, resolved.size() + 1, resolved + "/") == 0)
            return "symbolic link " + name + " -> " + text + " not made: it leads to a folder that holds it";
        // name does not lie below resolved here. With resolved "a/b", the name "a/b/c" was turned
        // away above, while "a/bc" comes through because the slash is compared too.
        MakeDirectory(name);
        CopyTree(resolved, name);
        return "";
    }

private:
    // Hides the namespace's Wide within this class and goes through WidePath, so the top folder
    // gets the long form when it needs one.
    std::wstring Wide(const std::string& utf8) const { return win32::WidePath(utf8); }
    // With folder_ "C:\out", the name "a/b" gives "C:\out\a\b". The slashes must be turned because
    // the system does not convert them in a path of the "\\?\" form.
    std::string Native(const std::string& name) const {
        std::string path = folder_ + "\\" + name;
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }
    std::wstring Path(const std::string& name) const { return win32::WidePath(Native(name)); }
    std::string Shown(const std::string& name) const { return Native(name); }

    // Reads the thread's last error, so no other system call may come between the failure and this
    // one. Callers that must clean up first save the code and put it back with SetLastError.
    [[noreturn]] void Fail(const std::string& name, const char* what) const {
        const TSystemError error = LastSystemError();
        throw ENativeFileError(std::string(what) + " " + Shown(name) + ": " + error.Reason, error);
    }

    // No folder on the way to name may be a reparse point (it could lead
    // out of the folder). The last folder checked is remembered: members of
    // one folder often follow one another.
    void CheckWay(const std::string& name) {
        const size_t slash = name.rfind('/');
        // A name without a slash lies directly in folder_, so there is no folder on the way to
        // check.
        if (slash == std::string::npos) return;
        const std::string dir = name.substr(0, slash);
        if (dir == checked_) return;
        // Checks each prefix from the top down: for "a/b/c" it looks at "a", then "a/b", then,
        // when find returns npos, the whole of dir.
        for (size_t end = 0; end != std::string::npos;) {
            end = dir.find('/', end + 1);
            const std::string part = dir.substr(0, end);
            const DWORD a = GetFileAttributesW(Path(part).c_str());
            // Nothing can stand below a missing folder, so the walk ends here. The path is still
            // remembered as checked, because this writer fills the gap with plain directories.
            if (a == INVALID_FILE_ATTRIBUTES) break;  // made anew from here on
            if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
                SetLastError(ERROR_CANT_ACCESS_FILE);
                throw ENativeFileError("Cannot create " + Shown(name) + ": its folder " + Shown(part) +
                                           " is a link, which is not followed",
                                       TSystemError{ERROR_CANT_ACCESS_FILE, "a link on the way"});
            }
        }
        // Reached only when no link was met; after a throw the next member is checked again.
        checked_ = dir;
    }

    // Makes the ancestors of name but not name itself: "a/b/c" gives "a" and then "a/b". Anything
    // that already exists is accepted; if it is a file, creating something below it fails in turn.
    void MakeParents(const std::string& name) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string dir = name.substr(0, slash);
            if (!CreateDirectoryW(Path(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                Fail(dir, "Cannot create directory");
        }
    }

    // Removes what stands at name unless it is a directory; a read-only
    // file is made writable first (Windows refuses to delete it otherwise).
    void Remove(const std::string& name) {
        const std::wstring path = Path(name);
        const DWORD a = GetFileAttributesW(path.c_str());
        // Nothing to remove. If the attributes were unreadable for another reason, the creation
        // that follows meets the obstacle itself.
        if (a == INVALID_FILE_ATTRIBUTES) return;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_DIRECTORY);
            Fail(name, "Cannot replace the folder");
        }
        if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
        // RemoveDirectoryW on a junction or folder link takes away the link and leaves its target
        // alone.
        const bool removed = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
        if (!removed) Fail(name, "Cannot replace");
    }

    // Copies the tree at from (inside the folder) to to.
    void CopyTree(const std::string& from, const std::string& to) {
        // Both paths are relative to folder_ with '/', and the directory at to must exist already:
        // Symlink makes the first, the loop makes each deeper one before it descends.
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((Path(from) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            const std::wstring leaf = found.cFileName;
            if (leaf == L"." || leaf == L"..") continue;
            const std::string sub = win32::Utf8(leaf);
            // Links inside the source are left out of the copy, so the walk cannot leave the
            // folder or go round in a circle through one.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!CreateDirectoryW(Path(to + "/" + sub).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                    Fail(to + "/" + sub, "Cannot create directory");
                CopyTree(from + "/" + sub, to + "/" + sub);
            } else if (!CopyFileW(Path(from + "/" + sub).c_str(), Path(to + "/" + sub).c_str(), FALSE)) {
                // FindClose may change the last error, so the copy's code is kept across it for
                // Fail to report.
                const DWORD code = GetLastError();
                FindClose(search);
                SetLastError(code);
                Fail(to + "/" + sub, "Cannot copy for symbolic link");
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }

    std::string folder_;
    std::string checked_ = "\x01";  // no folder checked yet
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::string fileName_;
};

}  // namespace

TFolderState StateOfFolder(const std::string& folder) {
    const std::wstring wide = win32::WidePath(folder);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // Only these two codes prove that nothing is there. Any other failure, such as denied
        // access, gives NotAFolder, so that the path is not taken for a free one.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? TFolderState::Missing
                                                                             : TFolderState::NotAFolder;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return TFolderState::NotAFolder;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return TFolderState::NotAFolder;
    // Every listing entry but "." and ".." makes the folder Filled, and the loop stops at the
    // first such entry.
    bool empty = true;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) empty = false;
    } while (empty && FindNextFileW(find, &found));
    FindClose(find);
    return empty ? TFolderState::Empty : TFolderState::Filled;
}

std::string MakeFolderChain(const std::string& folder) {
    std::string at = folder;
    while (at.size() > 3 && (at.back() == '\\' || at.back() == '/')) at.pop_back();
    std::vector<std::string> missing;  // innermost first
    for (;;) {
        if (at.empty() || GetFileAttributesW(win32::WidePath(at).c_str()) != INVALID_FILE_ATTRIBUTES) break;
        const size_t slash = at.find_last_of("\\/");
        // A drive ("C:") or a share's root is no folder to make.
        if (slash == std::string::npos || (slash == 2 && at[1] == ':') || slash < 2) break;
        missing.push_back(at);
        at.resize(slash);
    }
    // Runs from the outermost folder inwards, since a directory can be made only inside an
    // existing one. One that another process made in the meantime is accepted.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!CreateDirectoryW(win32::WidePath(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            const TSystemError error = LastSystemError();
            throw ENativeFileError("Cannot make folder " + *it + ": " + error.Reason, error);
        }
    // Returns the outermost folder of the chain, or an empty string if the list is empty. For
    // "C:\a\b\c" with "C:\a" present, the list is "C:\a\b\c", "C:\a\b", and the result is
    // "C:\a\b".
    return missing.empty() ? std::string() : missing.back();
}

// Deletes depth first and goes on past failures, removing as much as it can. A path that is
// already gone counts as success. On failure error holds the last one met.
bool RemoveTree(const std::string& path, TSystemError& error) {
    const std::wstring wide = win32::WidePath(path);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        error = LastSystemError();
        return false;
    }
    // Directories need this as well as files: Windows refuses to remove either while it is
    // read-only.
    if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    bool ok = true;
    // A junction or another reparse point is removed itself, never entered.
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW(win32::ExtendedPath(path + "\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            // The names are gathered and the search closed before anything is deleted: an open
            // search would keep the directory from going away, and recursion would hold one handle
            // per level.
            std::vector<std::string> names;
            do {
                if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
                    names.push_back(win32::Utf8(found.cFileName));
            } while (FindNextFileW(find, &found));
            FindClose(find);
            // The recursive call stands before "&& ok" so that it still runs after a sibling has
            // failed.
            for (const std::string& n : names) ok = RemoveTree(path + "\\" + n, error) && ok;
        }
        if (ok && RemoveDirectoryW(wide.c_str())) return true;
    } else if (a & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) {
        return true;
    }
    // When a child failed, error already names that child's path and must not be overwritten; only
    // this entry's own failure is recorded here.
    if (ok) {
        error = LastSystemError();
        error.Reason = path + ": " + error.Reason;
    }
    return false;
}

std::unique_ptr<TTreeWriter> TTreeWriter::Open(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    try {
        MakeFolderChain(path);
    } catch (const ENativeFileError&) {
        // Said below, where the folder cannot be opened.
    }
    // Decides whether opening succeeds, whatever MakeFolderChain did: a folder that exists by now
    // is good enough.
    const DWORD a = GetFileAttributesW(win32::WidePath(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        // In the second case the attribute call succeeded and left no error to report, so one is
        // given by hand.
        const TSystemError error = a == INVALID_FILE_ATTRIBUTES ? LastSystemError() : TSystemError{ERROR_DIRECTORY, "not a folder"};
        throw ENativeFileError("Cannot open folder " + path + ": " + error.Reason, error);
    }
    return std::make_unique<TWin32TreeWriter>(path);
}

}  // namespace platform
