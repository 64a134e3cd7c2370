/*
 * Lists, tests or extracts a payload that is a tar stream, stored or compressed with zstd or xz.
 * Each command opens the stream from its start through TOpenedStream; listing and testing step
 * through the members with their own tar reader, while extraction hands the decoded bytes to
 * engine::ExpandTar and picks members through a callback. An Exception raised while reading
 * becomes one message on standard error and exit status 1. Whether a member had been met by then
 * decides how the message puts it.
 */
#include "tools/quarry/payload_commands.h"

#include <cinttypes>
#include <ctime>
#include <memory>
#include <vector>

#include "engine/payload.h"
#include "engine/tar_expand.h"
#include "format/tar.h"
#include "archive/printable.h"
#include "tools/quarry/progress_line.h"

namespace {

constexpr size_t kChunk = 256 * 1024;

// The stream's decoded bytes; the window stays with the source.
struct TOpenedStream {
    // Members are initialised in the order they are declared, so window must stay above source:
    // OpenSource is handed a finished window, and source is destroyed before it.
    explicit TOpenedStream(const TReadTarget& t)
        : window(t.Window()), source(solid::OpenSource(window, static_cast<uint64_t>(t.length), t.compression)) {}
    TWindowStream window;
    std::unique_ptr<TByteSource> source;
};

// What the verdict on a whole stream rests on.
std::string CheckShown(solid::TCompression c) {
    switch (c) {
        case solid::TCompression::Zstd: return "its zstd content checksum holds";
        case solid::TCompression::Xz: return "its xz check holds";
        case solid::TCompression::None: break;
    }
    // Reached through the break for None, and by a value outside the enumeration.
    return "a stored stream: only its headers' checksums are checked";
}

// A failure to read the stream, naming the file. Before the first member a
// stored stream that is no tar stream is most likely something else.
int ReportStreamFailure(const TReadTarget& t, const std::string& shown, const Exception& e, bool anyMember) {
    std::string text = e.what();
    // Only a tar error is put down to the payload's format; another exception keeps its own text.
    // A compressed stream counts as tar even before its first member.
    if (dynamic_cast<const tar::ETarError*>(&e)) {
        if (!anyMember && t.compression == solid::TCompression::None)
            text = "the payload is neither an archive nor a tar stream (stored, zstd or xz): " + text;
        else
            text = "the payload (" + TarStreamShown(t.compression) + "): " + text;
    }
    std::fprintf(stderr, "quarry: %s: %s\n", Printable(shown).c_str(), text.c_str());
    return 1;
}

// Starts with every permission granted and strikes out those whose bit is missing: a file of mode
// 0644 gives "-rw-r--r--".
std::string ModeShown(const tar::TMember& m) {
    std::string s = "?rwxrwxrwx";
    switch (m.Kind) {
        case tar::TMemberKind::File: s[0] = '-'; break;
        case tar::TMemberKind::Directory: s[0] = 'd'; break;
        case tar::TMemberKind::HardLink: s[0] = 'h'; break;
        case tar::TMemberKind::Symlink: s[0] = 'l'; break;
        case tar::TMemberKind::Other:
            s[0] = m.TypeFlag == '3' ? 'c' : m.TypeFlag == '4' ? 'b' : m.TypeFlag == '6' ? 'p' : '?';
            break;
    }
    // Shifting 0400 right by i goes from the owner's read bit to the others' execute bit; the text
    // is one further along because its first character is the type.
    for (int i = 0; i < 9; ++i)
        if ((m.Mode & (0400u >> i)) == 0) s[static_cast<size_t>(i) + 1] = '-';
    // These bits share the place of an execute bit, so this has to follow the loop that strikes
    // those out. A capital means that execute itself is not set: 04755 starts "rws" for the owner,
    // 04644 "rwS".
    auto special = [&](uint32_t bit, size_t at, char set) {
        if (m.Mode & bit) s[at] = s[at] == '-' ? static_cast<char>(set - 'a' + 'A') : set;
    };
    special(04000, 3, 's');
    special(02000, 6, 's');
    special(01000, 9, 't');
    return s;
}

// In local time, as tar shows it.
std::string TimeShown(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm* tm = std::localtime(&t);
    char text[32];
    // A time that localtime cannot represent is shown as plain seconds.
    if (tm == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm) == 0) return std::to_string(seconds);
    return text;
}

// A name without empty or "." segments, so that "./a/b", "a//b/" and "a/b"
// select the same member.
std::string Normal(const std::string& name) {
    std::string out;
    size_t start = 0;
    // The bound includes name.size(), so a name ending in '/' gives one more, empty, segment,
    // which is dropped. "./a//b/" yields "a/b", and a leading '/' vanishes as well; ".." is kept.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return out;
}

// Expects both names as Normal leaves them. "a/b" selects "a/b" and "a/b/c" but not "a/bc",
// because the character right after the given name must be '/'. The size comparison comes first to
// keep that index in range.
bool Selects(const std::string& given, const std::string& member) {
    return member == given || (member.size() > given.size() && member[given.size()] == '/' &&
                               member.compare(0, given.size(), given) == 0);
}

std::string Amount(int64_t bytes, int64_t files) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB, %" PRId64 " member%s", static_cast<double>(bytes) / 1e6, files,
                  files == 1 ? "" : "s");
    return text;
}

}  // namespace

