// quarry pack / make-setup / info: the packing side of the tool.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "format/image_end.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "packer/archive_writer.h"
#include "packer/output_file.h"
#include "packer/setup_writer.h"
#include "platform/native_file.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/extract_policy.h"
#include "tools/quarry/read_support.h"

namespace fs = std::filesystem;

namespace {

// Turns command lines into three jobs: making an archive from files, joining a stub, an archive
// and an optional payload into a setup, and reporting on a finished setup. Packing goes through
// fixed stages: the paths are walked into a list, the list is checked against the format's limits
// and reordered, and only then is the output opened, filled and committed. Both writing commands
// commit as their last step, so an error on the way leaves the output uncommitted. Bad arguments
// print the help and give status 2, while failures caught during the work give 1.
const char kPackHelp[] =
    "usage: quarry pack [-m store|rle|lzh|lh5] [--prefix TEXT] [-C DIR] ARCHIVE PATH...\n"
    "\n"
    "Makes ARCHIVE from the files and directories PATH (directories with\n"
    "everything below them, in sorted order). Each PATH is taken relative to\n"
    "DIR and must lie inside it; member names are the paths relative to DIR,\n"
    "with '\\' separators and TEXT in front. A member that its method would\n"
    "not make smaller is stored instead. ARCHIVE (taken relative to the\n"
    "current directory) is replaced only once it is complete; it must not be\n"
    "one of the PATHs nor lie inside one. Files are read a piece at a time.\n"
    "\n"
    "What the format cannot hold is reported on standard error:\n"
    "  - a symbolic link is stored as the file it points to (a warning names\n"
    "    where it points, also when that lies outside DIR); a link to a\n"
    "    directory is followed unless that directory is packed already;\n"
    "  - an empty directory is not stored (the format keeps only files);\n"
    "  - the executable bit is not kept (only read-only is);\n"
    "  - a dangling link, a FIFO, socket or device, and an unreadable file\n"
    "    met inside a directory are skipped; the archive is still written\n"
    "    and the exit status is 1. Named as a PATH, they stop the pack.\n"
    "  - a file that changes size while it is read stops the pack.\n"
    "\n"
    "  -m, --method M   store, rle, lzh or lh5 (default lh5)\n"
    "  --prefix TEXT    put TEXT in front of every name, e.g. '<Temp>\\'\n"
    "  -C DIR           the directory names are relative to (default: the\n"
    "                   current directory)\n";

const char kMakeSetupHelp[] =
    "usage: quarry make-setup --stub STUB --archive ARCHIVE [--payload FILE] [--no-seal] -o OUT\n"
    "\n"
    "Writes OUT: the stub executable STUB followed by the setup block (the\n"
    "five-byte marker, the archive's and the payload's length, ARCHIVE, then\n"
    "FILE). OUT is made executable. The bootstrapper searches for the block\n"
    "from the end of its executable image on (as the image's own headers give\n"
    "it), so STUB must be such an image, no shorter than that end, and must\n"
    "not hold the marker from there on.\n"
    "\n"
    "Behind the payload comes the seal: a 16-byte trailer with the CRC-32 of\n"
    "the block, which setup32 checks before it makes or runs anything.\n"
    "  --no-seal   leave the seal out (the setup is then not checked)\n";

const char kInfoHelp[] =
    "usage: quarry info SETUP\n"
    "\n"
    "Finds the setup block in SETUP as the bootstrapper does (from the end of\n"
    "its executable image on, first marker wins) and shows its offsets and\n"
    "lengths, its seal (absent, good, or bad with the stored and the computed\n"
    "CRC-32) and the members of its archive. The exit status is 1 when the\n"
    "seal is bad.\n";

// Status 2 sets a wrong command line apart from the 1 that Failure gives. The problem comes first,
// then the whole help text, both on standard error.
int Usage(const char* command, const std::string& problem, const char* help) {
    std::fprintf(stderr, "quarry %s: %s\n%s", command, problem.c_str(), help);
    return 2;
}

// For errors in the work itself, where the help text would not help: one line and status 1.
int Failure(const char* command, const std::string& problem) {
    std::fprintf(stderr, "quarry %s: %s\n", command, problem.c_str());
    return 1;
}

// Takes the value of an option that needs one.
const std::string& Value(const Args& args, size_t& i) {
    // On return i stands on the value, so the caller's ++i goes on behind it. The value is taken
    // as it is, even with a leading dash: "--prefix -C" makes "-C" the prefix. The result refers
    // into args and is valid as long as they are.
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
}

// --- pack ----------------------------------------------------------------------

struct PackOptions {
    uint8_t method = archive_format::kLh5;
    std::string prefix;
    std::string dir;
    std::string archive;
    std::vector<std::string> paths;
    bool help = false;
};

PackOptions ParsePackOptions(const Args& args) {
    PackOptions o;
    std::vector<std::string> positional;
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The size test makes a lone "-" and an empty argument positional. After "--" everything
        // is, so a file named "-m" can be given.
        if (optionsDone || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "-m" || a == "--method") {
            const std::string& m = Value(args, i);
            if (!packer::MethodFromName(m, o.method))
                throw UsageError("unknown method '" + m + "' (store, rle, lzh or lh5)");
        } else if (a == "--prefix") {
            o.prefix = Value(args, i);
        } else if (a == "-C" || a == "--directory") {
            o.dir = Value(args, i);
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }
    // Returned before the count is checked, so that --help works without an ARCHIVE or a PATH.
    if (o.help) return o;
    if (positional.size() < 2) throw UsageError("pack needs an ARCHIVE and at least one PATH");
    o.archive = positional[0];
    // The first positional argument is the archive wherever the options stand: "out -m rle a b"
    // gives archive "out" and paths "a" and "b".
    o.paths.assign(positional.begin() + 1, positional.end());
    return o;
}

// "a/b/" names the same as "a/b"; the empty last element would otherwise
// turn into an empty name part.
fs::path WithoutTrailingSeparator(const fs::path& p) {
    // A root such as "/" has no file name either, but also no relative path, and so stays as it
    // is.
    return !p.has_filename() && p.has_relative_path() ? p.parent_path() : p;
}

// path is where the bytes are read and name is what the archive calls them. The facts are taken
// while collecting, so that limits and order are settled before anything is packed.
struct InputFile {
    fs::path path;
    std::string name;
    packer::FileFacts facts;
};

// Nothing is put between the prefix and the first part, so a prefix meant as a directory must end
// in its own separator: "<Temp>\" with sub/a.txt gives "<Temp>\sub\a.txt", while "x" gives
// "xsub\a.txt".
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
    // Compared by path elements, not characters: /a/bc relative to /a/b is "../bc" and so lies
    // outside, though the text begins the same. Equal paths give ".", which counts as inside. An
    // empty result means there is no relative path.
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
    // base must be absolute and normalised, as RunPack makes it, because Add compares paths with
    // it by their text alone.
    InputCollector(const fs::path& base, const std::string& prefix, const fs::path& archive)
        : base_(base), prefix_(prefix) {
        std::error_code ec;
        // Link targets are compared in canonical form, so the base is needed in that form too.
        // Otherwise a base reached through a link would make targets inside it look as if they lay
        // outside.
        realBase_ = fs::weakly_canonical(base, ec);
        if (ec) realBase_ = base;
        // The archive need not exist yet, which weakly_canonical allows and canonical does not. It
        // is resolved against the current directory, not against base.
        archive_ = fs::weakly_canonical(fs::absolute(archive, ec), ec);
        if (ec) archive_.clear();
    }

