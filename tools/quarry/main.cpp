// quarry: list, test, extract, pack and make setups from the command line.
// The whole command line is read here, by one parser (CLI11), in one usage
// style; the commands get their options as plain structures (commands.h).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/codec.h"
#include "format/setup_members.h"
#include "packer/archive_writer.h"
#include "setup32_version.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/member_times.h"

namespace {

// Turns the command line into one call of a Cmd function and its result into the exit status. main
// walks the kCommands table, and for each entry a Declare function binds options to a structure
// and returns a runner that keeps this structure alive. After parsing, main words the mistakes
// itself, matches the chosen parser to its entry and calls the runner with the verbosity. The
// formatter, shared by all parsers, prints the help from texts that main registers per parser.
// Usage mistakes give status 2, exceptions from a runner give 1.
const char kVersionText[] = "quarry (setup32) " SETUP32_VERSION_STRING;

// One help layout for every command: the usage lines, the description, the
// options, the footer. help2man reads it as it stands.
class THelpFormatter : public CLI::Formatter {
public:
    // One formatter serves the main parser and its commands, so the texts are keyed by the
    // parser's address. A parser without an entry gets no usage line.
    void Synopsis(const CLI::App* app, std::string text) { synopses_[app] = std::move(text); }
    void Summary(const CLI::App* app, std::string text) { summaries_[app] = std::move(text); }

    // "  -m, --method M    text", the text wrapped at 79 columns.
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        // The left part holds the names and the value's placeholder, indented by two. The
        // description starts at column kColumn, which leaves 79 - 24 = 55 characters for its text.
        std::string left = "  " + make_option_name(opt, positional) + make_option_opts(opt);
        std::string out = left;
        std::vector<std::string> lines = Wrap(opt->get_description(), 79 - kColumn);
        // At least one space must separate the two parts. "  -q, --quiet" has 13 characters and is
        // padded with 11, while "  --execution-level LEVEL" has 25 and gets a line of its own.
        if (left.size() + 1 > kColumn) {
            out += "\n";
            // Emptying left tells the loop that the first text line needs the full indentation
            // too, like the lines after it.
            left.clear();
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0 || left.empty()) out += std::string(kColumn, ' ');
            else out += std::string(kColumn - left.size(), ' ');
            out += lines[i] + "\n";
        }
        // Without a description the loop writes nothing, so the line is ended here.
        if (lines.empty()) out += "\n";
        return out;
    }
    std::string make_option_name(const CLI::Option* opt, bool) const override {
        // The second argument asks for all names of the option, which come joined by bare commas:
        // "-m,--method" is turned into "-m, --method". An option that has only a positional name
        // gives that one.
        std::string names = opt->get_name(false, true);
        std::string out;
        for (char c : names) out += c == ',' ? std::string(", ") : std::string(1, c);
        return out;
    }
    std::string make_option_opts(const CLI::Option* opt) const override {
        // A type size of 0 marks a flag, which takes no value and so shows no placeholder.
        return opt->get_type_size() == 0 ? std::string() : " " + opt->get_type_name();
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        // The list of commands takes its text from summaries_ because main replaces a command's
        // description by its whole help page.
        auto it = summaries_.find(sub);
        std::string left = "  " + sub->get_name();
        // Pads the name to the text column but keeps at least one space after a long one: "
        // make-setup" has 12 characters and grows to 24.
        left.resize(std::max<size_t>(left.size() + 1, kColumn), ' ');
        return left + (it == summaries_.end() ? std::string() : it->second) + "\n";
    }

    std::string make_usage(const CLI::App* app, std::string) const override {
        // The name the library passes in is ignored; the usage lines come word for word from
        // Synopsis.
        auto it = synopses_.find(app);
        return it == synopses_.end() ? std::string() : it->second + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        // The layout below is for a complete help page. A command expanded inside another page is
        // left to the library's formatter.
        if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
        std::stringstream out;
        out << make_usage(app, name);
        // Description and footer are written as they stand, without wrapping, so their line breaks
        // have to be set by hand in the help constants.
        if (!app->get_description().empty()) out << "\n" << app->get_description() << "\n";
        out << make_groups(app, mode) << make_subcommands(app, mode);
        if (!app->get_footer().empty()) out << "\n" << app->get_footer() << "\n";
        std::string text = out.str();
        // The page ends in a newline whichever of its parts were empty.
        if (text.empty() || text.back() != '\n') text += '\n';
        return text;
    }

