// quarry list / test / extract: the reading side of the tool, built on
// TQuarry exactly as the bootstrapper uses it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "platform/ascii_case.h"
#include "platform/dos_time.h"
#include "platform/filesys.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/extract_policy.h"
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
    "A member whose name holds a '..' segment is tested too and reported as\n"
    "unsafe (extract would not write it). A file that holds no archive, or an\n"
    "archive cut short, fails with exit status 1.\n"
    "\n"
    "  --offset N   the archive starts N bytes into the file\n";

const char kExtractHelp[] =
    "usage: quarry extract [--offset N] [-C DIR] [--absolute-names] ARCHIVE [NAME...]\n"
    "\n"
    "Writes the archive's members (or only those the NAMEs select) under DIR,\n"
    "creating directories as needed.\n"
    "\n"
    "Names: a NAME selects the member of that name and, when it names a\n"
    "directory, every member below it. '/' and '\\' both separate directories\n"
    "(a/b/c.txt finds the member a\\b\\c.txt) and the letters a-z match in\n"
    "either case. Only the members a reader reaches count (those within the\n"
    "archive's total size); a NAME that selects none is reported.\n"
    "\n"
    "Safety: nothing is written outside DIR. A member name with a '..' segment\n"
    "is never written; a name beginning with '\\' is absolute and written only\n"
    "with --absolute-names. A symlink inside DIR is never followed out of it: a\n"
    "member whose directory is such a link is refused. Whatever stands at a\n"
    "member's path and is not a directory (a file, also a read-only one, a\n"
    "symlink, a FIFO) is removed and replaced by a new file, not written\n"
    "through. A refused member is reported and the others are extracted; the\n"
    "exit status is then 1.\n"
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
    if (a & platform::kAttrReadOnly) s[0] = 'R';
    if (a & platform::kAttrHidden) s[1] = 'H';
    if (a & platform::kAttrSystem) s[2] = 'S';
    if (a & platform::kAttrArchive) s[3] = 'A';
    return s;
}

std::string MethodName(uint8_t m) {
    if (const codec_methods::MethodInfo* info = codec_methods::FindMethod(m)) return info->id;
    std::string s(1, '#');
    s += std::to_string(m);
    return s;
}

}  // namespace