    void Add(const std::string& argument) {
        fs::path given(argument);
        // Dots are resolved by text before the trailing separator goes: with base /w, "sub/../a/"
        // becomes /w/a/ and then /w/a. An absolute argument is taken as it stands, but must pass
        // the same test against base_.
        fs::path full = WithoutTrailingSeparator((given.is_absolute() ? given : base_ / given).lexically_normal());
        fs::path relative = full.lexically_relative(base_);
        // With base /w, "../x" becomes /x, whose relative path "../x" starts with "..". Such a
        // path would have no usable member name.
        if (relative.empty() || *relative.begin() == "..")
            throw std::runtime_error(argument + ": lies outside " + base_.string() +
                                     " (member names are relative to the -C directory)");
        // The argument is the base itself. Left as ".", it would become a name part of its own in
        // MemberName.
        if (relative == ".") relative.clear();
        std::error_code ec;
        // Follows links, so a link to a file or directory may be named. What is missing here stops
        // the pack, whereas a dangling link met inside a directory is only skipped.
        fs::file_status st = fs::status(full, ec);
        if (ec || !fs::exists(st))
            throw std::runtime_error(argument + ": " + (ec ? ec.message() : "No such file or directory"));
        if (!fs::is_directory(st) && !fs::is_regular_file(st))
            throw std::runtime_error(argument + ": not a regular file or directory");
        Visit(full, relative, argument);
    }