private:
    // Column where descriptions begin, both for options and for commands. main passes the same
    // number to column_width for what the library lays out itself, so change the two together.
    static constexpr size_t kColumn = 24;

    // Fills lines greedily. Splitting at white space drops line breaks and repeated spaces of the
    // text, a word longer than width gets a line of its own, and an empty text gives no lines,
    // which make_option handles.
    static std::vector<std::string> Wrap(const std::string& text, size_t width) {
        std::vector<std::string> lines;
        std::istringstream words(text);
        std::string word, line;
        while (words >> word) {
            // The 1 is the space before the word. At width 55, a line of 50 takes a word of 4
            // characters (50 + 1 + 4 = 55), but a word of 5 would make 56 and starts the next
            // line.
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    std::map<const CLI::App*, std::string> synopses_;
    std::map<const CLI::App*, std::string> summaries_;
};

// A check with no text of its own in the help (the option's type name says
// what it takes).
CLI::Validator Check(std::function<std::string(std::string&)> check) { return CLI::Validator(std::move(check), ""); }

// A non-negative byte offset; decimal, or hexadecimal with 0x.
std::string CheckOffset(const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x200" is 512, and a leading 0 means octal, so
    // "010" is 8.
    long long v = std::strtoll(text.c_str(), &end, 0);
    // An end at the start means no digits were found, and an end short of the terminator means
    // trailing text, as in "12k". Refusing negative numbers also keeps -1 free to mean that no
    // offset was given.
    if (text.empty() || errno != 0 || end == text.c_str() || *end != '\0' || v < 0)
        return "takes a non-negative number of bytes, not '" + text + "'";
    return "";
}

// Does no checking of its own: CheckOffset runs as the option's validator before this is called.
// Both use base 0, so the value checked is the value stored.
int64_t ParseOffset(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 0); }

// The options every command has.
struct TCommonFlags {
    bool verbose = false;
    bool quiet = false;
    // The parser keeps references to the two members, so the structure must stay at its address
    // until parsing is over.
    void AddTo(CLI::App* app) {
        app->add_flag("-v,--verbose", verbose, "say more: each member, the programs used");
        app->add_flag("-q,--quiet", quiet, "say less: errors only, no warnings or progress");
    }
    // The flags may stand before or after the command's name, so both places count together:
    // "quarry -v list -q" is a conflict although neither place has both flags.
    bool Both(const TCommonFlags& outer) const { return (verbose || outer.verbose) && (quiet || outer.quiet); }
    TVerbosity Level(const TCommonFlags& outer) const {
        // The order of these tests decides nothing in practice, since main refuses the combination
        // before it asks for the level.
        if (quiet || outer.quiet) return TVerbosity::kQuiet;
        if (verbose || outer.verbose) return TVerbosity::kVerbose;
        return TVerbosity::kNormal;
    }
};

CLI::Option* AddOffset(CLI::App* app, int64_t& offset, const char* help) {
    // Taken as text and not as a number, so that ParseOffset settles the base. The lambda holds a
    // reference to offset, which must live until the parse is done. The option is returned for
    // AddPayload to exclude.
    return app->add_option_function<std::string>("--offset", [&offset](const std::string& s) { offset = ParseOffset(s); },
                                                  help)
        ->type_name("N")
        ->check(Check([](std::string& s) { return CheckOffset(s); }));
}

// --payload, which reads a setup's block and so excludes --offset.
void AddPayload(CLI::App* app, bool& payload, CLI::Option* offset) {
    // Giving both options is then a parse error, which main reports as a usage mistake before a
    // command runs.
    app->add_flag("--payload", payload,
                  "read the setup's payload (a tar stream, stored or compressed by zstd or xz, or an archive) "
                  "instead of its archive")
        ->excludes(offset);
}

CLI::Option* AddMethod(CLI::App* app, uint8_t& method) {
    // The validator below runs long after this function has returned, so it captures a copy of the
    // names.
    const std::string names = packer::MethodNames();
    return app
        ->add_option_function<std::string>(
            "-m,--method", [&method](const std::string& s) { packer::MethodFromName(s, method); },
            names + " (default " + packer::DefaultMethodName() +
                "); a member its method would not make smaller is stored")
        ->type_name("M")
        ->check(Check([names](std::string& s) {
            // A scratch variable: the validator only tests the name, and the option's callback is
            // what writes the method.
            uint8_t m;
            return packer::MethodFromName(s, m) ? std::string() : "unknown method '" + s + "' (" + names + ")";
        }));
}

