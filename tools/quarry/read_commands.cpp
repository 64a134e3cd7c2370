// quarry list / test / extract: the reading side of the tool, built on
// TQuarry exactly as the bootstrapper uses it.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "platform/dos_time.h"
#include "platform/filesys.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/read_support.h"

namespace {

const char kListHelp[] =
    "usage: quarry list [--offset N] ARCHIVE\n"
    "\n"
    "Shows the archive's method ID and one line per member: method, unpacked and\n"
    "packed size, checksum, date, attributes (R read-only, H hidden, S system,\n"
    "A archive), locked flag and name.\n"
    "\n"
    "  --offset N   the archive starts N bytes into the file (for example behind\n"
    "               a setup executable; 'quarry info' shows the offset)\n";

const char kTestHelp[] =
    "usage: quarry test [--offset N] ARCHIVE\n"
    "\n"
    "Expands every member in memory, exactly as extraction would, and verifies\n"
    "its checksum. Nothing is written. Stops at the first damaged member.\n"
    "\n"
    "  --offset N   the archive starts N bytes into the file\n";

const char kExtractHelp[] =
    "usage: quarry extract [--offset N] [-C DIR] [--absolute-names] ARCHIVE [NAME...]\n"
    "\n"
    "Writes the archive's members (or only the NAMEs given; case of the letters\n"
    "a-z is ignored) under DIR, creating directories as needed. Existing files\n"
    "are replaced.\n"
    "\n"
    "  --offset N         the archive starts N bytes into the file\n"
    "  -C DIR             extract under DIR (default: the current directory)\n"
    "  --absolute-names   also write members whose names begin with '\\' to that\n"
    "                     absolute path (refused by default)\n";

struct Options {
    int64_t offset = 0;
    std::string dir;
    bool absoluteNames = false;
    bool help = false;
    std::vector<std::string> positional;
};

// Parses the options the three commands share; 'extract' allows -C and
// --absolute-names. Raises UsageError on anything else.
Options ParseOptions(const Args& args, bool extractOptions) {
    Options o;
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
            o.positional.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--offset" || a.rfind("--offset=", 0) == 0) {
            std::string v = a == "--offset" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(9);
            o.offset = ParseOffset(v);
        } else if (extractOptions && (a == "-C" || a == "--directory")) {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a directory");
            o.dir = args[++i];
        } else if (extractOptions && a == "--absolute-names") {
            o.absoluteNames = true;
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }
    return o;
}

// Parses a command's arguments into o. On --help or a usage mistake returns
// the exit status to end with (0 or 2), otherwise -1. The command takes one
// archive, followed by names only when moreAllowed.
int ParseCommandLine(const Args& args, bool extractOptions, const char* command, const char* help,
                     bool moreAllowed, Options& o) {
    try {
        o = ParseOptions(args, extractOptions);
        if (o.help) return std::fputs(help, stdout), 0;
        if (o.positional.empty() || (!moreAllowed && o.positional.size() != 1))
            throw UsageError(std::string(command) + (moreAllowed ? " needs an ARCHIVE" : " takes one ARCHIVE"));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quarry %s: %s\n%s", command, e.what(), help);
        return 2;
    }
    return -1;
}

// The component's message, unchanged, behind the member it concerns.
int ReportFailure(const std::string& member, const Exception& e) {
    if (member.empty())
        std::fprintf(stderr, "quarry: %s\n", e.what());
    else
        std::fprintf(stderr, "quarry: %s: %s\n", member.c_str(), e.what());
    return 1;
}

// Shows "NN% name" on a terminal once an expansion has run for a while.
class ProgressLine {
public:
    ProgressLine() : enabled_(::isatty(2) != 0), start_(std::chrono::steady_clock::now()) {}
    ~ProgressLine() { Clear(); }
    void SetMember(const std::string& name) { member_ = name; }
    void Show(int32_t percent) {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(300) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::fprintf(stderr, "\r%3d%%  %-60.60s", static_cast<int>(percent), member_.c_str());
        shown_ = true;
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r%-66s\r", "");
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::string member_;
    std::chrono::steady_clock::time_point start_, last_;
};

std::string FormatDosDate(int32_t dosDateTime) {
    const TDosDateTime d = TDosDateTime::Unpack(dosDateTime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                  d.Second);
    return buf;
}

std::string FormatAttributes(int16_t a) {
    std::string s = "----";
    if (a & 0x01) s[0] = 'R';
    if (a & 0x02) s[1] = 'H';
    if (a & 0x04) s[2] = 'S';
    if (a & 0x20) s[3] = 'A';
    return s;
}

std::string MethodName(uint8_t m) {
    if (const codec_methods::MethodInfo* info = codec_methods::FindMethod(m)) return info->id;
    std::string s(1, '#');
    s += std::to_string(m);
    return s;
}

}  // namespace