    // Empties the collector's list. The skipped flag is kept apart from it, so Skipped may still
    // be asked afterwards, as RunPack does.
    std::vector<InputFile> Take() { return std::move(files_); }
    bool Skipped() const { return skipped_; }

private:
    void Warn(const std::string& shown, const std::string& what) {
        std::fprintf(stderr, "quarry pack: warning: %s: %s\n", Printable(shown).c_str(), what.c_str());
    }
    // A warning that also counts: the flag makes RunPack return 1 although the archive is written.
    void Skip(const std::string& shown, const std::string& why) {
        Warn(shown, why + "; skipped");
        skipped_ = true;
    }
    // The output must not be one of the inputs, nor lie among them: packing
    // would destroy the input, or read the archive while writing it.
    void CheckNotTheOutput(const fs::path& canonical, bool directory, const std::string& shown) {
        if (archive_.empty()) return;
        // Both paths are canonical, so an archive named through a link is recognised too. With the
        // archive at /w/out, the input /w is refused because it holds it, and the input /w/out
        // because it is the same file.
        if (canonical == archive_ || (directory && AtOrBelow(archive_, canonical)))
            throw std::runtime_error("the archive " + archive_.string() + (directory ? " lies inside the input " : " is the input ") +
                                     shown + "; write it elsewhere");
    }