CLI::Option* AddLevel(CLI::App* app, int& level) {
    return app->add_option("--level", level, "LH5 effort: 1 (fastest) to 9 (smallest); 0, the default, is 5. 6 and 7 search further; 8 and 9 also cut each megabyte into blocks anew and parse each block again, several times slower than the default for a stream up to one percent smaller")
        ->type_name("N")
        ->check(Check([](std::string& s) {
            // Exactly one digit is accepted, so "10", "-1" and "05" are refused as text before the
            // number is converted.
            return s.size() == 1 && s[0] >= '0' && s[0] <= '9' ? std::string() : "takes 1 to 9 (0: the default), not '" + s + "'";
        }));
}

// --mtime takes its text here; SOURCE_DATE_EPOCH is read when the command runs.
CLI::Option* AddTimes(CLI::App* app, TimeOptions& times) {
    // Sets mtime only when the option is given; otherwise the optional stays empty, which is how
    // the commands can tell the two cases apart.
    return app
        ->add_option_function<std::string>(
            "--mtime", [&times](const std::string& s) { times.mtime = ParseMemberTime(s); },
            "give every member this time (UTC): @SECONDS or YYYY-MM-DD[THH:MM[:SS]]")
        ->type_name("TIME")
        ->check(Check([](std::string& s) { return CheckMemberTime(s); }));
}

// What list, test and extract read.
#define READS_SETUPS                                                              \
    "\n\n"                                                                         \
    "A SETUP is read where setup32 reads it: its block is found behind the stub\n"  \
    "(a setup whose block or seal is damaged is refused, as setup32 refuses it)\n"  \
    "and its archive is read; with --payload its payload is: the stock engine's\n" \
    "tar stream (stored, or compressed by zstd or xz) or an archive. --offset N\n"   \
    "reads an archive N bytes into any file. - reads standard input."

// This text is printed unwrapped as the description in the help page, hence the line breaks by
// hand. READS_SETUPS is a string literal that the compiler joins to the one before it, so it must
// follow directly and brings its own blank line.
const char kListHelp[] =
    "Shows the archive's method ID and one line per member: method, unpacked and\n"
    "packed size, checksum, date, attributes (R read-only, H hidden, S system,\n"
    "A archive), locked flag and name. A tar payload is listed as `tar -tv` lists\n"
    "it: mode, size, time (local), name and a link's target." READS_SETUPS;

const char kTestHelp[] =
    "Expands every member in memory, exactly as extraction would, and verifies\n"
    "its checksum (a stored member's byte sum too). Nothing is written. Stops at\n"
    "the first damaged member. A member whose name holds a '..' segment is tested\n"
    "too and reported as unsafe (extract would not write it). A file that holds\n"
    "no archive, or an archive cut short, fails with exit status 1. A tar\n"
    "payload is one solid stream with one check at its end (zstd's content\n"
    "checksum, xz's check): it is read through, data and all, and reported\n"
    "whole or damaged; -v names its members as they are read." READS_SETUPS;

// The backslashes are doubled for the C++ literal; the user sees single ones. The list of what is
// refused describes CmdExtract's behaviour and has to change along with it.
const char kExtractHelp[] =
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
    "A tar payload is written as the stock engine installs it: modes, empty\n"
    "folders, hard links and symbolic links that stay inside DIR are kept;\n"
    "absolute and '..' names are refused (--absolute-names does not apply),\n"
    "and so is a link whose text climbs back ('..') after a name, or a second\n"
    "name for a link whose text leads out of DIR from there.\n"
    "NAMEs select members by their tar names ('/' separators, exact case). Its\n"
    "check lies at the stream's end: a damaged stream is reported once the\n"
    "members before the damage are written." READS_SETUPS;