namespace {

// What a reader reaches of an archive: the members up to TotalSize, as
// ExpandArchive walks them, and whether the file ends before they do.
struct Survey {
    bool noHeader = false;      // too short to hold an archive header
    std::string methodID;
    std::string customID;
    int32_t totalSize = 0;
    std::vector<std::string> names;                    // reachable members, in order
    std::vector<const TQuarryFileInfo*> infos;
    int ignored = 0;            // entries behind TotalSize
    std::string truncation;     // why the archive counts as cut short; "" when whole
};

// Scans the archive on stream (from position 0); fills survey. The list
// keeps the file-info objects alive; free it with FreeFileList.
void SurveyArchive(TStream& stream, TStringList& list, Survey& s) {
    TQuarry quarry;
    // Listing shows archives of any method; only expansion needs a decoder.
    quarry.OnRecognize = [&](const std::string& id, bool& recognized) {
        s.customID = id;
        recognized = true;
    };
    const int64_t size = stream.Size();
    if (size < archive_format::kArchiveHeaderSize) {
        s.noHeader = true;
        return;
    }
    ArchiveHeader header;
    quarry.ReadArchiveHeader(stream, header, s.methodID);
    s.totalSize = header.TotalSize;
    stream.SetPosition(0);
    quarry.ScanArchive(stream, list);
    archive_format::TMemberReach reach(header.TotalSize);
    for (int i = 0; i < list.Count(); ++i) {
        auto* info = static_cast<TQuarryFileInfo*>(list.Objects(i));
        if (!reach.Reaches()) {
            ++s.ignored;
            continue;
        }
        reach.Pass(info->UnpackedSize);
        s.names.push_back(list[i]);
        s.infos.push_back(info);
        int64_t dataEnd = int64_t{info->HeaderPosition} + archive_format::kMemberHeaderSize +
                          static_cast<int64_t>(list[i].size()) + std::max<int32_t>(info->CompressedSize, 0);
        if (dataEnd > size && s.truncation.empty())
            s.truncation = "the data of member " + Printable(list[i]) + " is cut short (" +
                           std::to_string(size - (dataEnd - std::max<int32_t>(info->CompressedSize, 0))) +
                           " of " + std::to_string(info->CompressedSize) + " bytes)";
    }
    if (s.truncation.empty() && reach.Reaches())
        s.truncation = "its members end before its total size is reached (" +
                       std::to_string(reach.Sum()) + " of " +
                       std::to_string(header.TotalSize) + " bytes)";
}

// The system's reason a file error carries (Code 0: none was given), or
// nullptr for the component's other errors.
const TSystemError* CarriedReason(const Exception& e) {
    if (const auto* x = dynamic_cast<const EFOpenError*>(&e)) return &x->Error;
    if (const auto* x = dynamic_cast<const EFCreateError*>(&e)) return &x->Error;
    if (const auto* x = dynamic_cast<const EWriteError*>(&e)) return &x->Error;
    return nullptr;
}

// The component's message, with the system's reason where it has one and
// the path in the form the user would type. The reason the exception
// carries is taken first: errno may have changed since (files closed and
// their attributes set on the way out); savedErrno serves where none was
// carried.
std::string Describe(const Exception& e, int savedErrno, const std::string& corePath, const std::string& shown) {
    std::string text = e.what();
    if (!corePath.empty()) {
        size_t at = text.find(corePath);
        if (at != std::string::npos) text.replace(at, corePath.size(), shown);
    }
    if (const TSystemError* reason = CarriedReason(e)) {
        if (reason->Code != 0)
            text += ": " + reason->Reason;
        else if (savedErrno != 0)
            text += std::string(": ") + std::strerror(savedErrno);
    }
    return text;
}

// Archive-level failures name the archive.
int ReportArchiveFailure(const std::string& archive, const Exception& e, int savedErrno) {
    std::string text = Describe(e, savedErrno, {}, {});
    if (dynamic_cast<const EInvalidHeader*>(&e)) text = "not an archive (" + text + ")";
    if (dynamic_cast<const EFOpenError*>(&e))
        std::fprintf(stderr, "quarry: %s\n", text.c_str());  // names the file already
    else
        std::fprintf(stderr, "quarry: %s: %s\n", Printable(archive).c_str(), text.c_str());
    return 1;
}

// Opens the archive and surveys it; reports and returns false when it is
// no archive at all.
bool OpenAndSurvey(const std::string& path, int64_t offset, int64_t length, std::unique_ptr<TFileStream>& file,
                   TStringList& list, Survey& s, int& status) {
    try {
        errno = 0;
        file = OpenArchiveAt(path, offset);
        TWindowStream window(*file, offset, length >= 0 ? length : file->Size() - offset);
        SurveyArchive(window, list, s);
    } catch (const Exception& e) {
        int savedErrno = errno;
        std::error_code ec;
        // A directory opens on this system; the component refuses it.
        if (savedErrno == 0 && std::filesystem::is_directory(path, ec)) savedErrno = EISDIR;
        status = ReportArchiveFailure(path, e, savedErrno);
        return false;
    }
    if (s.noHeader) {
        std::fprintf(stderr, "quarry: %s: not an archive (too short to hold an archive header)\n",
                     Printable(path).c_str());
        status = 1;
        return false;
    }
    return true;
}

void ReportTruncation(const std::string& path, const Survey& s) {
    std::fprintf(stderr, "quarry: %s: the archive is truncated: %s\n", Printable(path).c_str(),
                 s.truncation.c_str());
}

// A name from the command line against a member name: '/' stands for '\',
// letters a-z match either case, and a directory selects what lies below it.
bool NameSelects(const std::string& given, const std::string& member) {
    std::string want = platform::CorePath(given);
    while (want.size() > 1 && want.back() == '\\') want.pop_back();
    if (platform::SameTextAscii(member, want)) return true;
    return member.size() > want.size() && member[want.size()] == '\\' &&
           platform::SameTextAscii(member.substr(0, want.size()), want);
}

}  // namespace