int ListArchive(const std::string& path, int64_t offset, FILE* out, int64_t length) {
    auto file = OpenArchiveAt(path, offset);
    TStreamWindow window(*file, offset, length >= 0 ? length : file->Size() - offset);
    TStream* stream = &window;
    TQuarry quarry;
    std::string customID;
    // Listing shows archives of any method; only expansion needs a decoder.
    quarry.OnRecognize = [&](const std::string& id, bool& recognized) {
        customID = id;
        recognized = true;
    };
    ArchiveHeader header;
    std::string methodID;
    quarry.ReadArchiveHeader(*stream, header, methodID);
    stream->SetPosition(0);
    TStringList list;
    quarry.ScanArchive(*stream, list);

    if (methodID.empty()) {
        std::fprintf(out, "Method ID: (none: the file holds no archive header)\n");
    } else {
        std::fprintf(out, "Method ID: %s%s\n", methodID.c_str(), customID.empty() ? "" : " (custom)");
    }
    std::fprintf(out, "%-6s %11s %11s %-10s %-19s %-4s %-6s %s\n", "Method", "Unpacked", "Packed", "Checksum",
                 "Date", "Attr", "Locked", "Name");
    // Members up to the archive's TotalSize are the archive; what a scan
    // finds behind them (a setup's payload, say) is not.
    uint32_t runningTotal = 0;
    int shown = 0, ignored = 0;
    int64_t unpacked = 0, packed = 0;
    for (int i = 0; i < list.Count(); ++i) {
        auto* info = static_cast<TQuarryFileInfo*>(list.Objects(i));
        if (static_cast<int32_t>(runningTotal) >= header.TotalSize) {
            ++ignored;
            continue;
        }
        runningTotal += static_cast<uint32_t>(info->UnpackedSize);
        std::fprintf(out, "%-6s %11" PRId32 " %11" PRId32 " 0x%08" PRIx32 " %-19s %-4s %-6s %s\n",
                     MethodName(info->Method).c_str(), info->UnpackedSize, info->CompressedSize,
                     static_cast<uint32_t>(info->Checksum), FormatDosDate(info->FileDate).c_str(),
                     FormatAttributes(info->Attributes).c_str(), info->Locked() ? "yes" : "no", list[i].c_str());
        ++shown;
        unpacked += info->UnpackedSize;
        packed += info->CompressedSize;
    }
    std::fprintf(out, "%d member%s, %" PRId64 " bytes unpacked, %" PRId64 " packed\n", shown, shown == 1 ? "" : "s",
                 unpacked, packed);
    if (ignored > 0)
        std::fprintf(out, "(%d more entr%s after the archive's total size ignored)\n", ignored,
                     ignored == 1 ? "y" : "ies");
    TQuarry::FreeFileList(&list);
    return 0;
}

int CmdList(const Args& args) {
    Options o;
    if (int status = ParseCommandLine(args, false, "list", kListHelp, false, o); status >= 0) return status;
    return ListArchive(o.positional[0], o.offset, stdout);
}

int CmdTest(const Args& args) {
    Options o;
    if (int status = ParseCommandLine(args, false, "test", kTestHelp, false, o); status >= 0) return status;
    auto stream = OpenArchiveAt(o.positional[0], o.offset);
    TQuarry quarry;
    quarry.TestOnly = true;
    std::vector<std::string> members;
    ProgressLine progress;
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        members.push_back(target);
        progress.SetMember(target);
    };
    quarry.OnShowProgress = [&](int32_t& percent) { progress.Show(percent); };
    try {
        quarry.ExpandArchive(*stream, nullptr);
    } catch (const Exception& e) {
        progress.Clear();
        for (size_t i = 0; i + 1 < members.size(); ++i) std::printf("OK      %s\n", members[i].c_str());
        return ReportFailure(members.empty() ? std::string() : members.back(), e);
    }
    progress.Clear();
    for (const auto& m : members) std::printf("OK      %s\n", m.c_str());
    std::printf("%zu member%s tested, no errors\n", members.size(), members.size() == 1 ? "" : "s");
    return 0;
}

int CmdExtract(const Args& args) {
    Options o;
    if (int status = ParseCommandLine(args, true, "extract", kExtractHelp, true, o); status >= 0) return status;
    const std::string archivePath = o.positional[0];
    std::vector<std::string> wanted(o.positional.begin() + 1, o.positional.end());
    int status = 0;

    // Names asked for that the archive does not hold are reported, not ignored.
    if (!wanted.empty()) {
        auto stream = OpenArchiveAt(archivePath, o.offset);
        TQuarry scanner;
        scanner.OnRecognize = [](const std::string&, bool& r) { r = true; };
        TStringList list;
        scanner.ScanArchive(*stream, list);
        for (const auto& name : wanted) {
            if (!TQuarry::NameInList(list, name)) {
                std::fprintf(stderr, "quarry: %s: not found in the archive\n", name.c_str());
                status = 1;
            }
        }
        TQuarry::FreeFileList(&list);
    }

    auto stream = OpenArchiveAt(archivePath, o.offset);
    TQuarry quarry;
    // Always an absolute base: with an empty one a name such as "/etc/x",
    // relative by the format, would be an absolute path on this system.
    std::error_code ec;
    std::filesystem::path base_dir = std::filesystem::absolute(o.dir.empty() ? "." : o.dir, ec);
    if (ec) throw Exception(o.dir + ": " + ec.message());
    quarry.SetTargetPath(platform::CorePath(base_dir.lexically_normal().string()));
    quarry.MakeDirectories = true;
    quarry.ExceptionOnFileError = true;
    const std::string base = quarry.TargetPath();
    std::string current;
    ProgressLine progress;
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        current = target;
        progress.SetMember(target);
        bool relative = target.rfind(base, 0) == 0;
        if (!relative && !o.absoluteNames) {
            progress.Clear();
            std::fprintf(stderr,
                         "quarry: %s: absolute member name refused (use --absolute-names to write it)\n",
                         target.c_str());
            status = 1;
            target.clear();  // pass the member over
        }
    };
    quarry.OnShowProgress = [&](int32_t& percent) { progress.Show(percent); };
    TStringList selection;
    for (const auto& name : wanted) selection.Add(name);
    try {
        quarry.ExpandArchive(*stream, wanted.empty() ? nullptr : &selection);
    } catch (const Exception& e) {
        progress.Clear();
        return ReportFailure(platform::NativePath(current), e);
    }
    return status;
}
