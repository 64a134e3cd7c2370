// quarry list / test / extract: the reading side of the tool, built on
// TQuarry exactly as the bootstrapper uses it.
#include "tools/quarry/read_commands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/extract_policy.h"
#include "archive/printable.h"
#include "archive/quarry.h"
#include "platform/ascii_case.h"
#include "platform/dos_time.h"
#include "platform/filesys.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/payload_commands.h"
#include "tools/quarry/progress_line.h"
#include "tools/quarry/read_target.h"
#include "tools/quarry/tool_files.h"

namespace {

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

void WalkArchive(TStream& stream, Survey& s, const TSurveyEvent& onMember) {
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
    archive_format::TMemberReach reach(header.TotalSize);
    quarry.ScanArchive(stream, [&](const std::string& name, const TQuarryFileInfo& info) {
        if (!reach.Reaches()) {
            ++s.ignored;
            onMember(name, info, false);
            return;
        }
        reach.Pass(info.UnpackedSize);
        const int64_t dataEnd = info.DataPosition() + std::max<int32_t>(info.CompressedSize, 0);
        if (dataEnd > size && s.truncation.empty())
            s.truncation = "the data of member " + Printable(name) + " is cut short (" +
                           std::to_string(size - (dataEnd - std::max<int32_t>(info.CompressedSize, 0))) + " of " +
                           std::to_string(info.CompressedSize) + " bytes)";
        onMember(name, info, true);
    });
    if (s.truncation.empty() && reach.Reaches())
        s.truncation = "its members end before its total size is reached (" + std::to_string(reach.Sum()) +
                       " of " + std::to_string(header.TotalSize) + " bytes)";
}

namespace {

// Keeps every entry in list, and the reached ones in s.names and s.infos.
TSurveyEvent ListInto(TStringList& list, Survey& s) {
    return [&list, &s](const std::string& name, const TQuarryFileInfo& info, bool reached) {
        list.AddObject(name, std::make_unique<TQuarryFileInfo>(info));
        if (!reached) return;
        s.names.push_back(name);
        s.infos.push_back(static_cast<const TQuarryFileInfo*>(list.Objects(list.Count() - 1)));
    };
}

}  // namespace

void SurveyArchive(TStream& stream, TStringList& list, Survey& s) { WalkArchive(stream, s, ListInto(list, s)); }

namespace {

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
    if (const TSystemError* reason = SystemReason(e)) {
        if (reason->Code != 0) {
            if (text.find(reason->Reason) == std::string::npos) text += ": " + reason->Reason;
        } else if (savedErrno != 0) {
            text += std::string(": ") + std::strerror(savedErrno);
        }
    }
    return text;
}

// Archive-level failures name the archive.
int ReportArchiveFailure(const std::string& shown, const Exception& e, int savedErrno) {
    std::string text = Describe(e, savedErrno, {}, {});
    if (dynamic_cast<const EInvalidHeader*>(&e)) text = "not an archive (" + text + ")";
    if (dynamic_cast<const EFOpenError*>(&e))
        std::fprintf(stderr, "quarry: %s\n", text.c_str());  // names the file already
    else
        std::fprintf(stderr, "quarry: %s: %s\n", Printable(shown).c_str(), text.c_str());
    return 1;
}

// Opens what the command reads (read_target.h) and, when it is an archive,
// walks it (WalkArchive, handing each entry to onMember); reports and
// returns false when it cannot be read at all.
bool OpenAndWalk(const std::string& path, const std::string& shown, int64_t offset, int64_t length, bool payload,
                 TReadTarget& target, Survey& s, const TSurveyEvent& onMember, int& status) {
    try {
        errno = 0;
        target = OpenReadTarget(path, offset, length, payload);
        if (target.tar) return true;
        TWindowStream window = target.Window();
        WalkArchive(window, s, onMember);
    } catch (const Exception& e) {
        int savedErrno = errno;
        std::error_code ec;
        // A directory opens on this system; the component refuses it.
        if (savedErrno == 0 && std::filesystem::is_directory(path, ec)) savedErrno = EISDIR;
        status = ReportArchiveFailure(shown, e, savedErrno);
        return false;
    }
    if (s.noHeader) {
        std::fprintf(stderr, "quarry: %s: not an archive (too short to hold an archive header)\n",
                     Printable(shown).c_str());
        status = 1;
        return false;
    }
    return true;
}

// The same, keeping the list the extraction chooses from.
bool OpenAndSurvey(const std::string& path, const std::string& shown, int64_t offset, int64_t length, bool payload,
                   TReadTarget& target, TStringList& list, Survey& s, int& status) {
    return OpenAndWalk(path, shown, offset, length, payload, target, s, ListInto(list, s), status);
}

void ReportTruncation(const std::string& shown, const std::string& truncation) {
    std::fprintf(stderr, "quarry: %s: the archive is truncated: %s\n", Printable(shown).c_str(), truncation.c_str());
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

std::string Percent(int32_t percent, const std::string& member) {
    char head[8];
    std::snprintf(head, sizeof head, "%3d%%  ", static_cast<int>(percent));
    return head + member;
}

// The component tests no stored member's checksum; the tool does, on top:
// the byte sum of its data against the header's Checksum. Raises
// EBadChecksum, as the component does for the other methods, on a mismatch.
// A member cut short is left to the component, which reports the read.
void CheckStoredSum(TStream& archive, int64_t offset, const TQuarryFileInfo& info) {
    if (info.Method != archive_format::kStored || info.CompressedSize <= 0) return;
    const int64_t data = offset + info.DataPosition();
    if (data + info.CompressedSize > archive.Size()) return;
    archive.SetPosition(data);
    std::vector<uint8_t> chunk(1 << 16);
    uint32_t sum = 0;
    for (int32_t left = info.CompressedSize; left > 0;) {
        const int32_t want = std::min<int32_t>(left, static_cast<int32_t>(chunk.size()));
        const int32_t n = archive.Read(chunk.data(), want);
        if (n <= 0) return;
        for (int32_t i = 0; i < n; ++i) sum += chunk[static_cast<size_t>(i)];
        left -= n;
    }
    if (static_cast<int32_t>(sum) != info.Checksum) throw EBadChecksum();
}

}  // namespace

namespace {

int ListTarget(const std::string& path, const std::string& shownPath, int64_t offset, int64_t length, bool payload,
               FILE* out) {
    // Each member is printed as the scan reads it: no list is kept.
    TReadTarget target;
    Survey s;
    int status = 0;
    bool headed = false;
    int64_t shown = 0, unpacked = 0, packed = 0;
    auto heading = [&]() {
        if (headed) return;
        headed = true;
        std::fprintf(out, "Method ID: %s%s\n", Printable(s.methodID).c_str(), s.customID.empty() ? "" : " (custom)");
        std::fprintf(out, "%-6s %11s %11s %-10s %-19s %-4s %-6s %s\n", "Method", "Unpacked", "Packed", "Checksum",
                     "Date", "Attr", "Locked", "Name");
    };
    // Members up to the archive's TotalSize are the archive; what a scan
    // finds behind them (a setup's payload, say) is not.
    const bool opened = OpenAndWalk(
        path, shownPath, offset, length, payload, target, s,
        [&](const std::string& name, const TQuarryFileInfo& info, bool reached) {
            if (!reached) return;
            heading();
            std::fprintf(out, "%-6s %11" PRId32 " %11" PRId32 " 0x%08" PRIx32 " %-19s %-4s %-6s %s\n",
                         MethodName(info.Method).c_str(), info.UnpackedSize, info.CompressedSize,
                         static_cast<uint32_t>(info.Checksum), FormatDosDate(info.FileDate).c_str(),
                         FormatAttributes(info.Attributes).c_str(), info.Locked() ? "yes" : "no",
                         Printable(name).c_str());
            ++shown;
            unpacked += info.UnpackedSize;
            packed += info.CompressedSize;
        },
        status);
    if (!opened) return status;
    if (target.tar) return ListTarPayload(target, shownPath, out);
    heading();
    std::fprintf(out, "%lld member%s, %" PRId64 " bytes unpacked, %" PRId64 " packed\n",
                 static_cast<long long>(shown), shown == 1 ? "" : "s", unpacked, packed);
    if (s.ignored > 0)
        std::fprintf(out, "(%d more entr%s after the archive's total size ignored)\n", s.ignored,
                     s.ignored == 1 ? "y" : "ies");
    if (!s.truncation.empty()) {
        std::fflush(out);
        ReportTruncation(shownPath, s.truncation);
        return 1;
    }
    return 0;
}

}  // namespace

int ListArchive(const std::string& path, const std::string& shownPath, int64_t offset, FILE* out,
                int64_t length) {
    return ListTarget(path, shownPath, offset, length, false, out);
}

int CmdList(const ListOptions& o) {
    TInputFile input(o.archive);
    return ListTarget(input.Path(), input.Shown(), o.offset, -1, o.payload, stdout);
}

namespace {

// The member headers of an archive read one by one beside the component's
// own walk, over a second view of the file: what the survey tells of a
// member (its stored sum, whether its data or the archive are cut short),
// known without a list that grows with the archive.
class THeaderCursor {
public:
    THeaderCursor(TStream& archive, int64_t offset) : archive_(archive), offset_(offset), size_(archive.Size()) {
        archive_.SetPosition(offset);
        ArchiveHeader header;
        std::string methodID;
        TQuarry quarry;
        quarry.OnRecognize = [](const std::string&, bool& recognized) { recognized = true; };
        quarry.ReadArchiveHeader(archive_, header, methodID);
        reach_ = archive_format::TMemberReach(header.TotalSize);
        totalSize_ = header.TotalSize;
        next_ = archive_.Position();
    }

