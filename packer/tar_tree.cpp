#include "packer/tar_tree.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>

#include "platform/native_file.h"
#include "platform/tree_files.h"
#include "platform/windows_names.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// A path's name in UTF-8 with '/' separators, whatever the system.
std::string Utf8Name(const fs::path& p) {
    const std::u8string text = p.generic_u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathOf(const fs::path& root, const std::string& name) {
    return root / fs::path(std::u8string(name.begin(), name.end()));
}

int KindRank(tar::TMemberKind kind) {
    switch (kind) {
        case tar::TMemberKind::Directory: return 0;
        case tar::TMemberKind::Symlink: return 2;
        default: return 1;
    }
}

std::string Leaf(const std::string& name) { return name.substr(name.find_last_of('/') + 1); }

std::string Extension(const std::string& name) {
    const std::string leaf = Leaf(name);
    const size_t dot = leaf.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : leaf.substr(dot + 1);
}

// How a link's text, read from the link's folder, goes by its words alone
// ('..' segments counted against the folders). A '..' after a name ("a/../b")
// is refused as the stock engine refuses it (engine/tar_expand.h): another
// link may take the name out of the folder.
enum class TLinkWords { Inside, LeavesTree, ClimbsAfterName };
TLinkWords ReadLinkWords(const std::string& name, const std::string& text) {
    int depth = static_cast<int>(std::count(name.begin(), name.end(), '/'));
    bool named = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return TLinkWords::LeavesTree;
            if (named) return TLinkWords::ClimbsAfterName;
        } else if (!part.empty() && part != ".") {
            ++depth;
            named = true;
        }
        start = end + 1;
    }
    return TLinkWords::Inside;
}

bool Inside(const fs::path& p, const fs::path& root) {
    const fs::path r = p.lexically_relative(root);
    return !r.empty() && *r.begin() != "..";
}

void Walk(const fs::path& root, const fs::path& realRoot, const fs::path& dir, const TTreeTimes& times,
          std::vector<TTreeEntry>& entries, std::vector<std::string>& problems) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw ENativeFileError("Cannot read folder " + dir.string() + ": " + ec.message(), {ec.value(), ec.message()});
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        platform::TEntryFacts facts;
        TSystemError error;
        if (!platform::LookAtEntry(path, facts, error))
            throw ENativeFileError("Cannot examine " + path.string() + ": " + error.Reason, error);
        TTreeEntry e;
        e.Name = Utf8Name(path.lexically_relative(root));
        e.Mode = facts.Mode;
        e.MTime = times.Fixed ? *times.Fixed : times.Clamp ? std::min(facts.MTime, *times.Clamp) : facts.MTime;
        e.Device = facts.Device;
        e.Inode = facts.Inode;
        e.Links = facts.Links;
        switch (facts.Type) {
            case platform::TEntryType::Directory:
                e.Kind = tar::TMemberKind::Directory;
                entries.push_back(e);
                Walk(root, realRoot, path, times, entries, problems);
                continue;
            case platform::TEntryType::File:
                e.Kind = tar::TMemberKind::File;
                e.Size = facts.Size;
                break;
            case platform::TEntryType::Symlink: {
                e.Kind = tar::TMemberKind::Symlink;
                const fs::path text = fs::read_symlink(path, ec);
                if (ec) throw ENativeFileError("Cannot read link " + path.string() + ": " + ec.message(), {ec.value(), ec.message()});
                e.LinkTarget = Utf8Name(text);
                if (text.is_absolute() || text.has_root_name() || text.has_root_directory()) {
                    problems.push_back(path.string() + " -> " + text.string() +
                                       ": a symbolic link to an absolute path (make it relative, inside the tree, or "
                                       "put a copy of what it leads to in its place)");
                    continue;
                }
                if (const TLinkWords words = ReadLinkWords(e.Name, e.LinkTarget); words != TLinkWords::Inside) {
                    problems.push_back(path.string() + " -> " + text.string() +
                                       (words == TLinkWords::LeavesTree
                                            ? ": a symbolic link that leads out of the tree (put a copy of what it "
                                              "leads to in its place)"
                                            : ": a symbolic link that climbs back ('..') after a name (write its text "
                                              "without the detour)"));
                    continue;
                }
                const fs::path to = fs::canonical(path, ec);
                if (ec) {
                    problems.push_back(path.string() + " -> " + text.string() +
                                       ": a symbolic link that leads nowhere (remove it, or add what it names)");
                    ec.clear();
                    continue;
                }
                if (!Inside(to, realRoot) && to != realRoot) {
                    problems.push_back(path.string() + " -> " + text.string() + ": a symbolic link that leads out of the tree, to " +
                                       to.string() + " (put a copy of what it leads to in its place)");
                    continue;
                }
                break;
            }
            case platform::TEntryType::Other:
                problems.push_back(path.string() + ": neither a file, a folder nor a symbolic link (a FIFO, a socket or a "
                                   "device); remove it from the tree");
                continue;
        }
        entries.push_back(std::move(e));
    }
    if (ec) throw ENativeFileError("Cannot read folder " + dir.string() + ": " + ec.message(), {ec.value(), ec.message()});
}

