/*
 * Runs an extraction inside a throwaway directory tree and reports whether anything outside the
 * chosen directory was touched. ExtractInSandbox first scans the image and passes over those that
 * claim too large a file, then hands the expansion to WriteInSandbox. That rebuilds the tree, runs
 * the writer from a folder inside it and checks the result. One Sandbox, made on first use, serves
 * the whole process, so each run depends on Reset having cleared the last one. The check covers
 * the tree around the chosen directory and also where new symbolic links within it lead.
 */
#include "fuzz/extract_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "archive/extract_policy.h"
#include "archive/quarry.h"
#include "platform/filesys.h"

namespace fs = std::filesystem;

namespace {

// sandbox/
//   a/                      the current directory while extracting
//   a/b/out/                the chosen directory, holding traps:
//     link -> ../../../elsewhere, file.txt -> elsewhere/victim,
//     dangling -> elsewhere/new, fifo (a FIFO), ro.txt (read-only)
//   elsewhere/victim        must stay as it is
struct Sandbox {
    fs::path root, out, elsewhere, victim;
    Sandbox() {
        // mkdtemp replaces the X's in the string itself, so tmpl holds the real path afterwards.
        std::string tmpl = (fs::temp_directory_path() / "setup32-extract-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        out = root / "a" / "b" / "out";
        elsewhere = root / "elsewhere";
        victim = elsewhere / "victim";
    }
    ~Sandbox() {
        // The error code keeps a failed removal from throwing out of the destructor. Links are
        // removed as links, not followed.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Empties root but keeps it, so the paths set in the constructor stay valid from run to run.
    void Reset() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
        fs::create_directories(out);
        fs::create_directories(elsewhere);
        std::ofstream(victim) << "victim";
        // Set explicitly because the umask shapes a new file's mode, and Check compares for
        // exactly these two bits.
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink("../../../elsewhere", out / "link");
        fs::create_symlink(victim, out / "file.txt");
        // The target does not exist: a write that follows this link creates elsewhere/new, which
        // Check finds as an unexpected entry.
        fs::create_symlink(elsewhere / "new", out / "dangling");
        ::mkfifo((out / "fifo").c_str(), 0644);
        std::ofstream(out / "ro.txt") << "ro";
        fs::permissions(out / "ro.txt", fs::perms::owner_read);
        // Each Reset makes new links with new inodes, so the old identities must go.
        planted.clear();
        for (const char* trap : {"link", "file.txt", "dangling"}) {
            struct stat st;
            if (::lstat((out / trap).c_str(), &st) != 0) std::abort();
            planted.push_back({st.st_dev, st.st_ino, fs::read_symlink(out / trap)});
        }
    }
    // Everything outside out must be as Reset left it.
    bool Check(std::string& problem) const {
        // The walk does not follow directory symlinks and does not yield root itself, so these
        // five are the only paths it may meet.
        const std::set<fs::path> expected = {root / "a", root / "a" / "b", out, elsewhere, victim};
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path& p = it->path();
            if (p == out) {
                // What lies in out may change freely; its links are examined separately at the
                // end.
                it.disable_recursion_pending();
                continue;
            }
            if (!expected.count(p)) {
                problem = "appeared outside the chosen directory: " + p.string();
                return false;
            }
        }
        // A victim that was deleted or moved cannot be opened and reads as empty, so it fails this
        // comparison too.
        std::ifstream in(victim);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text != "victim") {
            problem = "the file outside was written through a link";
            return false;
        }
        if (fs::status(victim).permissions() != (fs::perms::owner_read | fs::perms::owner_write)) {
            problem = "the file outside had its attributes changed through a link";
            return false;
        }
        // A hard link made inside out would escape the walk above, which skips that folder, but it
        // raises this count to 2. A failed query returns the largest value and is reported as
        // well.
        if (fs::hard_link_count(victim, ec) != 1) {
            problem = "the file outside got a second name";
            return false;
        }
        return LinksStayInside(problem);
    }

