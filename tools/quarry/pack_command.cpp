// quarry pack: the files and directories to pack, and the archive made of them.
#include "tools/quarry/pack_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/printable.h"
#include "format/archive_format.h"
#include "packer/archive_writer.h"
#include "platform/native_file.h"
#include "tools/quarry/member_times.h"
#include "tools/quarry/pack_ahead.h"
#include "tools/quarry/progress_line.h"
#include "tools/quarry/tool_files.h"

namespace fs = std::filesystem;

namespace {

// "a/b/" names the same as "a/b"; the empty last element would otherwise
// turn into an empty name part.
fs::path WithoutTrailingSeparator(const fs::path& p) {
    return !p.has_filename() && p.has_relative_path() ? p.parent_path() : p;
}

std::string MemberName(const std::string& prefix, const fs::path& relative) {
    std::string name = prefix;
    bool first = true;
    for (const auto& part : relative) {
        if (!first) name += '\\';
        name += part.string();
        first = false;
    }
    return name;
}

// Whether path lies at or below dir (both absolute and normalised).
bool AtOrBelow(const fs::path& path, const fs::path& dir) {
    fs::path r = path.lexically_relative(dir);
    return !r.empty() && *r.begin() != "..";
}

// Walks the PATHs into the list of files to pack. What the format cannot
// hold is said, not lost silently: warnings for what is packed differently
// (links, empty directories, executable bits), and for what is skipped
// (dangling links, FIFOs and the like, unreadable files), which also makes
// the exit status 1.
class InputCollector {
public:
    InputCollector(const fs::path& base, const std::string& prefix, const fs::path& archive, const TPackStyle& style)
        : base_(base), prefix_(prefix), style_(style) {
        std::error_code ec;
        realBase_ = fs::weakly_canonical(base, ec);
        if (ec) realBase_ = base;
        if (!archive.empty()) archive_ = fs::weakly_canonical(fs::absolute(archive, ec), ec);
        if (ec) archive_.clear();
    }

    void Add(const std::string& argument) {
        fs::path given(argument);
        fs::path full = WithoutTrailingSeparator((given.is_absolute() ? given : base_ / given).lexically_normal());
        fs::path relative = full.lexically_relative(base_);
        if (relative.empty() || *relative.begin() == "..")
            throw std::runtime_error(argument + ": lies outside " + base_.string() +
                                     " (member names are relative to the -C directory)");
        if (relative == ".") relative.clear();
        std::error_code ec;
        fs::file_status st = fs::status(full, ec);
        if (ec || !fs::exists(st))
            throw std::runtime_error(argument + ": " + (ec ? ec.message() : "No such file or directory"));
        if (!fs::is_directory(st) && !fs::is_regular_file(st))
            throw std::runtime_error(argument + ": not a regular file or directory");
        Visit(full, relative, argument);
    }

    std::vector<TPackInput> Take() { return std::move(files_); }
    bool Skipped() const { return skipped_; }

private:
    // What is packed otherwise than it stands (-q leaves it unsaid).
    void Warn(const std::string& shown, const std::string& what) {
        if (style_.verbosity == TVerbosity::kQuiet) return;
        std::fprintf(stderr, "quarry %s: warning: %s: %s\n", style_.command, Printable(shown).c_str(), what.c_str());
    }
    // What is left out: always said, and the exit status says it too.
    void Skip(const std::string& shown, const std::string& why) {
        std::fprintf(stderr, "quarry %s: warning: %s: %s; skipped\n", style_.command, Printable(shown).c_str(),
                     why.c_str());
        skipped_ = true;
    }
    // The output must not be one of the inputs, nor lie among them: packing
    // would destroy the input, or read the archive while writing it.
    void CheckNotTheOutput(const fs::path& canonical, bool directory, const std::string& shown) {
        if (archive_.empty()) return;
        if (canonical == archive_ || (directory && AtOrBelow(archive_, canonical)))
            throw std::runtime_error("the archive " + archive_.string() + (directory ? " lies inside the input " : " is the input ") +
                                     shown + "; write it elsewhere");
    }