// The promise about SOURCE_DATE_EPOCH depends on the runner in DeclarePack, which reads the
// variable before it calls CmdPack.
const char kPackHelp[] =
    "Makes ARCHIVE from the files and directories PATH (directories with\n"
    "everything below them, in sorted order). Each PATH is taken relative to\n"
    "DIR and must lie inside it; member names are the paths relative to DIR,\n"
    "with '\\' separators and TEXT in front. A member that its method would\n"
    "not make smaller is stored instead. ARCHIVE (taken relative to the\n"
    "current directory) is replaced only once it is complete; it must not be\n"
    "one of the PATHs nor lie inside one. ARCHIVE - writes standard output;\n"
    "an existing ARCHIVE that is no regular file (a FIFO, a device, a link to\n"
    "one) is written to, never replaced. Files are read a piece at a time.\n"
    "\n"
    "Member times are the files' last-write times in local time. With --mtime,\n"
    "or with SOURCE_DATE_EPOCH set (newer times are lowered to it, as tar's\n"
    "--clamp-mtime does), they are taken in UTC, so the archive is the same\n"
    "on every machine.\n"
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
    "  - a file that changes size while it is read stops the pack.";

// The values named here for --target, --compress and --execution-level are tested by the
// validators in DeclareMakeSetup, so a new value has to be added in both places.
const char kMakeSetupHelp[] =
    "Writes OUT: a setup32 stub followed by the setup block (the five-byte\n"
    "marker, the archive's and the payload's length, the archive, the payload)\n"
    "and the seal (a 16-byte trailer with the CRC-32 of the block, which\n"
    "setup32 checks before it makes or runs anything). OUT is made executable;\n"
    "OUT - writes standard output, and an existing OUT that is no regular file\n"
    "(a FIFO, a device, a link to one) is written to, never replaced.\n"
    "\n"
    "From a setup directory DIR: it holds install.ini, the engine inst32.exe,\n"
    "an optional readme.txt, one KEY.lng per key of install.ini's [Languages]\n"
    "section, and the payload: a folder payload/ (packed as an archive) or\n"
    "--payload FILE. quarry packs the setup archive with the '<Temp>\\' names\n"
    "itself.\n"
    "\n"
    "The stock engine: with --run CMD or --install-to FOLDER and no inst32.exe\n"
    "in DIR, the stock engine of the stub's system is packed as inst32.exe. Its\n"
    "payload is one tar stream of payload/ (file modes, empty folders, hard\n"
    "links, symbolic links inside the tree, times; SOURCE_DATE_EPOCH and\n"
    "--mtime as for pack), compressed as one solid stream: --compress zstd, the\n"
    "default, at --level 22 with a window over the whole payload (installed\n"
    "several times faster than xz), xz at level 9 with xz's extra effort (-9e:\n"
    "some 9% smaller, slower to install), or none. --payload FILE may be such a\n"
    "stream already (.tar, .tar.zst, .tar.xz, told by its first bytes): it is\n"
    "read through as the engine reads it and used as it is. The engine expands\n"
    "the payload, verified whole, into FOLDER ([Stock Engine] Target=) or,\n"
    "without --install-to, into a folder of the run's own, and runs CMD there\n"
    "([Stock Engine] Run=; written into a minimal install.ini when DIR has\n"
    "none). Checked as well: the payload is there, CMD's program is in it and\n"
    "runs on the stub's system (./name, not a bare name the shell looks up in\n"
    "PATH; executable on Linux; no .sh for Windows), every name can exist\n"
    "there (Windows' device names and characters), and no link leads out of\n"
    "the tree or nowhere.\n"
    "\n"
    "The stub: --stub STUB, or the setup32 for --target (default linux),\n"
    "found beside quarry, in ../lib/setup32/ from it, or in the build tree.\n"
    "A Windows stub asks for administrator rights (requireAdministrator in its\n"
    "manifest); --execution-level user writes asInvoker there instead, for a\n"
    "setup that installs into the user's own folders. The manifest is changed\n"
    "in place before the block is appended, so the setup can still be signed.\n"
    "\n"
    "Checked before anything is written, each with what to do about it: the\n"
    "stub is a setup32 stub (it carries the setup32 note) that the block can\n"
    "follow; the archive holds <Temp>\\install.ini and <Temp>\\inst32.exe and a\n"
    "language file for every [Languages] key; the engine is a program for the\n"
    "stub's system (ELF or a #! script for Linux, a Windows program of the\n"
    "stub's machine for Windows); for a Windows stub, every language file and\n"
    "payload member can be a file there (no device name such as NUL.txt or\n"
    "com1.log, no character Windows refuses, no two names that differ only in\n"
    "letter case); OUT is none of the inputs. --force makes the\n"
    "setup anyway and shows the findings as warnings (for tests of damaged\n"
    "setups); a stub the bootstrapper cannot search is refused all the same.";