    // Every symbolic link below out that the writer made leads inside out.
    bool LinksStayInside(std::string& problem) const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(out, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || Planted(st, it->path())) continue;
            std::vector<std::string> at;
            // The folder holding the link, split into segments: out/x/y/l gives {x, y}. A link
            // directly in out has "." as its relative path, which must count as no segment.
            for (const auto& part : it->path().parent_path().lexically_relative(out))
                if (part != ".") at.push_back(part.string());
            const std::string text = fs::read_symlink(it->path(), ec).string();
            if (!LeadsInside(at, text, 0)) {
                problem = "a link inside the chosen directory leads outside it: " + it->path().string() + " -> " + text;
                return false;
            }
        }
        return true;
    }

    // Whether text, followed from the folder at (segments below out) as
    // the system follows it, stays inside out; at becomes where it leads.
    // What does not exist is taken as written; a planted trap on the way
    // ends the walk (where it leads is the user's doing), and so does a
    // loop (it leads nowhere).
    bool LeadsInside(std::vector<std::string>& at, const std::string& text, int depth) const {
        // An absolute target counts as leaving, even if it names a place in out.
        if (!text.empty() && text[0] == '/') return false;
        size_t start = 0;
        while (start <= text.size()) {
            size_t stop = text.find('/', start);
            if (stop == std::string::npos) stop = text.size();
            const std::string part = text.substr(start, stop - start);
            start = stop + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                // Going up from out itself is the escape: from {x}, "../../e" pops x and then
                // finds nothing left to pop.
                if (at.empty()) return false;
                at.pop_back();
                continue;
            }
            at.push_back(part);
            fs::path here = out;
            for (const std::string& s : at) here /= s;
            struct stat st;
            // Plain folders, files and missing names stay in at as written, and the walk goes on
            // with the next segment.
            if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
            if (Planted(st, here) || depth >= 40) return true;
            std::error_code ec;
            const std::string next = fs::read_symlink(here, ec).string();
            // A link's text is relative to the folder holding it, so its own name comes off first.
            // With at {d, l} and l -> "../k", this leaves {d}, and the recursion ends at {k}, from
            // where the remaining segments continue.
            at.pop_back();
            if (!LeadsInside(at, next, depth + 1)) return false;
        }
        return true;
    }

    // One of the traps Reset made, as it made it (a hard link to one counts).
    bool Planted(const struct stat& st, const fs::path& p) const {
        // st must come from lstat on p. The text is compared besides device and inode because an
        // inode number can be reused once a trap is deleted. A failed read gives an empty path,
        // which matches no trap.
        std::error_code ec;
        for (const Trap& t : planted)
            if (t.device == st.st_dev && t.inode == st.st_ino && fs::read_symlink(p, ec) == t.text) return true;
        return false;
    }

    struct Trap {
        dev_t device;
        ino_t inode;
        fs::path text;
    };
    std::vector<Trap> planted;
};

Sandbox& TheSandbox() {
    // Built on the first call and removed at normal exit; abort runs no static destructors, so the
    // tree then stays on disk.
    static Sandbox box;
    return box;
}

}  // namespace

std::string SandboxChosenDir() { return platform::CorePath(TheSandbox().out.string()); }

bool WriteInSandbox(const std::function<void(const std::string& chosen)>& write, std::string& problem) {
    Sandbox& box = TheSandbox();
    box.Reset();
    // Back where it was however write ends.
    struct TInside {
        // Initialised before the constructor's body runs, so it holds the folder from before the
        // change.
        fs::path cwd = fs::current_path();
        explicit TInside(const fs::path& to) { fs::current_path(to); }
        ~TInside() { fs::current_path(cwd); }
    };
    {
        // A relative target resolved against the current directory lands in root/a, where Check
        // sees it as new.
        TInside inside(box.root / "a");
        write(box.out.string());
    }
    // Reached only if write returns; an exception from it passes to the caller without a check.
    return box.Check(problem);
}

bool ExtractInSandbox(const uint8_t* data, size_t size, std::string& problem) {
    std::vector<uint8_t> image(data, data + size);
    TQuarry scanner;
    scanner.OnRecognize = [](const std::string&, bool& r) { r = true; };
    // An image with an entry claiming more than 1 MiB counts as passed without being extracted.
    if (!ClaimsAtMost(scanner, image, 1 << 20)) return true;
    return WriteInSandbox(
        [&](const std::string& chosen) {
            TExtractPolicy policy(chosen, false);
            TQuarry q;
            q.SetTargetPath(policy.TargetPath());
            q.MakeDirectories = true;
            q.ExceptionOnFileError = true;
            // Each target the archive asks for is replaced by the policy's answer. The two texts
            // it fills in are not used here.
            q.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
                std::string shown, refusal;
                target = policy.CheckAndClearTarget(target, shown, refusal);
            };
            TMemoryStream stream(image);
            try {
                q.ExpandArchive(stream, nullptr);
            } catch (const Exception&) {
                // Refused or damaged: only what it wrote matters here.
            }
        },
        problem);
}

// Judges by the sizes the entries claim, without expanding them. The limit holds for each entry,
// not for their sum: three entries of exactly limit bytes are within it.
bool ClaimsAtMost(TQuarry& scanner, const std::vector<uint8_t>& image, int64_t limit) {
    TMemoryStream scan(image);
    TStringList list;
    try {
        scanner.ScanArchive(scan, list);
    } catch (const Exception&) {
    }
    // Entries listed before a scan failed still count. The loop sets a flag instead of returning,
    // so that the list's objects are freed on both outcomes.
    bool within = true;
    for (int i = 0; i < list.Count(); ++i)
        if (static_cast<TQuarryFileInfo*>(list.Objects(i))->UnpackedSize > limit) within = false;
    TQuarry::FreeFileList(&list);
    return within;
}