    // canonicalParent: the canonical path of the directory that holds full,
    // when known (entries met in a walk): a name that is no link then
    // resolves to it plus the name, without asking the system again (which
    // costs more than packing a small file).
    // plainFile: the directory listing says it is a regular file and no
    // link, so it is not asked again.
    void Visit(const fs::path& full, const fs::path& relative, const std::string& shown,
               const fs::path* canonicalParent = nullptr, bool plainFile = false) {
        if (plainFile && canonicalParent != nullptr) {
            VisitFile(full, relative, shown, *canonicalParent / full.filename());
            return;
        }
        std::error_code ec;
        fs::file_status link = fs::symlink_status(full, ec);
        const bool isLink = !ec && fs::is_symlink(link);
        fs::file_status st = isLink || ec ? fs::status(full, ec) : link;
        if (isLink && (ec || !fs::exists(st))) {
            std::error_code e2;
            Skip(shown, "dangling symbolic link (to " + fs::read_symlink(full, e2).string() + ")");
            return;
        }
        if (ec) {
            Skip(shown, ec.message());
            return;
        }
        fs::path canonical = canonicalParent != nullptr && !isLink ? *canonicalParent / full.filename()
                                                                   : fs::canonical(full, ec);
        if (ec) {
            Skip(shown, ec.message());
            return;
        }
        if (isLink) {
            std::string where = canonical.string();
            if (!AtOrBelow(canonical, realBase_)) where += ", outside the packed directory";
            if (fs::is_directory(st)) {
                if (packedDirs_.count(canonical)) {
                    Warn(shown, "symbolic link to the directory " + where + ", which is packed already; not followed");
                    return;
                }
                Warn(shown, "symbolic link to the directory " + where + "; packed as a directory");
            } else if (fs::is_regular_file(st)) {
                Warn(shown, "symbolic link to " + where + "; stored as that file");
            }
        }
        if (fs::is_directory(st)) {
            CheckNotTheOutput(canonical, true, shown);
            if (!packedDirs_.insert(canonical).second) {
                Warn(shown, "directory " + canonical.string() + " is packed already; not packed again");
                return;
            }
            struct Entry {
                fs::path name;
                bool plainFile;
            };
            std::vector<Entry> entries;
            for (fs::directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec)) {
                // the listing's own type where the system gives one, else a look
                std::error_code e;
                const bool plainFile = !it->is_symlink(e) && !e && it->is_regular_file(e) && !e;
                entries.push_back({it->path().filename(), plainFile});
            }
            if (ec) {
                Skip(shown, ec.message());
                return;
            }
            if (entries.empty()) Warn(shown, "empty directory; the format keeps no directories, so it is not stored");
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.name.native() < b.name.native(); });
            for (const auto& e : entries)
                Visit(full / e.name, relative / e.name, (fs::path(shown) / e.name).string(), &canonical, e.plainFile);
            return;
        }
        if (!fs::is_regular_file(st)) {
            Skip(shown, "not a regular file (a FIFO, socket or device)");
            return;
        }
        VisitFile(full, relative, shown, canonical);
    }

    void VisitFile(const fs::path& full, const fs::path& relative, const std::string& shown, const fs::path& canonical) {
        CheckNotTheOutput(canonical, false, shown);
        std::string name = MemberName(prefix_, relative);
        if (!names_.insert(name).second) return;  // named twice on the command line
        TPackInput f;
        f.path = full;
        f.name = std::move(name);
        // The file is opened now: an unreadable one is found before any
        // packing, not halfway through the archive; its facts come from the
        // open file; and a small one is read at once, so that packing it asks
        // the system nothing more.
        std::optional<TNativeFileReader> file;
        try {
            file.emplace(full);
        } catch (const ENativeFileError& e) {
            Skip(shown, e.Error.Reason);
            return;
        }
        try {
            const TNativeFileFacts facts = file->Facts();
            if (facts.executable)
                Warn(shown, "executable; the format has no place for the executable bit, it is not kept");
            f.facts = packer::FileFactsFrom(facts.size, facts.modified, facts.ownerWritable);
            f.facts.fileDate = MemberDate(style_.times, f.facts.modified, f.facts.fileDate);
            if (facts.regular && facts.size <= kReadAtOnce && facts.size <= readAtOnceLeft_) ReadWhole(*file, f);
        } catch (const Exception& e) {
            throw std::runtime_error(e.what());
        }
        files_.push_back(std::move(f));
    }

    // Reads f's content when the file holds just the bytes its facts say;
    // otherwise (it changed, or cannot be read) leaves it to the packing,
    // which reads it again and says what went wrong.
    void ReadWhole(TNativeFileReader& file, TPackInput& f) {
        const size_t size = static_cast<size_t>(f.facts.size);
        std::vector<uint8_t> bytes(size + 1);  // a byte more tells that it grew
        // one read: fewer bytes than asked are the end of a regular file
        try {
            if (file.Read(bytes.data(), bytes.size()) != size) return;
        } catch (const ENativeFileError&) {
            return;
        }
        bytes.resize(size);
        readAtOnceLeft_ -= f.facts.size;
        f.content = std::move(bytes);
    }

    // Files up to this size are read while collected, up to this much in
    // all (the rest is read when packed, a piece at a time).
    static constexpr int64_t kReadAtOnce = int64_t{64} << 10;
    int64_t readAtOnceLeft_ = int64_t{16} << 20;

    fs::path base_;
    fs::path realBase_;
    std::string prefix_;
    const TPackStyle& style_;
    fs::path archive_;
    std::set<fs::path> packedDirs_;
    std::set<std::string> names_;
    std::vector<TPackInput> files_;
    bool skipped_ = false;
};

