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
        std::string tmpl = (fs::temp_directory_path() / "setup32-extract-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        root = tmpl;
        out = root / "a" / "b" / "out";
        elsewhere = root / "elsewhere";
        victim = elsewhere / "victim";
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void Reset() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec)) fs::remove_all(e.path(), ec);
        fs::create_directories(out);
        fs::create_directories(elsewhere);
        std::ofstream(victim) << "victim";
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink("../../../elsewhere", out / "link");
        fs::create_symlink(victim, out / "file.txt");
        fs::create_symlink(elsewhere / "new", out / "dangling");
        ::mkfifo((out / "fifo").c_str(), 0644);
        std::ofstream(out / "ro.txt") << "ro";
        fs::permissions(out / "ro.txt", fs::perms::owner_read);
    }
    // Everything outside out must be as Reset left it.
    bool Check(std::string& problem) const {
        const std::set<fs::path> expected = {root / "a", root / "a" / "b", out, elsewhere, victim};
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path& p = it->path();
            if (p == out) {
                it.disable_recursion_pending();
                continue;
            }
            if (!expected.count(p)) {
                problem = "appeared outside the chosen directory: " + p.string();
                return false;
            }
        }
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
        return true;
    }
};

Sandbox& TheSandbox() {
    static Sandbox box;
    return box;
}

}  // namespace

std::string SandboxChosenDir() { return platform::CorePath(TheSandbox().out.string()); }

bool ExtractInSandbox(const uint8_t* data, size_t size, std::string& problem) {
    std::vector<uint8_t> image(data, data + size);
    TQuarry scanner;
    scanner.OnRecognize = [](const std::string&, bool& r) { r = true; };
    if (!ClaimsAtMost(scanner, image, 1 << 20)) return true;
    Sandbox& box = TheSandbox();
    box.Reset();
    const fs::path cwd = fs::current_path();
    fs::current_path(box.root / "a");
    TExtractPolicy policy((box.out).string(), false);
    TQuarry q;
    q.SetTargetPath(policy.TargetPath());
    q.MakeDirectories = true;
    q.ExceptionOnFileError = true;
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
    fs::current_path(cwd);
    return box.Check(problem);
}

bool ClaimsAtMost(TQuarry& scanner, const std::vector<uint8_t>& image, int64_t limit) {
    TMemoryStream scan(image);
    TStringList list;
    try {
        scanner.ScanArchive(scan, list);
    } catch (const Exception&) {
    }
    bool within = true;
    for (int i = 0; i < list.Count(); ++i)
        if (static_cast<TQuarryFileInfo*>(list.Objects(i))->UnpackedSize > limit) within = false;
    TQuarry::FreeFileList(&list);
    return within;
}