// The exit status described here is formed in CmdInfo's last return, where a failed listing of the
// members gives 1 as well.
const char kInfoHelp[] =
    "Finds the setup block in SETUP as the bootstrapper does (from the end of\n"
    "its executable image on, first marker wins) and shows the stub's note\n"
    "(its version and system), a Windows setup's execution level (user or\n"
    "admin), the block's offsets and lengths, its seal (absent, good, or bad\n"
    "with the stored and the computed CRC-32), the\n"
    "members of its archive and what the checks of make-setup find. The exit\n"
    "status is 1 when the seal is bad or a check fails. SETUP - reads\n"
    "standard input.";

// A usage mistake: one line, and where to read more. Exit status 2.
int UsageMistake(const std::string& command, const std::string& problem) {
    // The prefix serves twice, as the speaker and as the command to try: "quarry pack: unknown
    // option '--x' (try 'quarry pack --help')". With an empty command both name plain quarry.
    const std::string prefix = command.empty() ? "quarry" : "quarry " + command;
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", prefix.c_str(), problem.c_str(), prefix.c_str());
    return 2;
}

bool KnownCommand(CLI::App& app, const std::string& name) {
    // The empty filter asks for the declared commands. Called without an argument, get_subcommands
    // gives those found on the command line, and before the parse there are none.
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == name) return true;
    return false;
}

// What a command left over: an option it does not know, or a stray argument.
std::string Leftover(const CLI::App* command) {
    // The commands' parsers allow extras, so unknown words do not raise an error in the parse but
    // collect here.
    const std::vector<std::string> rest = command->remaining();
    if (rest.empty()) return "";
    // One mistake is named per run, the first.
    const std::string& first = rest.front();
    // A lone "-" stands for a standard stream and therefore counts as an argument, not as an
    // option.
    if (first.size() > 1 && first[0] == '-') return "unknown option '" + first + "'";
    return "unexpected argument '" + first + "'";
}

// What runs a command once its line is parsed: it gets the verbosity that
// -v and -q chose, and returns the exit status.
using TRunner = std::function<int(TVerbosity)>;

// One command of the tool, declared once: its name, the lines of its help,
// and a function that declares its options on the command's parser (they
// fill a structure of commands.h) and returns what runs it.
struct TCommandSpec {
    const char* name;
    // Shown beside the name in the main help's list of commands.
    const char* summary;
    const char* synopsis;
    // Becomes the description on the command's own help page, below the synopsis.
    const char* help;
    // Called once for each command on each run, whichever command the user chose, so a Declare
    // function should do no more than set up options. Work for the chosen command belongs in the
    // runner it returns.
    TRunner (*declare)(CLI::App* sub);
};

TRunner DeclareList(CLI::App* sub) {
    // The parser holds references into this structure, and the runner's captured copy of the
    // pointer keeps it alive after this function returns. The other Declare functions depend on
    // the same arrangement.
    auto o = std::make_shared<ListOptions>();
    // AddOffset is an argument of AddPayload and so runs first: --offset exists when --payload
    // excludes it, and it comes first in the help.
    AddPayload(sub, o->payload,
               AddOffset(sub, o->offset,
                         "the archive starts N bytes into the file (for example behind a setup executable; "
                         "'quarry info' shows the offset)"));
    // A name without dashes declares a positional argument, and the same text serves as its label
    // in the help.
    sub->add_option("ARCHIVE|SETUP", o->archive)->required();
    return [o](TVerbosity v) {
        o->verbosity = v;
        return CmdList(*o);
    };
}

TRunner DeclareTest(CLI::App* sub) {
    auto o = std::make_shared<TestOptions>();
    // The same pairing as in DeclareList, with --offset declared first and then excluded by
    // --payload.
    AddPayload(sub, o->payload, AddOffset(sub, o->offset, "the archive starts N bytes into the file"));
    sub->add_option("ARCHIVE|SETUP", o->archive)->required();
    return [o](TVerbosity v) {
        o->verbosity = v;
        return CmdTest(*o);
    };
}

