/*
 * Writes the members of a tar stream under one folder, in stream order and in a single pass. A
 * member's name is first reduced to a relative one, then its kind decides whether a folder, a file
 * or a link is made through the one tree writer. Where a link leads is worked out from names
 * before it is made. A refused member adds a line to the result and the pass goes on, while an
 * exception ends it. Folder modes and times are set last, after the stream's end.
 */
#include "engine/tar_expand.h"

#include <memory>
#include <vector>

#include "platform/filesys.h"
#include "platform/tree_files.h"

namespace engine {

namespace {

constexpr size_t kChunk = 256 * 1024;
// Large files report progress every this many bytes.
constexpr int64_t kProgressStep = 4 << 20;

// Empty parts are kept, so callers skip them: "a//b/" gives "a", "", "b", "". The <= yields the
// empty part after a final '/', and one empty part for an empty text, so the result always has an
// element.
std::vector<std::string> Segments(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The folder's own mode and time are kept for after its contents, which
// change its time while they are made.
struct TDirectoryFix {
    std::string Name;
    uint32_t Mode;
    int64_t MTime;
};

}  // namespace

// An empty result always comes with a refusal, so callers need test only the result. "./a//b"
// gives "a/b", and "./" has no part left and gives ".".
std::string SafeMemberName(const std::string& name, std::string& refusal) {
    refusal.clear();
    // "C:x" counts as absolute though no separator follows the colon: Windows takes it from that
    // drive's current folder, not from the folder being filled.
    const bool drive = platform::ColonNamesDrive() && name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (name.empty() || name[0] == '/' || drive || (platform::ColonNamesDrive() && name[0] == '\\')) {
        refusal = "absolute member name, may not be written";
        return "";
    }
    std::vector<std::string> kept;
    for (const std::string& part : Segments(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            refusal = "unsafe member name (a '..' segment), may not be written";
            return "";
        }
        const std::string why = platform::SegmentRefusedHere(part);
        if (!why.empty()) {
            refusal = "may not be written here: '" + part + "' is " + why;
            return "";
        }
        kept.push_back(part);
    }
    return kept.empty() ? "." : Join(kept);
}

// Works on the names alone. For the link "a/b" the text "../c" starts from [a], drops it and gives
// "c"; "../../c" finds the list empty at its second ".." and is refused.
bool ResolveLinkText(const std::string& safeName, const std::string& text, std::string& resolved, std::string& refusal) {
    if (text.empty() || text[0] == '/' || (platform::ColonNamesDrive() && (text[0] == '\\' || (text.size() >= 2 && text[1] == ':')))) {
        refusal = "symbolic link to an absolute path (" + text + "), leads outside the folder; not made";
        return false;
    }
    std::vector<std::string> at = Segments(safeName);
    at.pop_back();  // the link's own name: the folders above it are real ones
    bool named = false;
    for (const std::string& part : Segments(text)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "x/../y" is refused though by its names it stays inside: if x is a link, ".." starts
            // from where x leads.
            if (named) {
                refusal = "symbolic link to " + text +
                          " climbs back ('..') after a name, which another link may take out of the folder; not made";
                return false;
            }
            if (at.empty()) {
                refusal = "symbolic link to " + text + " leads outside the folder; not made";
                return false;
            }
            at.pop_back();
        } else {
            at.push_back(part);
            named = true;
        }
    }
    resolved = Join(at);
    return true;
}

TTarExpandResult ExpandTar(tar::TByteSource& source, const std::string& folder, const TTarProgress& progress,
                           const TTarSelect& select) {
    TTarExpandResult result;
    std::unique_ptr<platform::TTreeWriter> out = platform::TTreeWriter::Open(folder);
    tar::TTarReader reader(source);
    std::vector<uint8_t> buffer(kChunk);
    std::vector<TDirectoryFix> directories;
    auto report = [&] {
        if (progress) progress(result.Bytes, result.Files);
    };
    auto refuse = [&](const tar::TMember& m, const std::string& why) { result.Refused.push_back(m.Name + ": " + why); };

    tar::TMember member;
    // A continue inside the switch belongs to this loop and skips the report below it; a break
    // reaches that report.
    while (reader.Next(member)) {
        if (select && !select(member)) continue;
        std::string refusal;
        const std::string name = SafeMemberName(member.Name, refusal);
        if (name.empty()) {
            refuse(member, refusal);
            continue;
        }
        // Only a folder member may stand for the folder itself; a file or link called "./" leaves
        // no name to make it under.
        if (name == "." && member.Kind != tar::TMemberKind::Directory) {
            refuse(member, "the member name names no file, not written");
            continue;
        }
        switch (member.Kind) {
            case tar::TMemberKind::Directory:
                if (name == ".") break;  // the folder itself: its mode and time stay the system's
                out->MakeDirectory(name);
                directories.push_back({name, member.Mode, member.MTime});
                ++result.Files;
                break;
            case tar::TMemberKind::File: {
                out->BeginFile(name, member.Mode);
                // Starts at 0 for each file. With full 256 KiB reads the 16th reaches 4 MiB and
                // reports; a smaller file is reported only once it is done.
                int64_t sinceReport = 0;
                for (size_t n; (n = reader.ReadData(buffer.data(), buffer.size())) > 0;) {
                    out->WriteFile(buffer.data(), n);
                    result.Bytes += static_cast<int64_t>(n);
                    sinceReport += static_cast<int64_t>(n);
                    if (sinceReport >= kProgressStep) {
                        sinceReport = 0;
                        report();
                    }
                }
                out->EndFile(member.MTime);
                ++result.Files;
                break;
            }
            case tar::TMemberKind::HardLink: {
                // refusal is still empty here, as the member's own name passed. A target of "."
                // leaves it so, which is how the message below tells the two cases apart.
                const std::string target = SafeMemberName(member.LinkTarget, refusal);
                if (target.empty() || target == ".") {
                    refuse(member, "hard link to " + member.LinkTarget + ": " +
                                       (refusal.empty() ? "the folder itself" : refusal));
                    continue;
                }
                // A second name for a symbolic link is a link of its own: its
                // text leads from the new name's folder, and may lead out there.
                if (const std::string text = out->LinkText(target); !text.empty()) {
                    std::string resolved;
                    // Resolved from the new name, not from target: "../x" in the link a/b/l leads
                    // to a/x, but under a second name m at the top it leads out and is refused.
                    if (!ResolveLinkText(name, text, resolved, refusal)) {
                        refuse(member, "hard link to " + member.LinkTarget + " (a symbolic link, made here as one): " +
                                           refusal);
                        continue;
                    }
                    const std::string note = out->Symlink(name, text, resolved, member.MTime);
                    // A note means no link was made as asked: the member is listed in Notes and
                    // not counted in Files.
                    if (!note.empty()) {
                        result.Notes.push_back(note);
                        continue;
                    }
                } else {
                    out->HardLink(name, target);
                }
                ++result.Files;
                break;
            }
            case tar::TMemberKind::Symlink: {
                std::string resolved;
                if (!ResolveLinkText(name, member.LinkTarget, resolved, refusal)) {
                    refuse(member, refusal);
                    continue;
                }
                // The writer gets both the member's own text and the name it resolves to inside
                // the folder.
                const std::string note = out->Symlink(name, member.LinkTarget, resolved, member.MTime);
                if (!note.empty()) {
                    result.Notes.push_back(note);
                    continue;
                }
                ++result.Files;
                break;
            }
            case tar::TMemberKind::Other:
                refuse(member, "a device, FIFO or unknown kind of member (type '" + std::string(1, member.TypeFlag) +
                                   "'), not made");
                continue;
        }
        report();
    }
    // Deepest first is not needed: setting a folder's mode or time changes
    // no other folder's time.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) out->FinishDirectory(it->Name, it->Mode, it->MTime);
    // Refused and noted members skip the report in the loop, so this one gives the final totals,
    // even for a stream without members.
    report();
    return result;
}

}  // namespace engine