int ListArchive(const std::string& path, int64_t offset, FILE* out, int64_t length) {
    std::unique_ptr<TFileStream> file;
    TStringList list;
    Survey s;
    int status = 0;
    if (!OpenAndSurvey(path, offset, length, file, list, s, status)) return status;

    std::fprintf(out, "Method ID: %s%s\n", Printable(s.methodID).c_str(), s.customID.empty() ? "" : " (custom)");
    std::fprintf(out, "%-6s %11s %11s %-10s %-19s %-4s %-6s %s\n", "Method", "Unpacked", "Packed", "Checksum",
                 "Date", "Attr", "Locked", "Name");
    // Members up to the archive's TotalSize are the archive; what a scan
    // finds behind them (a setup's payload, say) is not.
    int64_t unpacked = 0, packed = 0;
    for (size_t i = 0; i < s.names.size(); ++i) {
        const TQuarryFileInfo* info = s.infos[i];
        std::fprintf(out, "%-6s %11" PRId32 " %11" PRId32 " 0x%08" PRIx32 " %-19s %-4s %-6s %s\n",
                     MethodName(info->Method).c_str(), info->UnpackedSize, info->CompressedSize,
                     static_cast<uint32_t>(info->Checksum), FormatDosDate(info->FileDate).c_str(),
                     FormatAttributes(info->Attributes).c_str(), info->Locked() ? "yes" : "no",
                     Printable(s.names[i]).c_str());
        unpacked += info->UnpackedSize;
        packed += info->CompressedSize;
    }
    const size_t shown = s.names.size();
    std::fprintf(out, "%zu member%s, %" PRId64 " bytes unpacked, %" PRId64 " packed\n", shown, shown == 1 ? "" : "s",
                 unpacked, packed);
    if (s.ignored > 0)
        std::fprintf(out, "(%d more entr%s after the archive's total size ignored)\n", s.ignored,
                     s.ignored == 1 ? "y" : "ies");
    TQuarry::FreeFileList(&list);
    if (!s.truncation.empty()) {
        std::fflush(out);
        ReportTruncation(path, s);
        return 1;
    }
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
    const std::string archive = o.positional[0];
    std::unique_ptr<TFileStream> stream;
    TStringList list;
    Survey survey;
    int status = 0;
    if (!OpenAndSurvey(archive, o.offset, -1, stream, list, survey, status)) return status;
    TQuarry::FreeFileList(&list);
    stream->SetPosition(o.offset);

    TQuarry quarry;
    quarry.TestOnly = true;
    std::vector<std::string> members;
    ProgressLine progress;
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        members.push_back(target);
        progress.SetMember(Printable(target));
        // Tested all the same: nothing is written, and the data may be sound.
        if (TQuarry::EscapesTarget(target)) {
            progress.Clear();
            std::fprintf(stderr, "quarry: %s: unsafe member name (a '..' segment); extract would not write it\n",
                         Printable(target).c_str());
        }
    };
    quarry.OnShowProgress = [&](int32_t& percent) { progress.Show(percent); };
    try {
        quarry.ExpandArchive(*stream, nullptr);
    } catch (const Exception& e) {
        progress.Clear();
        for (size_t i = 0; i + 1 < members.size(); ++i) std::printf("OK      %s\n", Printable(members[i]).c_str());
        std::fflush(stdout);
        if (members.empty()) return ReportArchiveFailure(archive, e, 0);
        std::fprintf(stderr, "quarry: %s: %s\n", Printable(members.back()).c_str(), e.what());
        if (!survey.truncation.empty()) ReportTruncation(archive, survey);
        return 1;
    }
    progress.Clear();
    for (const auto& m : members) std::printf("OK      %s\n", Printable(m).c_str());
    std::printf("%zu member%s tested, no errors\n", members.size(), members.size() == 1 ? "" : "s");
    if (!survey.truncation.empty()) {
        std::fflush(stdout);
        ReportTruncation(archive, survey);
        return 1;
    }
    return 0;
}

int CmdExtract(const Args& args) {
    Options o;
    if (int status = ParseCommandLine(args, true, "extract", kExtractHelp, true, o); status >= 0) return status;
    const std::string archivePath = o.positional[0];
    std::vector<std::string> wanted(o.positional.begin() + 1, o.positional.end());
    int status = 0;

    std::unique_ptr<TFileStream> stream;
    TStringList list;
    Survey survey;
    if (!OpenAndSurvey(archivePath, o.offset, -1, stream, list, survey, status)) return status;
    // The members an expansion reaches that the names select; a name that
    // selects none of them is reported, not ignored.
    TStringList selection;
    for (const auto& given : wanted) {
        bool found = false;
        for (const auto& member : survey.names) {
            if (NameSelects(given, member)) {
                found = true;
                if (selection.IndexOf(member) < 0) selection.Add(member);
            }
        }
        if (!found) {
            bool behind = false;
            for (int i = 0; i < list.Count(); ++i) behind |= NameSelects(given, list[i]);
            std::fprintf(stderr, "quarry: %s: not found in the archive%s\n", Printable(given).c_str(),
                         behind ? " (an entry of that name lies behind the archive's total size; readers never "
                                  "reach it)"
                                : "");
            status = 1;
        }
    }
    TQuarry::FreeFileList(&list);
    if (!wanted.empty() && selection.Count() == 0) return status;
    stream->SetPosition(o.offset);

    TExtractPolicy policy(o.dir, o.absoluteNames);
    TQuarry quarry;
    quarry.SetTargetPath(policy.TargetPath());
    quarry.MakeDirectories = true;
    quarry.ExceptionOnFileError = true;
    std::string currentCore, currentShown;
    ProgressLine progress;
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        std::string refusal;
        std::string chosen = policy.CheckAndClearTarget(target, currentShown, refusal);
        currentCore = chosen;
        progress.SetMember(currentShown);
        if (chosen.empty()) {
            progress.Clear();
            std::fprintf(stderr, "quarry: %s: %s\n", currentShown.c_str(), refusal.c_str());
            status = 1;
        }
        target = chosen;  // empty: the member is passed over
        errno = 0;        // what the component's own calls leave is its reason
    };
    quarry.OnShowProgress = [&](int32_t& percent) { progress.Show(percent); };
    try {
        quarry.ExpandArchive(*stream, wanted.empty() ? nullptr : &selection);
    } catch (const Exception& e) {
        int savedErrno = errno;
        progress.Clear();
        if (currentShown.empty()) return ReportArchiveFailure(archivePath, e, savedErrno);
        std::fprintf(stderr, "quarry: %s: %s\n", currentShown.c_str(),
                     Describe(e, savedErrno, currentCore, currentShown).c_str());
        return 1;
    }
    if (!survey.truncation.empty()) {
        ReportTruncation(archivePath, survey);
        status = 1;
    }
    return status;
}