TRunner DeclareExtract(CLI::App* sub) {
    auto o = std::make_shared<ExtractOptions>();
    AddPayload(sub, o->payload, AddOffset(sub, o->offset, "the archive starts N bytes into the file"));
    sub->add_option("-C,--directory", o->dir, "extract under DIR (default: the current directory)")->type_name("DIR");
    sub->add_flag("--absolute-names", o->absoluteNames,
                  "also write members whose names begin with '\\' to that absolute path (refused by default)");
    // Positional arguments are filled in the order of their declaration: the first word is the
    // archive, and the words after it go to NAME.
    sub->add_option("ARCHIVE|SETUP", o->archive)->required();
    // Not required, unlike the archive. Without a NAME the vector stays empty.
    sub->add_option("NAME", o->names);
    return [o](TVerbosity v) {
        o->verbosity = v;
        return CmdExtract(*o);
    };
}

TRunner DeclarePack(CLI::App* sub) {
    auto o = std::make_shared<PackOptions>();
    AddMethod(sub, o->method);
    AddLevel(sub, o->level);
    sub->add_option("--prefix", o->prefix,
                    std::string("put TEXT in front of every name, e.g. '") + setup_members::kPrefix + "'")
        ->type_name("TEXT");
    sub->add_option("-C,--directory", o->dir, "the directory names are relative to (default: the current directory)")
        ->type_name("DIR");
    AddTimes(sub, o->times);
    // ARCHIVE must be declared before PATH. In "quarry pack out.arc a b" the first word is then
    // the output, and a and b are the paths.
    sub->add_option("ARCHIVE", o->archive)->required();
    // Required, so at least one path has been given by the time the runner is called.
    sub->add_option("PATH", o->paths)->required();
    return [o](TVerbosity v) {
        o->verbosity = v;
        // Read in the runner because every command is declared on each run: at declaration the
        // variable would be read for list or info too.
        ReadSourceDateEpoch(o->times);
        return CmdPack(*o);
    };
}