    // Steps to the next member the walk reaches; false when there is none.
    bool Next() {
        if (!reach_.Reaches()) return false;
        archive_.SetPosition(next_);
        MemberHeader mh;
        std::string name;
        if (!TQuarry::ReadMemberHeader(archive_, mh, name)) return false;
        const int64_t data = archive_.Position();
        info_ = std::make_unique<TQuarryFileInfo>(mh, static_cast<int32_t>(data - offset_ - archive_format::kMemberHeaderSize - mh.NameLength));
        name_ = name;
        next_ = data + std::max<int32_t>(mh.CompressedSize, 0);
        reach_.Pass(mh.UnpackedSize);
        if (next_ > size_ && truncation_.empty())
            truncation_ = "the data of member " + Printable(name) + " is cut short (" + std::to_string(size_ - data) +
                          " of " + std::to_string(mh.CompressedSize) + " bytes)";
        return true;
    }
    const TQuarryFileInfo& Info() const { return *info_; }

    // Walks the rest of the headers; then Truncation() is the survey's.
    void Finish() {
        while (Next()) {
        }
        if (truncation_.empty() && reach_.Reaches())
            truncation_ = "its members end before its total size is reached (" + std::to_string(reach_.Sum()) +
                          " of " + std::to_string(totalSize_) + " bytes)";
    }
    const std::string& Truncation() const { return truncation_; }

private:
    TStream& archive_;
    int64_t offset_, size_;
    archive_format::TMemberReach reach_{0};
    int32_t totalSize_ = 0;
    int64_t next_ = 0;
    std::unique_ptr<TQuarryFileInfo> info_;
    std::string name_, truncation_;
};

}  // namespace

int CmdTest(const TestOptions& o) {
    TInputFile input(o.archive);
    const std::string& archive = input.Shown();
    // Streamed: one member at a time, so that memory does not grow with
    // the archive. The component walks one view of the file; the tool reads
    // the same headers in step on a second one.
    TReadTarget target;
    std::unique_ptr<TFileStream> sumsFile;
    std::unique_ptr<TWindowStream> sums;
    std::unique_ptr<THeaderCursor> cursor;
    try {
        errno = 0;
        target = OpenReadTarget(input.Path(), o.offset, -1, o.payload);
        if (!target.tar) {
            if (target.length < archive_format::kArchiveHeaderSize) {
                std::fprintf(stderr, "quarry: %s: not an archive (too short to hold an archive header)\n",
                             Printable(archive).c_str());
                return 1;
            }
            sumsFile = std::make_unique<TFileStream>(input.Path(), TFileMode::fmOpenRead);
            sums = std::make_unique<TWindowStream>(*sumsFile, target.start, target.length);
            cursor = std::make_unique<THeaderCursor>(*sums, 0);
        }
    } catch (const Exception& e) {
        int savedErrno = errno;
        std::error_code ec;
        if (savedErrno == 0 && std::filesystem::is_directory(input.Path(), ec)) savedErrno = EISDIR;
        return ReportArchiveFailure(archive, e, savedErrno);
    }
    if (target.tar) return TestTarPayload(target, archive, o.verbosity);
    TWindowStream stream = target.Window();

    const bool listMembers = o.verbosity != TVerbosity::kQuiet;
    TQuarry quarry;
    quarry.TestOnly = true;
    int64_t tested = 0;
    TProgressLine progress(o.verbosity != TVerbosity::kQuiet);
    std::string current, passed;  // the member under test, and the one before it once it passed
    auto reportPassed = [&]() {
        if (passed.empty()) return;
        if (listMembers) {
            progress.Clear();
            std::printf("OK      %s\n", passed.c_str());
        }
        passed.clear();
    };
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        // The member before this one has passed.
        reportPassed();
        ++tested;
        current = Printable(target);
        // Tested all the same: nothing is written, and the data may be sound.
        if (TQuarry::EscapesTarget(target)) {
            progress.Clear();
            std::fprintf(stderr, "quarry: %s: unsafe member name (a '..' segment); extract would not write it\n",
                         current.c_str());
        }
        // Offered in the order the cursor reads them: the same walk.
        if (cursor->Next()) CheckStoredSum(*sums, 0, cursor->Info());
        passed = current;
    };
    quarry.OnShowProgress = [&](int32_t& percent) { progress.Update(Percent(percent, current)); };
    try {
        quarry.ExpandArchive(stream, nullptr);
    } catch (const Exception& e) {
        progress.Clear();
        std::fflush(stdout);
        if (tested == 0) return ReportArchiveFailure(archive, e, 0);
        std::fprintf(stderr, "quarry: %s: %s\n", current.c_str(), e.what());
        cursor->Finish();
        if (!cursor->Truncation().empty()) ReportTruncation(archive, cursor->Truncation());
        return 1;
    }
    reportPassed();
    progress.Clear();
    if (listMembers) std::printf("%lld member%s tested, no errors\n", static_cast<long long>(tested), tested == 1 ? "" : "s");
    cursor->Finish();
    if (!cursor->Truncation().empty()) {
        std::fflush(stdout);
        ReportTruncation(archive, cursor->Truncation());
        return 1;
    }
    return 0;
}