// Checks everything the format limits before any packing starts.
void CheckLimits(const std::vector<TPackInput>& files) {
    packer::TArchiveLimits limits;
    try {
        for (const auto& f : files) limits.Add(f.name, f.facts.size, f.path.string());
    } catch (const Exception& e) {
        throw std::runtime_error(e.what());
    }
}

// Readers stop expanding as soon as the members passed add up to TotalSize,
// so an empty member behind the last non-empty one would never be expanded.
// Such members move to just before it; the rest keep their order.
void KeepEmptyMembersReachable(std::vector<TPackInput>& files) {
    auto last = std::find_if(files.rbegin(), files.rend(), [](const TPackInput& f) { return f.facts.size > 0; });
    if (last == files.rend()) return;
    std::rotate(std::prev(last.base()), last.base(), files.end());
}

}  // namespace

packer::FileFacts FactsOf(const fs::path& path, const TPackStyle& style) {
    packer::FileFacts facts;
    try {
        facts = packer::ReadFileFacts(path);
    } catch (const Exception& e) {
        throw std::runtime_error(e.what());
    }
    facts.fileDate = MemberDate(style.times, facts.modified, facts.fileDate);
    return facts;
}

std::vector<TPackInput> CollectInputs(const fs::path& base, const std::string& prefix, const std::string& output,
                                      const std::vector<std::string>& paths, const TPackStyle& style,
                                      bool& skipped) {
    InputCollector collector(base, prefix, output, style);
    for (const auto& p : paths) collector.Add(p);
    skipped = collector.Skipped();
    return collector.Take();
}

void WriteArchive(TStream& dest, std::vector<TPackInput> files, const TPackStyle& style) {
    CheckLimits(files);
    KeepEmptyMembersReachable(files);
    if (!files.empty() && files.back().facts.size == 0 && style.verbosity != TVerbosity::kQuiet)
        std::fprintf(stderr,
                     "quarry %s: warning: all files are empty; readers expand nothing from an archive "
                     "whose total size is 0\n",
                     style.command);

    TProgressLine progress(style.verbosity != TVerbosity::kQuiet);
    try {
        packer::TArchiveWriter writer(dest, style.method, style.level);
        TPackAhead ahead(files, style.method, style.level);
        for (size_t i = 0; i < files.size(); ++i) {
            TPackInput& f = files[i];
            progress.Show("packing " + std::to_string(i + 1) + "/" + std::to_string(files.size()) + "  " +
                          Printable(f.name));
            MemberHeader h;
            if (std::optional<packer::PackedMember> m = ahead.Take(i)) {
                h = writer.AddPacked(f.name, m->packed, m->size, m->checksum, f.facts.fileDate, f.facts.attributes);
                f.content.reset();  // packed: its memory goes
            } else if (f.content) {
                h = writer.Add(f.name, f.content->data(), f.content->size(), f.facts.fileDate, f.facts.attributes);
                f.content.reset();  // packed: its memory goes
            } else {
                h = writer.AddFile(f.name, f.path, f.facts.size, f.facts.fileDate, f.facts.attributes);
            }
            if (style.verbosity == TVerbosity::kVerbose) {
                progress.Clear();
                std::fprintf(stderr, "%-4s %11d %11d  %s\n", packer::MethodID(h.Method), h.UnpackedSize,
                             h.CompressedSize, Printable(f.name).c_str());
            }
        }
        writer.Finish();
    } catch (const Exception& e) {
        throw std::runtime_error(e.what());
    }
}

int CmdPack(const PackOptions& o) {
    try {
        TPackStyle style;
        style.method = o.method;
        style.level = o.level;
        style.times = o.times;
        style.verbosity = o.verbosity;
        std::error_code ec;
        fs::path base = o.dir.empty() ? fs::current_path(ec) : fs::absolute(o.dir, ec);
        if (ec) throw std::runtime_error(o.dir + ": " + ec.message());
        base = WithoutTrailingSeparator(base.lexically_normal());
        if (!fs::is_directory(base, ec)) throw std::runtime_error(o.dir + ": " + (ec ? ec.message() : "Not a directory"));

        bool skipped = false;
        std::vector<TPackInput> files =
            CollectInputs(base, o.prefix, o.archive == "-" ? "" : o.archive, o.paths, style, skipped);
        CheckLimits(files);
        TOutput out(o.archive);
        if (out.Seekable()) {
            WriteArchive(out.Stream(), std::move(files), style);
        } else {
            // The header's total is written last: the archive is made in a
            // scratch file and then copied out in order.
            TScratchFile scratch;
            WriteArchive(scratch.Writer(), std::move(files), style);
            try {
                scratch.Writer().Close();
                TNativeFileStream made(scratch.Path());
                out.Stream().CopyFrom(made, made.Size());
            } catch (const Exception& e) {
                throw std::runtime_error(e.what());
            }
        }
        out.Commit();
        return skipped ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarry pack: %s\n", e.what());
        return 1;
    }
}