// Letter case as Windows folds it, for the scripts most names use: ASCII,
// Latin-1, Greek and Cyrillic capitals.
std::string FoldCase(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c == 0xC3 || c == 0xCE || c == 0xD0) && i + 1 < name.size()) {
            unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
            if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3AB) ||
                (code >= 0x410 && code <= 0x42F))
                code += 0x20;
            else if (code >= 0x400 && code <= 0x40F)
                code += 0x50;
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::vector<TTreeEntry> CollectTree(const fs::path& root, const TTreeTimes& times) {
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) throw ENativeFileError("Cannot read folder " + root.string() + ": " + ec.message(), {ec.value(), ec.message()});
    std::vector<TTreeEntry> entries;
    std::vector<std::string> problems;
    Walk(root, realRoot, root, times, entries, problems);
    if (!problems.empty()) {
        std::sort(problems.begin(), problems.end());
        std::string message = "the payload holds what the stock engine cannot install as it stands:";
        for (const std::string& p : problems) message += "\n  " + p;
        throw ETreeRefused(message);
    }
    OrderForPacking(entries);
    return entries;
}

void OrderForPacking(std::vector<TTreeEntry>& entries) {
    for (TTreeEntry& e : entries)
        if (e.Kind == tar::TMemberKind::HardLink) e.Kind = tar::TMemberKind::File;
    std::sort(entries.begin(), entries.end(), [](const TTreeEntry& a, const TTreeEntry& b) {
        const int ka = KindRank(a.Kind), kb = KindRank(b.Kind);
        if (ka != kb) return ka < kb;
        if (a.Kind == tar::TMemberKind::File) {
            const std::string ea = Extension(a.Name), eb = Extension(b.Name);
            if (ea != eb) return ea < eb;
        }
        return a.Name < b.Name;
    });
    std::map<std::pair<uint64_t, uint64_t>, std::string> first;
    for (TTreeEntry& e : entries) {
        if (e.Kind != tar::TMemberKind::File || e.Links < 2) continue;
        const auto [it, added] = first.emplace(std::make_pair(e.Device, e.Inode), e.Name);
        if (!added) {
            e.Kind = tar::TMemberKind::HardLink;
            e.LinkTarget = it->second;
        }
    }
}

void WriteTree(const fs::path& root, const std::vector<TTreeEntry>& entries, tar::TTarWriter& writer,
               const std::function<void(int64_t)>& progress) {
    std::vector<uint8_t> buffer(256 * 1024);
    int64_t done = 0;
    for (const TTreeEntry& e : entries) {
        switch (e.Kind) {
            case tar::TMemberKind::Directory:
                writer.AddDirectory(e.Name, e.Mode, e.MTime);
                break;
            case tar::TMemberKind::HardLink:
                writer.AddHardLink(e.Name, e.LinkTarget, e.Mode, e.MTime);
                break;
            case tar::TMemberKind::Symlink:
                writer.AddSymlink(e.Name, e.LinkTarget, e.MTime);
                break;
            case tar::TMemberKind::File: {
                const fs::path path = PathOf(root, e.Name);
                TNativeFileReader file(path);
                writer.BeginFile(e.Name, e.Mode, e.MTime, e.Size);
                int64_t left = e.Size;
                // One byte more than announced is asked for: a file that grew.
                for (;;) {
                    const size_t want = static_cast<size_t>(std::min<int64_t>(left + 1, static_cast<int64_t>(buffer.size())));
                    const size_t n = file.Read(buffer.data(), want);
                    if (n == 0) break;
                    writer.WriteData(buffer.data(), n);
                    left -= static_cast<int64_t>(n);
                    done += static_cast<int64_t>(n);
                    if (progress) progress(done);
                }
                writer.EndFile();
                break;
            }
            case tar::TMemberKind::Other:
                break;
        }
    }
    writer.Finish();
}

std::vector<std::string> WindowsNameProblems(const std::vector<std::string>& names) {
    std::vector<std::string> problems;
    std::unordered_map<std::string, std::string> folded;
    for (const std::string& name : names) {
        size_t start = 0;
        while (start <= name.size()) {
            size_t end = name.find('/', start);
            if (end == std::string::npos) end = name.size();
            const std::string_view part = std::string_view(name).substr(start, end - start);
            std::string why;
            if (platform::IsWindowsDeviceName(part)) {
                why = "'";
                why.append(part);
                why += "' is a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, "
                       "with any extension): rename it";
            } else if (part.find('\\') != std::string_view::npos) {
                why = "a '\\' in a name, which Windows takes for a folder separator: rename it";
            } else if (part.find_first_of("<>:\"|?*") != std::string_view::npos ||
                       std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
                why = "a character Windows does not take in a name (< > : \" | ? * or a control character): rename it";
            } else if (!part.empty() && (part.back() == '.' || part.back() == ' ')) {
                why = "a name ending in a dot or a blank, which Windows drops: rename it";
            }
            if (!why.empty()) {
                problems.push_back(name + ": " + why);
                break;
            }
            start = end + 1;
        }
        const auto [it, added] = folded.emplace(FoldCase(name), name);
        if (!added && it->second != name)
            problems.push_back(it->second + " and " + name +
                               ": names that differ only in letter case, which are one name on Windows: rename one");
    }
    return problems;
}

}  // namespace packer