int CmdExtract(const ExtractOptions& o) {
    TInputFile input(o.archive);
    const std::string& archivePath = input.Shown();
    const std::vector<std::string>& wanted = o.names;
    int status = 0;

    TReadTarget target;
    TStringList list;
    Survey survey;
    if (!OpenAndSurvey(input.Path(), archivePath, o.offset, -1, o.payload, target, list, survey, status))
        return status;
    if (target.tar) return ExtractTarPayload(target, archivePath, o);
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
    TWindowStream stream = target.Window();

    TExtractPolicy policy(o.dir, o.absoluteNames);
    TQuarry quarry;
    quarry.SetTargetPath(policy.TargetPath());
    quarry.MakeDirectories = true;
    quarry.ExceptionOnFileError = true;
    std::string currentCore, currentShown;
    TProgressLine progress(o.verbosity != TVerbosity::kQuiet);
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        std::string refusal;
        std::string chosen = policy.CheckAndClearTarget(target, currentShown, refusal);
        currentCore = chosen;
        if (chosen.empty()) {
            progress.Clear();
            std::fprintf(stderr, "quarry: %s: %s\n", currentShown.c_str(), refusal.c_str());
            status = 1;
        } else if (o.verbosity == TVerbosity::kVerbose) {
            progress.Clear();
            std::printf("%s\n", currentShown.c_str());
            std::fflush(stdout);
        }
        target = chosen;  // empty: the member is passed over
        errno = 0;        // what the component's own calls leave is its reason
    };
    quarry.OnShowProgress = [&](int32_t& percent) { progress.Update(Percent(percent, currentShown)); };
    try {
        quarry.ExpandArchive(stream, wanted.empty() ? nullptr : &selection);
    } catch (const Exception& e) {
        int savedErrno = errno;
        progress.Clear();
        if (currentShown.empty()) return ReportArchiveFailure(archivePath, e, savedErrno);
        std::fprintf(stderr, "quarry: %s: %s\n", currentShown.c_str(),
                     Describe(e, savedErrno, currentCore, currentShown).c_str());
        return 1;
    }
    if (!survey.truncation.empty()) {
        ReportTruncation(archivePath, survey.truncation);
        status = 1;
    }
    return status;
}