TRunner DeclareMakeSetup(CLI::App* sub) {
    struct TMakeSetupLine {
        MakeSetupOptions options;
        // The flag can only switch something on, while the command's option is the positive seal.
        // The raw flag is kept here and turned round in the runner.
        bool noSeal = false;
    };
    auto line = std::make_shared<TMakeSetupLine>();
    // Refers into the shared structure, whose address does not change; the runner holds line and
    // thereby keeps the reference good through the parse.
    MakeSetupOptions& o = line->options;
    auto* stubOpt = sub->add_option("--stub", o.stub, "the setup32 stub to put in front")->type_name("STUB");
    auto* targetOpt = sub->add_option("--target", o.target,
                                      "take the setup32 stub for linux, win32 or win64 (default linux)")
                          ->type_name("SYSTEM")
                          ->check(Check([](std::string& s) {
                              return s == "linux" || s == "win32" || s == "win64"
                                         ? std::string()
                                         : "takes linux, win32 or win64, not '" + s + "'";
                          }));
    // Both choose the stub, one by file and one by system, so giving the two together is refused
    // by the parser.
    stubOpt->excludes(targetOpt);
    auto* archiveOpt =
        sub->add_option("--archive", o.archive, "the setup archive, made by 'quarry pack --prefix'")->type_name("ARCHIVE");
    sub->add_option("--payload", o.payload, "append FILE as the payload")->type_name("FILE");
    auto* runOpt =
        sub->add_option("--run", o.run, "with DIR: use the stock engine, which runs CMD in the expanded payload")
            ->type_name("CMD");
    auto* installOpt =
        sub->add_option("--install-to", o.installTo,
                        "with DIR: use the stock engine, which installs the payload into FOLDER (Linux: ~ and $HOME "
                        "are filled in; Windows: %LOCALAPPDATA%, %APPDATA%, %ProgramFiles%)")
            ->type_name("FOLDER");
    sub->add_option("--compress", o.compress,
                    "the stock engine's payload: zstd (the default, level 22), xz (level 9) or none")
        ->type_name("CODEC")
        ->check(Check([](std::string& s) {
            return s == "zstd" || s == "xz" || s == "none" ? std::string() : "takes zstd, xz or none, not '" + s + "'";
        }));
    sub->add_option("--execution-level", o.executionLevel,
                    "a Windows setup asks for: user (no administrator) or admin (default: the stub's, admin)")
        ->type_name("LEVEL")
        ->check(Check([](std::string& s) {
            return s == "user" || s == "admin" ? std::string() : "takes user or admin, not '" + s + "'";
        }));
    sub->add_option("-o,--output", o.output, "the setup to write")->type_name("OUT")->required();
    sub->add_flag("--no-seal", line->noSeal, "leave the seal out (the setup is then not checked)");
    sub->add_flag("--force", o.force, "make the setup although a check fails (warnings instead)");
    AddMethod(sub, o.method);
    // The range is that of the widest codec, zstd; the narrower ones of xz and LH5 are not tested
    // here. The initial -1 lies outside the range, so a level that was not given stays distinct
    // from an explicit 0. AddLevel, with its single digit, would not do for this.
    sub->add_option("--level", o.level,
                    "the payload's level: zstd 1 to 22, xz 0 to 9 for the stock engine's; LH5 1 to 9 for an "
                    "archive payload/ (0, the default, is 5)")
        ->type_name("N")
        ->check(CLI::Range(0, 22));
    AddTimes(sub, o.times);
    auto* dirOpt = sub->add_option("DIR", o.dir);
    // DIR and --archive are the two forms of the command and cannot be mixed. The stock engine's
    // options belong to the DIR form, so the next two lines exclude --archive for them as well.
    dirOpt->excludes(archiveOpt);
    runOpt->excludes(archiveOpt);
    installOpt->excludes(archiveOpt);
    return [line](TVerbosity v) {
        MakeSetupOptions& make = line->options;
        make.verbosity = v;
        // Done after the parse, when the flag has its final value.
        make.seal = !line->noSeal;
        // Either of the two is enough, so neither can be marked as required on the parser. The
        // status 2 from UsageMistake passes through main unchanged.
        if (make.dir.empty() && make.archive.empty())
            return UsageMistake("make-setup", "give a setup directory DIR, or --archive ARCHIVE");
        if (!make.run.empty() && make.dir.empty()) return UsageMistake("make-setup", "--run needs a setup directory DIR");
        if (!make.installTo.empty() && make.dir.empty())
            return UsageMistake("make-setup", "--install-to needs a setup directory DIR");
        // Comes after the usage tests, so a wrong command line is reported before the environment
        // is looked at.
        ReadSourceDateEpoch(make.times);
        return CmdMakeSetup(make);
    };
}

TRunner DeclareInfo(CLI::App* sub) {
    auto o = std::make_shared<InfoOptions>();
    sub->add_option("SETUP", o->setup)->required();
    return [o](TVerbosity v) {
        o->verbosity = v;
        return CmdInfo(*o);
    };
}

// The commands, in the order the help lists them.
const TCommandSpec kCommands[] = {
    {"list", "show an archive's or a setup's members", "Usage: quarry list [OPTIONS] ARCHIVE|SETUP", kListHelp, DeclareList},
    {"test", "expand every member in memory and verify its checksum", "Usage: quarry test [OPTIONS] ARCHIVE|SETUP",
     kTestHelp, DeclareTest},
    {"extract", "write an archive's members to files", "Usage: quarry extract [OPTIONS] ARCHIVE|SETUP [NAME...]",
     kExtractHelp, DeclareExtract},
    {"pack", "make an archive from files and directories", "Usage: quarry pack [OPTIONS] ARCHIVE PATH...", kPackHelp,
     DeclarePack},
    {"make-setup", "make a setup: a setup32 stub with the setup block appended",
     "Usage: quarry make-setup [--stub STUB | --target SYSTEM] [OPTIONS] DIR -o OUT\n"
     "       quarry make-setup [--stub STUB | --target SYSTEM] [OPTIONS] --archive ARCHIVE [--payload FILE] -o OUT",
     kMakeSetupHelp, DeclareMakeSetup},
    {"info", "show a setup's stub, block, seal, members and findings", "Usage: quarry info [OPTIONS] SETUP", kInfoHelp,
     DeclareInfo},
};

// A command as declared on the parser.
struct TDeclared {
    // Belongs to the main parser. main compares this address with the parsed command to find the
    // entry to run.
    CLI::App* sub = nullptr;
    // Separate from the flags given before the command's name; the two sets are brought together
    // in Both and Level.
    TCommonFlags flags;
    // Also owns the command's options, through the pointer it has captured.
    TRunner run;
};

}  // namespace