int ListTarPayload(const TReadTarget& t, const std::string& shown, FILE* out) {
    int64_t members = 0, bytes = 0;
    try {
        TOpenedStream stream(t);
        tar::TTarReader reader(*stream.source);
        tar::TMember m;
        while (reader.Next(m)) {
            std::string name = Printable(m.Name);
            if (m.Kind == tar::TMemberKind::Directory) name += '/';
            if (m.Kind == tar::TMemberKind::Symlink) name += " -> " + Printable(m.LinkTarget);
            if (m.Kind == tar::TMemberKind::HardLink) name += " link to " + Printable(m.LinkTarget);
            std::fprintf(out, "%s %12" PRId64 " %s %s\n", ModeShown(m).c_str(), m.Size, TimeShown(m.MTime).c_str(),
                         name.c_str());
            ++members;
            // Only files add to the total, though the size of every member is printed.
            if (m.Kind == tar::TMemberKind::File) bytes += m.Size;
        }
    } catch (const Exception& e) {
        // Sends out the members listed so far ahead of the message on standard error.
        std::fflush(out);
        return ReportStreamFailure(t, shown, e, members > 0);
    }
    std::fprintf(out, "%" PRId64 " member%s, %" PRId64 " bytes, in %s of %" PRId64 " bytes\n", members,
                 members == 1 ? "" : "s", bytes, TarStreamShown(t.compression).c_str(), t.length);
    return 0;
}

int TestTarPayload(const TReadTarget& t, const std::string& shown, TVerbosity verbosity) {
    int64_t members = 0, bytes = 0;
    TProgressLine progress(verbosity != TVerbosity::kQuiet);
    try {
        TOpenedStream stream(t);
        tar::TTarReader reader(*stream.source);
        tar::TMember m;
        std::vector<uint8_t> buffer(kChunk);
        while (reader.Next(m)) {
            // Counted before the data is read, so that damage within the first member is still
            // reported as damage to a tar stream.
            ++members;
            if (verbosity == TVerbosity::kVerbose) {
                progress.Clear();
                std::printf("%s\n", Printable(m.Name).c_str());
            }
            // The data is read only to make decoding errors surface as exceptions, then dropped; 0
            // marks the end of the member.
            for (size_t n; (n = reader.ReadData(buffer.data(), buffer.size())) > 0;) {
                bytes += static_cast<int64_t>(n);
                progress.Update(Amount(bytes, members));
            }
        }
    } catch (const Exception& e) {
        progress.Clear();
        std::fflush(stdout);
        return ReportStreamFailure(t, shown, e, members > 0);
    }
    progress.Clear();
    if (verbosity != TVerbosity::kQuiet)
        std::printf("%" PRId64 " member%s, %" PRId64 " bytes tested, no errors (%s)\n", members,
                    members == 1 ? "" : "s", bytes, CheckShown(t.compression).c_str());
    return 0;
}

int ExtractTarPayload(const TReadTarget& t, const std::string& shown, const ExtractOptions& o) {
    if (o.absoluteNames) {
        std::fprintf(stderr, "quarry extract: --absolute-names does not apply to a tar payload: its members are "
                             "always written under the directory\n");
        return 2;
    }
    const std::string dir = o.dir.empty() ? "." : o.dir;
    std::vector<std::string> wanted;
    for (const std::string& given : o.names) wanted.push_back(Normal(given));
    // Shares its index with wanted and o.names, which is how a name that matched nothing is
    // reported below as the user typed it.
    std::vector<bool> found(wanted.size(), false);
    TProgressLine progress(o.verbosity != TVerbosity::kQuiet);
    int status = 0;
    bool anyMember = false;
    auto select = [&](const tar::TMember& m) {
        // Set for members that are not chosen too: it records that the stream gave a member, not
        // that one was extracted.
        anyMember = true;
        bool chosen = wanted.empty();
        const std::string name = Normal(m.Name);
        // Goes on after a match so that overlapping names are all marked: with "a" and "a/b"
        // given, member "a/b" finds both.
        for (size_t i = 0; i < wanted.size(); ++i)
            if (Selects(wanted[i], name)) chosen = found[i] = true;
        if (chosen && o.verbosity == TVerbosity::kVerbose) {
            progress.Clear();
            std::printf("%s\n", Printable(m.Name).c_str());
            std::fflush(stdout);
        }
        return chosen;
    };
    engine::TTarExpandResult result;
    try {
        // The first header read on its own, so that a stream that is no tar
        // stream at all makes no folder.
        TOpenedStream first(t);
        tar::TMember m;
        tar::TTarReader(*first.source).Next(m);
    } catch (const Exception& e) {
        return ReportStreamFailure(t, shown, e, false);
    }
    try {
        // Opened anew, since the check above has already consumed the start of its own stream.
        TOpenedStream stream(t);
        result = engine::ExpandTar(
            *stream.source, dir, [&](int64_t bytes, int64_t files) { progress.Update(Amount(bytes, files)); }, select);
    } catch (const Exception& e) {
        progress.Clear();
        // A failure of the system or of a native file is described as such, without blaming the
        // payload.
        if (SystemReason(e) != nullptr || dynamic_cast<const ENativeFileError*>(&e)) {
            std::fprintf(stderr, "quarry: %s\n", engine::Describe(e).c_str());
            return 1;
        }
        ReportStreamFailure(t, shown, e, anyMember);
        if (anyMember)
            std::fprintf(stderr, "quarry: what was extracted before the damage stays under %s\n",
                         Printable(dir).c_str());
        return 1;
    }
    progress.Clear();
    // Notes leave the exit status alone, whereas a refused member or a name not found makes it 1
    // although the rest was extracted.
    for (const std::string& note : result.Notes) std::fprintf(stderr, "quarry: %s\n", Printable(note).c_str());
    for (const std::string& refused : result.Refused) {
        std::fprintf(stderr, "quarry: %s\n", Printable(refused).c_str());
        status = 1;
    }
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!found[i]) {
            std::fprintf(stderr, "quarry: %s: not found in the payload\n", Printable(o.names[i]).c_str());
            status = 1;
        }
    return status;
}