    // Calls itself for what a directory holds. full finds the entry on disk, relative becomes its
    // member name, and shown follows the argument as it was typed, for messages.
    void Visit(const fs::path& full, const fs::path& relative, const std::string& shown) {
        std::error_code ec;
        // This looks at the entry itself and the next call at what it leads to; both are needed to
        // tell a link from its target. The second call sets ec anew, so the tests below see the
        // result of following the link.
        fs::file_status link = fs::symlink_status(full, ec);
        fs::file_status st = fs::status(full, ec);
        const bool isLink = fs::is_symlink(link);
        if (isLink && (ec || !fs::exists(st))) {
            std::error_code e2;
            Skip(shown, "dangling symbolic link (to " + fs::read_symlink(full, e2).string() + ")");
            return;
        }
        if (ec) {
            Skip(shown, ec.message());
            return;
        }
        // Resolves every link on the way, so that one directory reached by two routes has one
        // entry in packedDirs_.
        fs::path canonical = fs::canonical(full, ec);
        if (ec) {
            Skip(shown, ec.message());
            return;
        }
        if (isLink) {
            std::string where = canonical.string();
            if (!AtOrBelow(canonical, realBase_)) where += ", outside the packed directory";
            if (fs::is_directory(st)) {
                // This also ends loops: a directory is entered in packedDirs_ before its entries
                // are visited, so a link inside it that points back to it is found here and not
                // followed.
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
            // Catches repeats that are no links themselves, as with the paths "a" and "a/b": b is
            // packed during the walk of a and refused the second time.
            if (!packedDirs_.insert(canonical).second) {
                Warn(shown, "directory " + canonical.string() + " is packed already; not packed again");
                return;
            }
            std::vector<fs::path> entries;
            // Names are gathered before any is visited, so they can be sorted, and a listing that
            // breaks off halfway skips the directory before anything of it is taken.
            for (fs::directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec))
                entries.push_back(it->path().filename());
            if (ec) {
                Skip(shown, ec.message());
                return;
            }
            if (entries.empty()) Warn(shown, "empty directory; the format keeps no directories, so it is not stored");
            // A file system lists entries in whatever order it likes. Comparing the native strings
            // gives one order for the same names, independent of locale: "B" comes before "a".
            std::sort(entries.begin(), entries.end(),
                      [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
            // All three paths grow by the same name, so the place on disk, the member name and the
            // text in messages stay in step.
            for (const auto& e : entries) Visit(full / e, relative / e, (fs::path(shown) / e).string());
            return;
        }
        if (!fs::is_regular_file(st)) {
            Skip(shown, "not a regular file (a FIFO, socket or device)");
            return;
        }
        CheckNotTheOutput(canonical, false, shown);
        std::string name = MemberName(prefix_, relative);
        // With the paths "a/f" and "a", f is taken for the first argument and passed over without
        // a word in the walk of the second. The name it had first keeps its place in the order.
        if (!names_.insert(name).second) return;  // named twice on the command line
        // Unreadable files are found now, not halfway through the archive.
        if (std::FILE* probe = std::fopen(full.string().c_str(), "rb")) {
            std::fclose(probe);
        } else {
            Skip(shown, std::strerror(errno));
            return;
        }
        // st describes the target of a link, so a link to a program warns as well. One execute
        // bit, whether for owner, group or others, is enough.
        if ((st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
            fs::perms::none)
            Warn(shown, "executable; the format has no place for the executable bit, it is not kept");
        InputFile f;
        f.path = full;
        f.name = std::move(name);
        try {
            // An error here stops the pack rather than skipping the file. It is raised again as
            // std::runtime_error, which CmdPack turns into a message and status 1.
            f.facts = packer::ReadFileFacts(full);
        } catch (const Exception& e) {
            throw std::runtime_error(e.what());
        }
        files_.push_back(std::move(f));
    }

    fs::path base_;
    fs::path realBase_;
    std::string prefix_;
    fs::path archive_;
    std::set<fs::path> packedDirs_;
    std::set<std::string> names_;
    std::vector<InputFile> files_;
    bool skipped_ = false;
};

// Checks everything the format limits before any packing starts.
void CheckLimits(const std::vector<InputFile>& files) {
    // One object sees all the members, in the order collected. RunPack calls this before it opens
    // the output, so a breach costs no packing.
    packer::TArchiveLimits limits;
    for (const auto& f : files) limits.Add(f.name, f.facts.size, f.path.string());
}

// Readers stop expanding as soon as the members passed add up to TotalSize,
// so an empty member behind the last non-empty one would never be expanded.
// Such members move to just before it; the rest keep their order.
void KeepEmptyMembersReachable(std::vector<InputFile>& files) {
    // Searched from the back: last is the last non-empty member, and last.base() is the position
    // just behind it.
    auto last = std::find_if(files.rbegin(), files.rend(), [](const InputFile& f) { return f.facts.size > 0; });
    // With only empty members there is nothing to move them before, and RunPack warns about that
    // case.
    if (last == files.rend()) return;
    // Sizes 5, 0, 7, 0, 0 become 5, 0, 0, 0, 7: the member of size 7 goes to the end and the two
    // behind it move up one place.
    std::rotate(std::prev(last.base()), last.base(), files.end());
}

// One line on standard error that is rewritten in place, and only when that is a terminal, so logs
// and pipes stay free of it. The destructor clears it during an exception too, before CmdPack
// prints the error.
class PackProgress {
public:
    PackProgress() : enabled_(::isatty(2) != 0) {}
    ~PackProgress() { Clear(); }
    void Show(size_t index, size_t count, const std::string& name) {
        if (!enabled_) return;
        // The name is cut or padded to 50 characters, so a short name wipes out a longer one
        // before it. "packing 3/9" with its two spaces takes 13, which makes 63 columns, within
        // the 72 that Clear blanks.
        std::fprintf(stderr, "\rpacking %zu/%zu  %-50.50s", index, count, name.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        // Resetting the flag makes a second call do nothing, as when RunPack clears the line and
        // the destructor follows.
        if (shown_) std::fprintf(stderr, "\r%-72s\r", "");
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

int RunPack(const PackOptions& o) {
    std::error_code ec;
    fs::path base = o.dir.empty() ? fs::current_path(ec) : fs::absolute(o.dir, ec);
    if (ec) throw std::runtime_error(o.dir + ": " + ec.message());
    // "-C dir/" would keep its trailing separator through the normalising. Without it the base has
    // the same form as the paths Add builds.
    base = WithoutTrailingSeparator(base.lexically_normal());
    if (!fs::is_directory(base, ec)) throw std::runtime_error(o.dir + ": not a directory");

    // The whole walk and all checks come before the output is opened, so a wrong path or a broken
    // limit is reported with no output begun.
    InputCollector collector(base, o.prefix, o.archive);
    for (const auto& p : o.paths) collector.Add(p);
    std::vector<InputFile> files = collector.Take();
    CheckLimits(files);
    KeepEmptyMembersReachable(files);
    // After the reordering the last member is empty only when all are, so looking at this one is
    // enough.
    if (!files.empty() && files.back().facts.size == 0)
        std::fprintf(stderr,
                     "quarry pack: warning: all files are empty; readers expand nothing from an archive "
                     "whose total size is 0\n");

    // The archive takes its place at Commit. An exception before that leaves this function without
    // committing.
    packer::TReplacementFile out{fs::path(o.archive)};
    packer::TArchiveWriter writer(out.Stream(), o.method);
    PackProgress progress;
    for (size_t i = 0; i < files.size(); ++i) {
        const InputFile& f = files[i];
        progress.Show(i + 1, files.size(), f.name);
        try {
            // Passes the size noted while collecting, the same one CheckLimits has passed,
            // together with the date and attributes of that moment.
            writer.AddFile(f.name, f.path, f.facts.size, f.facts.fileDate, f.facts.attributes);
        } catch (const Exception& e) {
            throw std::runtime_error(e.what());
        }
    }
    // Finish must come before Commit, or the archive would be put in place before the writer has
    // completed it.
    writer.Finish();
    progress.Clear();
    out.Commit();
    // Skipped inputs do not hold back the archive: it is committed by now, and the status alone
    // tells a script that something is missing.
    return collector.Skipped() ? 1 : 0;
}

// --- make-setup ----------------------------------------------------------------

int64_t FileSize(const fs::path& path) {
    // The error code form is used so that the message can begin with the path.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error(path.string() + ": " + ec.message());
    return static_cast<int64_t>(size);
}

}  // namespace

// Two separate try blocks tell a wrong command line, answered with the help and status 2, from a
// failed pack, answered with one line and status 1.
int CmdPack(const Args& args) {
    PackOptions o;
    try {
        o = ParsePackOptions(args);
    } catch (const UsageError& e) {
        return Usage("pack", e.what(), kPackHelp);
    }
    // The comma prints the help to standard output and then returns 0, because help that was asked
    // for is no error.
    if (o.help) return std::fputs(kPackHelp, stdout), 0;
    try {
        return RunPack(o);
    } catch (const std::exception& e) {
        return Failure("pack", e.what());
    }
}

// Stub, archive and payload are all opened, and the first two checked, before the output is. A
// wrong input is therefore reported before any writing starts.
int CmdMakeSetup(const Args& args) {
    std::string stubPath, archivePath, payloadPath, outPath;
    bool seal = true;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--help" || a == "-h") return std::fputs(kMakeSetupHelp, stdout), 0;
            if (a == "--stub") stubPath = Value(args, i);
            else if (a == "--archive") archivePath = Value(args, i);
            else if (a == "--payload") payloadPath = Value(args, i);
            else if (a == "-o" || a == "--output") outPath = Value(args, i);
            else if (a == "--no-seal") seal = false;
            else throw UsageError("unexpected argument '" + a + "'");
        }
        // Only the payload may be left out. An option given with an empty value counts as missing
        // here.
        if (stubPath.empty() || archivePath.empty() || outPath.empty())
            throw UsageError("--stub, --archive and -o are required");
    } catch (const UsageError& e) {
        return Usage("make-setup", e.what(), kMakeSetupHelp);
    }

    try {
        std::vector<uint8_t> stub;
        try {
            // A stub is an executable image of a few hundred kilobytes.
            stub = packer::ReadWholeFile(stubPath, packer::kLargestSize);
            // Checked before the output is opened; the catch below puts the stub's path in front
            // of the reason.
            packer::CheckStub(stub);
        } catch (const Exception& e) {
            throw std::runtime_error(stubPath + ": " + e.what());
        }

        TNativeFileStream archive{fs::path(archivePath)};
        int64_t archiveLength = FileSize(archivePath);
        try {
            // A layout error gets the archive's path in front, since the command takes several
            // files and the reason alone might not tell which one is meant.
            packer::CheckArchiveStart(archive);
        } catch (const packer::ESetupLayout& e) {
            throw std::runtime_error(archivePath + ": " + e.what());
        }
        // Stays null with length 0 when no payload is named, and WriteSetup is handed that pair as
        // it is.
        std::unique_ptr<TNativeFileStream> payload;
        int64_t payloadLength = 0;
        if (!payloadPath.empty()) {
            payload = std::make_unique<TNativeFileStream>(payloadPath);
            payloadLength = FileSize(payloadPath);
        }

        packer::TReplacementFile out{fs::path(outPath)};
        packer::WriteSetup(out.Stream(), stub, archive, archiveLength, payload.get(), payloadLength, seal);
        // Reached only when WriteSetup has returned; an error in it goes to the catch below
        // instead, with nothing committed.
        out.Commit(true);
        return 0;
    } catch (const std::exception& e) {
        return Failure("make-setup", e.what());
    }
}

int CmdInfo(const Args& args) {
    std::string setupPath;
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") return std::fputs(kInfoHelp, stdout), 0;
        // Refuses a second path and any option other than help. A lone "-" is not taken for an
        // option but for a file of that name.
        if (!setupPath.empty() || (a.size() > 1 && a[0] == '-'))
            return Usage("info", "info takes one SETUP", kInfoHelp);
        setupPath = a;
    }
    if (setupPath.empty()) return Usage("info", "info takes one SETUP", kInfoHelp);

    try {
        TNativeFileStream file{fs::path(setupPath)};
        int64_t fileSize = FileSize(setupPath);
        // The bootstrapper's own locator, from the end of the setup's image.
        const int64_t scanStart = setup_format::ImageEnd(file);
        if (scanStart < 0)
            return Failure("info", setupPath + ": not an executable image whose headers give its end");
        // One buffer serves both the search for the block and the seal check after it.
        std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
        const setup_format::TPayloadInfo found = setup_format::FindPayload(file, buffer.data(), scanStart);
        if (!found.Found) {
            // The sizes are added only when the search had nothing to read, as with a file of 1000
            // bytes whose image also ends at 1000.
            std::string why = found.NothingRead ? " (the file is " + std::to_string(fileSize) +
                                                      " bytes long; its image ends at offset " +
                                                      std::to_string(scanStart) + ")"
                                                : "";
            return Failure("info", setupPath + ": no setup block found" + why);
        }
        struct {
            int64_t markerOffset, payloadStart;
            int32_t archiveLength, payloadLength;
        } block{found.MarkerOffset, found.PayloadStart, found.ArchiveLength, found.PayloadLength};
        // The archive follows directly behind the block's header, which holds the marker and the
        // two lengths.
        int64_t archiveStart = block.markerOffset + payload_layout::kBlockHeaderSize;
        std::printf("Marker offset:  %" PRId64 "\n", block.markerOffset);
        std::printf("Archive start:  %" PRId64 "\n", archiveStart);
        std::printf("Archive length: %" PRId32 "\n", block.archiveLength);
        std::printf("Payload length: %" PRId32 "\n", block.payloadLength);
        std::printf("Payload start:  %" PRId64 "\n", block.payloadStart);
        // Flushed so that these lines come before the message on standard error below, even when
        // both go to one file.
        std::fflush(stdout);
        // The sum is made in 64 bits, so large lengths cannot wrap. A payload of 800 bytes
        // starting at 5000 ends at 5800 and is too long for a file of 5500.
        if (block.archiveLength < 0 || block.payloadLength < 0 ||
            block.payloadStart + block.payloadLength > fileSize) {
            std::fprintf(stderr,
                         "quarry info: %s: the block claims more bytes than the file holds (%" PRId64
                         " bytes)\n",
                         setupPath.c_str(), fileSize);
            // Gives up only when the archive itself is cut short or its length is negative. If
            // just the payload is short, the members can still be listed.
            if (block.archiveLength < 0 || archiveStart + block.archiveLength > fileSize) return 1;
        }
        bool sealBad = false;
        // The seal stands behind the payload, so it is looked for only when the block is whole.
        // Otherwise no seal line is printed and sealBad stays false.
        if (setup_format::PayloadIsWhole(found, fileSize)) {
            const setup_format::TSealInfo seal =
                setup_format::CheckSeal(file, found, buffer.data(), payload_layout::kChunkSize, {});
            switch (seal.State) {
                case setup_format::TSealState::Absent:
                    std::printf("Seal:           absent\n");
                    break;
                case setup_format::TSealState::Good:
                    std::printf("Seal:           good (CRC-32 %08" PRIX32 ")\n", seal.Stored);
                    break;
                case setup_format::TSealState::Bad:
                    // Only remembered for now: the members are still listed, and the status is
                    // settled at the end.
                    sealBad = true;
                    // A damaged trailer is reported without numbers; the two checksums are shown
                    // only when the trailer itself could be used.
                    if (seal.TrailerDamaged)
                        std::printf("Seal:           bad (the trailer is damaged or not behind the payload)\n");
                    else
                        std::printf("Seal:           bad (stored CRC-32 %08" PRIX32 ", computed %08" PRIX32 ")\n",
                                    seal.Stored, seal.Computed);
                    break;
            }
        }
        std::printf("\n");
        std::fflush(stdout);
        const int listed = ListArchive(setupPath, archiveStart, stdout, block.archiveLength);
        // A failed listing passes on its own status, whatever the seal. A good listing with a bad
        // seal gives 1, and 0 is left for when neither found fault.
        return listed != 0 ? listed : sealBad ? 1 : 0;
    } catch (const std::exception& e) {
        return Failure("info", e.what());
    }
}