int main(int argc, char** argv) {
    SetYieldBetweenChunks(false);  // no window to keep alive here
    // A single object for all parsers, so that the main help can look up the summaries registered
    // for the commands.
    auto formatter = std::make_shared<THelpFormatter>();
    formatter->column_width(24);
    CLI::App app("Makes and reads setup32 archives and setups.", "quarry");
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag("--version", kVersionText, "show the version and exit");
    // The parse fails unless exactly one command is given, which is what lets the code after it
    // take the first entry without a test.
    app.require_subcommand(1);
    app.footer(
        "'quarry COMMAND --help' describes each command. Exit status: 0 success,\n"
        "1 failure (the message names the file or member), 2 usage mistake.");
    formatter->Synopsis(&app, "Usage: quarry [--version] [-h] COMMAND [OPTIONS] ...");
    // Receives -v and -q written before the command, as in "quarry -v list".
    TCommonFlags outer;
    outer.AddTo(&app);

    std::vector<std::unique_ptr<TDeclared>> declared;  // the flags' addresses are bound in the parser
    for (const TCommandSpec& spec : kCommands) {
        // Allocated singly on the heap, so the flags keep their addresses when the vector grows.
        auto d = std::make_unique<TDeclared>();
        d->sub = app.add_subcommand(spec.name, spec.summary);
        d->sub->formatter(formatter);
        d->sub->set_help_flag("-h,--help", "show this help and exit");
        // Unknown words are then left over for Leftover to describe, in this tool's wording
        // instead of the library's.
        d->sub->allow_extras();
        d->sub->group("Commands");
        // A new command takes over the main parser's footer, which speaks about the choice of
        // commands; the empty text removes it.
        d->sub->footer("");
        // Replaces the summary given to add_subcommand. The list of commands still shows the
        // summary, which the formatter gets separately below.
        d->sub->description(spec.help);
        formatter->Synopsis(d->sub, spec.synopsis);
        formatter->Summary(d->sub, spec.summary);
        d->flags.AddTo(d->sub);
        d->run = spec.declare(d->sub);
        declared.push_back(std::move(d));
    }

    // A first word that is no option and no command is named as such.
    if (argc > 1 && argv[1][0] != '-' && !KnownCommand(app, argv[1]))
        return UsageMistake("", "unknown command '" + std::string(argv[1]) + "'");
    try {
        // The library reports requests for help and version as exceptions too. Their types derive
        // from ParseError, so their handlers must stand before that one, or they would end as
        // usage mistakes.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Prints the help of the command that was named, or else the main help, and gives status
        // 0.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string name;
        // Without an argument this yields the commands met before the error. The name stays empty
        // if there was none, and the message then speaks for plain quarry.
        for (const CLI::App* sub : app.get_subcommands()) name = sub->get_name();
        std::string what = e.what();
        // Without a command, the leftover word is described in the same terms that Leftover and
        // the test above use. The rfind from position 0 asks whether the word begins with a dash.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && name.empty() && argc > 1)
            what = std::string(argv[1]).rfind('-', 0) == 0 ? "unknown option '" + std::string(argv[1]) + "'"
                                                          : "unknown command '" + std::string(argv[1]) + "'";
        else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && name.empty())
            what = "a COMMAND is needed";
        return UsageMistake(name, what);
    }

    CLI::App* chosen = app.get_subcommands().front();
    // Must come before the run, since otherwise a mistyped option would be ignored and the command
    // would work with its default.
    if (std::string rest = Leftover(chosen); !rest.empty()) return UsageMistake(chosen->get_name(), rest);
    // The loop finds an entry for any command, because the parsers were added in the same loop
    // that filled declared.
    TDeclared* command = nullptr;
    for (const auto& d : declared)
        if (d->sub == chosen) command = d.get();
    if (command->flags.Both(outer)) return UsageMistake(chosen->get_name(), "-v and -q exclude each other");
    try {
        // The two sets of flags are merged here, after the parse. Command failures arrive as the
        // return value or as a standard exception, which the handler below prints with the
        // command's name.
        return command->run(command->flags.Level(outer));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarry %s: %s\n", chosen->get_name().c_str(), e.what());
        return 1;
    }
}
