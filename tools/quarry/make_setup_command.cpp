// quarry make-setup: a setup32 stub with the setup block appended, from a
// setup archive (the two-step form) or from a setup directory, checked
// before anything is written.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/image_end.h"
#include "format/myini.h"
#include "format/pe_manifest.h"
#include "format/setup_members.h"
#include "format/setup_script.h"
#include "format/stock_engine_ini.h"
#include "packer/output_file.h"
#include "packer/setup_writer.h"
#include "platform/filesys.h"
#include "platform/native_file.h"
#include "tools/quarry/commands.h"
#include "tools/quarry/member_times.h"
#include "tools/quarry/pack_command.h"
#include "tools/quarry/setup_checks.h"
#include "tools/quarry/stock_payload.h"
#include "tools/quarry/tool_files.h"

namespace fs = std::filesystem;

namespace {

using namespace setup_members;
using setup_script::kRunKey;
using setup_script::kStockEngineSection;
using setup_script::kTargetKey;

// Returns the error instead of throwing it, so callers write throw Fail(...) and the end of the
// path shows at the call. What is thrown ends in one of the handlers at the bottom of
// CmdMakeSetup, which print the text and return 1.
std::runtime_error Fail(const std::string& text) { return std::runtime_error(text); }

// Paths are normalised for the message only: a/./b and c give "a/b, c". An empty list gives the
// bracketed sentence, so "looked for" is never followed by nothing.
std::string Joined(const std::vector<fs::path>& paths) {
    std::string s;
    for (const auto& p : paths) s += (s.empty() ? "" : ", ") + p.lexically_normal().string();
    return s.empty() ? "(quarry cannot tell where it lies)" : s;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing. A
// directory of that name is false too, and a link counts as what it points to.
bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The setup archive and the payload, ready to be appended.
struct TBlockParts {
    // Held by its base type because it is a memory stream when packed from a directory and a file
    // stream when --archive style input is opened.
    std::unique_ptr<TStream> archive;
    int64_t archiveLength = 0;
    // Declared before payload so that it is destroyed after it: the stream reading the scratch
    // file goes first.
    std::unique_ptr<TScratchFile> payloadScratch;
    // Null when the setup has no payload. CmdMakeSetup then skips the payload checks and hands the
    // null pointer to WriteSetup.
    std::unique_ptr<TNativeFileStream> payload;
    int64_t payloadLength = 0;
    std::vector<fs::path> inputs;  // every file read, for the output check
    // A stock setup's payload, as the stock engine will read it.
    bool stockPayload = false;
    // Filled together with stockPayload, and read only when that flag is set.
    TStockPayloadFacts stock;
};

// install.ini as the setup archive gets it: the directory's own (with the
// stock engine's section added when --run or --install-to asks for it and
// the script has no such key), or a minimal one for the stock engine. The
// keys are read as the stock engine reads them, since that is the program
// that acts on them.
std::vector<uint8_t> ScriptFor(const MakeSetupOptions& o, const fs::path& script, bool exists) {
    // Stays empty when there is no script, so the parse finds no key and each option given becomes
    // a line of the minimal script.
    std::string text;
    if (exists) {
        std::vector<uint8_t> bytes = packer::ReadWholeFile(script, packer::kLargestSize);
        text.assign(bytes.begin(), bytes.end());
    }
    const auto ini = setup_format::TStockEngineIni::Parse(text);
    std::string lines;
    // The value members are references into o, so the table copies no strings and must not outlive
    // the options.
    const struct {
        const char* key;
        const std::string& value;
        const char* option;
    } keys[] = {{kRunKey, o.run, "--run"}, {kTargetKey, o.installTo, "--install-to"}};
    for (const auto& k : keys) {
        if (k.value.empty()) continue;
        // Asked of the parsed script, not of the lines being added, so --run and --install-to are
        // judged independently. A key already there with the same value needs nothing; one with
        // another value is refused.
        if (ini.HasKey(kStockEngineSection, k.key)) {
            const std::string given = ini.Value(kStockEngineSection, k.key);
            // The stock engine takes the first key of its section, so another
            // added behind it would never count.
            if (given == k.value) continue;
            throw Fail(script.string() + " says " + k.key + "=" + given + " in [" + kStockEngineSection + "], and " +
                       k.option + " says " + k.value + ": keep one of them (drop " + k.option + ", or remove that " +
                       k.key + "= line)");
        }
        lines += std::string(k.key) + "=" + k.value + "\r\n";
    }
    // Nothing to add, so the script goes in byte for byte as it was read.
    if (lines.empty()) return {text.begin(), text.end()};
    // Without a line end the section header would be glued to the script's last line. A text
    // ending in "a=1" becomes "a=1", a line break, the header and the new keys; an empty text gets
    // no blank line in front.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
    // A repeated section continues the first, for the stock engine.
    text += std::string("[") + kStockEngineSection + "]\r\n" + lines;
    return {text.begin(), text.end()};
}

// Builds a member whose bytes are already in memory, with no path to read them from. FileMember is
// the counterpart for files on disk.
TPackInput MadeMember(const std::string& name, std::vector<uint8_t> content, const TPackStyle& style) {
    TPackInput in;
    in.name = name;
    // Taken before content is moved into the member below; afterwards the vector no longer holds
    // the bytes.
    in.facts.size = static_cast<int64_t>(content.size());
    in.facts.attributes = 0x20;
    // The clock is read once, so modified and fileDate describe the same moment.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    in.facts.modified = now;
    in.facts.fileDate = MemberDate(style.times, now, platform::UnixToDosDateTime(now));
    in.content = std::move(content);
    return in;
}

// Leaves content unset. PartsFromDirectory relies on that to tell a script it must read from disk
// from one made in memory.
TPackInput FileMember(const std::string& name, const fs::path& path, const TPackStyle& style) {
    TPackInput in;
    in.name = name;
    in.path = path;
    in.facts = FactsOf(path, style);
    return in;
}

// --compress and --level as the payload's encoder takes them; a level
// outside the method's range is refused, with the range.
TStockCompression StockCompressionOf(const MakeSetupOptions& o) {
    TStockCompression c = DefaultStockCompression();
    if (!o.compress.empty()) {
        // Any word other than xz and none selects Zstd here; no unknown word is refused at this
        // point.
        c.Method = o.compress == "xz" ? solid::TCompression::Xz
                   : o.compress == "none" ? solid::TCompression::None
                                          : solid::TCompression::Zstd;
        // Levels belong to a method, so the default method's level must not survive a change of
        // method.
        c.Level = StockLevel(c.Method);
    }
    // A negative level means that none was given. Zero counts as given and is held against the
    // method's range.
    if (o.level >= 0) {
        if (c.Method == solid::TCompression::None)
            throw Fail("--level " + std::to_string(o.level) + " is for a compressed payload, and --compress none "
                       "stores it: drop one of them");
        if (o.level < packer::MinLevel(c.Method) || o.level > packer::MaxLevel(c.Method))
            throw Fail("--level " + std::to_string(o.level) + " is outside " + solid::CompressionName(c.Method) +
                       "'s levels " + std::to_string(packer::MinLevel(c.Method)) + " to " +
                       std::to_string(packer::MaxLevel(c.Method)));
        c.Level = o.level;
    }
    return c;
}

// Packs the setup archive (in memory) and the payload (into a scratch file)
// from the setup directory.
void PartsFromDirectory(const MakeSetupOptions& o, const std::string& system, const TPackStyle& style,
                        TBlockParts& parts) {
    const fs::path dir(o.dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw Fail(o.dir + ": " + (ec ? ec.message() : fs::exists(dir) ? "Not a directory" : "No such file or directory"));

    std::vector<TPackInput> members;
    const fs::path script = dir / kScript;
    const bool hasScript = IsFile(script);
    // Recorded whichever branch below takes the script, because both of them read the file and the
    // output must not replace it.
    if (hasScript) parts.inputs.push_back(script);
    if (hasScript && !o.Stock()) {
        members.push_back(FileMember(kScriptMember.data(), script, style));
    } else if (hasScript || o.Stock()) {
        // Reached only when Stock() holds, as a script without it was taken by the branch above.
        // With neither a script nor the stock engine no script member is added.
        std::vector<uint8_t> text;
        try {
            text = ScriptFor(o, script, hasScript);
        } catch (const Exception& e) {
            throw Fail(e.what());
        }
        TPackInput made = MadeMember(kScriptMember.data(), std::move(text), style);
        // Only the file date is taken from the script on disk. The size stays that of the made
        // text, which is longer than the file once keys were added.
        if (hasScript) made.facts.fileDate = FactsOf(script, style).fileDate;
        members.push_back(std::move(made));
    }

    const fs::path engine = dir / kEngine;
    if (IsFile(engine)) {
        // The stock engine and the directory's own would both claim the same member name, so the
        // combination is refused instead of one silently winning.
        if (o.Stock())
        {
            const std::string option = o.run.empty() ? "--install-to" : "--run";
            throw Fail(o.dir + " has an engine of its own (" + kEngine + "), and " + option +
                       " is for the stock engine: drop " + option + ", or remove " + kEngine);
        }
        members.push_back(FileMember(kEngineMember.data(), engine, style));
        parts.inputs.push_back(engine);
    } else if (o.Stock()) {
        const std::vector<fs::path> candidates = ProgramCandidates("engine", system);
        const fs::path stock = FirstExisting(candidates);
        // An empty path means that no candidate exists. The system comes from the stub, so engine
        // and stub match.
        if (stock.empty())
            throw Fail("no stock engine for " + system + " found (looked for " + Joined(candidates) +
                       "): install setup32's stock engines, or put an engine in " + o.dir + " as inst32.exe");
        if (o.verbosity == TVerbosity::kVerbose)
            std::fprintf(stderr, "quarry make-setup: engine: %s\n", stock.lexically_normal().string().c_str());
        members.push_back(FileMember(kEngineMember.data(), stock, style));
        parts.inputs.push_back(stock);
    }

    const fs::path readme = dir / kReadMe;
    if (IsFile(readme)) {
        members.push_back(FileMember(kReadMeMember.data(), readme, style));
        parts.inputs.push_back(readme);
    }

    // One language file per key of [Languages]; a missing one is left to
    // the checks, which say so.
    if (!members.empty() && members.front().name == kScriptMember.data()) {
        // This reference points into members, and the push_back in the loop below may move the
        // elements. The content is therefore copied to text first, and ini is not used after that.
        const TPackInput& ini = members.front();
        std::string text;
        if (ini.content) {
            text.assign(ini.content->begin(), ini.content->end());
        } else {
            try {
                std::vector<uint8_t> bytes = packer::ReadWholeFile(script, packer::kLargestSize);
                text.assign(bytes.begin(), bytes.end());
            } catch (const Exception& e) {
                throw Fail(e.what());
            }
        }
        // The lines are filled from text, so a script made in memory and one read from disk are
        // searched for languages in the same way.
        setup_format::TMyIniFile reader("");
        setup_format::TMyIniFile::SplitLines(text, reader.Lines);
        TStringList keys;
        reader.ReadSection(setup_script::kLanguagesSection, keys);
        // Goes from the last key to the first, so the language files are appended in the reverse
        // of the list's order: keys en, de add de first.
        for (int i = keys.Count() - 1; i >= 0; --i) {
            const std::string& key = keys[i];
            // The key becomes part of a path under dir and of a member name, so anything but a
            // plain file name is passed over.
            if (key.empty() || !setup_format::IsPlainFileName(key)) continue;
            const fs::path lng = dir / (key + kLanguageExtension);
            if (!IsFile(lng)) continue;
            members.push_back(FileMember(kPrefix + key + kLanguageExtension, lng, style));
            parts.inputs.push_back(lng);
        }
    }

    auto archive = std::make_unique<TMemoryStream>();
    // The setup archive at the default LH5 level: --level is the payload's.
    TPackStyle archiveStyle = style;
    if (o.Stock()) archiveStyle.level = 0;
    WriteArchive(*archive, std::move(members), archiveStyle);
    // Writing leaves the position at the end. The length is noted and the stream rewound, so
    // readers start at the archive's first byte.
    parts.archiveLength = archive->Size();
    archive->SetPosition(0);
    parts.archive = std::move(archive);

    const fs::path payloadDir = dir / "payload";
    if (fs::is_directory(payloadDir, ec)) {
        // Refused even when the folder is empty: the test is that it exists, not that it holds
        // files.
        if (!o.payload.empty())
            throw Fail(o.dir + " has a payload/ folder, and --payload names " + o.payload +
                       ": use one of them (move the folder away, or drop --payload)");
        const fs::path base = fs::absolute(payloadDir, ec).lexically_normal();
        if (o.Stock()) {
            // The stock engine's payload: a tar stream, solid.
            parts.payloadScratch = std::make_unique<TScratchFile>();
            try {
                // The facts come from the packing itself, so the later checks need not read the
                // payload again to get them.
                parts.stock = PackStockPayload(base, StockCompressionOf(o), o.times, parts.payloadScratch->Writer());
                parts.stockPayload = true;
                // Closed before the file is opened again by its path, so that Size() sees all of
                // the bytes. A failure to finish writing is reported here, with the folder's name.
                parts.payloadScratch->Writer().Close();
                parts.payload = std::make_unique<TNativeFileStream>(parts.payloadScratch->Path());
                parts.payloadLength = parts.payload->Size();
            } catch (const Exception& e) {
                throw Fail(payloadDir.string() + ": " + e.what());
            }
            // The rest of the function packs the folder as an archive for other engines and must
            // not run for a stock payload.
            return;
        }
        // Set when something in the folder could not be taken. The setup is then refused, as it
        // would install less than the folder holds.
        bool skipped = false;
        // The output path is handed over as well; "-" is not a file name here, so an empty string
        // goes in its place.
        std::vector<TPackInput> files =
            CollectInputs(base, "", o.output == "-" ? "" : o.output, {"."}, style, skipped);
        if (skipped) throw Fail(payloadDir.string() + ": not everything in it can be packed (see above)");
        parts.payloadScratch = std::make_unique<TScratchFile>();
        WriteArchive(parts.payloadScratch->Writer(), std::move(files), style);
        try {
            parts.payloadScratch->Writer().Close();
            parts.payload = std::make_unique<TNativeFileStream>(parts.payloadScratch->Path());
            parts.payloadLength = parts.payload->Size();
        } catch (const Exception& e) {
            throw Fail(e.what());
        }
    }
}

}  // namespace

// Works in a fixed order: options, stub, manifest, parts, checks, then writing. Mistakes that make
// a setup impossible are thrown; doubtful points are collected in findings, so that all are shown
// at once and --force can override them. Returns 0 on success and 1 on any refusal or error.
int CmdMakeSetup(const MakeSetupOptions& o) {
    try {
        TPackStyle style;
        style.command = "make-setup";
        style.method = o.method;
        // Zero stands for the default here: a level not given (-1) becomes 0, and 6 stays 6. With
        // the stock engine the level is left out, since StockCompressionOf reads it from the
        // options.
        style.level = o.Stock() || o.level < 0 ? 0 : o.level;
        if (!o.Stock() && o.level > 9)
            throw Fail("--level " + std::to_string(o.level) + ": an archive payload takes LH5's levels 1 to 9");
        if (o.Stock()) StockCompressionOf(o);  // its mistakes before anything is read
        style.times = o.times;
        style.verbosity = o.verbosity;

        // The stub: as given, or setup32 for the target system.
        fs::path stubPath(o.stub);
        if (o.stub.empty()) {
            // The fallback is used only to find a stub. o.target stays empty, so the target check
            // further down is not made for it.
            const std::string target = o.target.empty() ? "linux" : o.target;
            const std::vector<fs::path> candidates = ProgramCandidates("stub", target);
            stubPath = FirstExisting(candidates);
            if (stubPath.empty())
                throw Fail("no setup32 stub for " + target + " found (looked for " + Joined(candidates) +
                           "): give --stub STUB");
            stubPath = stubPath.lexically_normal();
        }
        std::vector<uint8_t> stub;
        int64_t imageEnd = -1;
        try {
            // A stub is an executable image of a few hundred kilobytes.
            stub = packer::ReadWholeFile(stubPath, packer::kLargestSize);
            packer::CheckStub(stub);
            TMemoryStream image(stub);
            imageEnd = setup_format::ImageEnd(image);
        } catch (const Exception& e) {
            throw Fail(stubPath.string() + ": " + e.what());
        }
        // Only the bytes up to the end of the image are examined, so anything behind it cannot
        // pass for a part of the stub.
        const TStubFacts facts = ExamineStub(stub.data(), static_cast<size_t>(imageEnd));
        // Empty when the stub does not tell its system. That is accepted until a stock engine has
        // to be chosen for it.
        const std::string system = facts.System();
        if (o.verbosity == TVerbosity::kVerbose)
            std::fprintf(stderr, "quarry make-setup: stub: %s (%s)\n", stubPath.string().c_str(),
                         facts.HasNote() ? ("setup32 " + facts.noteVersion + " for " + facts.noteSystem).c_str()
                                         : "no setup32 note");
        std::vector<std::string> findings;
        // May be an empty string, meaning nothing to report; those are removed before the findings
        // are counted.
        findings.push_back(StubFinding(facts, stubPath.string()));
        if (!o.target.empty() && facts.HasNote() && system != o.target)
            findings.push_back(stubPath.string() + " is setup32 for " + system + ", not for " + o.target);

        // The level goes into the stub's manifest, before anything is checked
        // against the stub's bytes or appended to them.
        if (!o.executionLevel.empty()) {
            if (!facts.pe)
                throw Fail("--execution-level is for Windows setups, and " + stubPath.string() + " is " +
                           (system.empty() ? std::string("no Windows program") : "setup32 for " + system) +
                           "; drop --execution-level");
            try {
                // Changes the copy in memory, which WriteSetup later writes; the stub file itself
                // keeps its level. Any value other than "user" sets the administrator level.
                pe_image::SetExecutionLevel(stub, o.executionLevel == "user" ? pe_image::kLevelUser
                                                                             : pe_image::kLevelAdmin);
            } catch (const Exception& e) {
                throw Fail(stubPath.string() + ": cannot set the execution level: " + e.what());
            }
        }

        TBlockParts parts;
        parts.inputs.push_back(stubPath);
        if (!o.dir.empty()) {
            // The stock engine is looked up by system, so without one there is nothing to look
            // for.
            if (o.Stock() && system.empty())
                throw Fail(stubPath.string() + ": cannot tell the stub's system, so not which stock engine to take");
            PartsFromDirectory(o, system, style, parts);
        } else {
            auto archive = std::make_unique<TNativeFileStream>(fs::path(o.archive));
            parts.archiveLength = archive->Size();
            try {
                // Only a layout error is caught here, to put the archive's name in front of it;
                // other errors go to the handlers at the end.
                packer::CheckArchiveStart(*archive);
            } catch (const packer::ESetupLayout& e) {
                throw Fail(o.archive + ": " + e.what());
            }
            parts.archive = std::move(archive);
            parts.inputs.push_back(o.archive);
        }
        if (!o.payload.empty()) {
            if (o.Stock()) {
                // Used as it is, once the engine is known to read it.
                if (!o.compress.empty() || o.level >= 0)
                    throw Fail("--payload " + o.payload + " goes into the setup as it is: drop --compress and --level");
                // Gives the same facts that packing a folder gives, so both kinds of payload pass
                // through the same checks.
                parts.stock = ReadStockPayload(fs::path(o.payload));
                parts.stockPayload = true;
            }
            parts.payload = std::make_unique<TNativeFileStream>(fs::path(o.payload));
            parts.payloadLength = parts.payload->Size();
            parts.inputs.push_back(o.payload);
        }
        if (o.Stock()) {
            findings.push_back(InstallFolderFinding(o.installTo, system));
            if (!parts.stockPayload)
                findings.push_back("a setup for the stock engine has no payload: put the files to install in " +
                                   (fs::path(o.dir) / "payload").string() +
                                   "/, or give --payload FILE.tar (.tar.zst, .tar.xz)");
            else
                for (auto& f : StockPayloadFindings(parts.stock, o.run, system)) findings.push_back(std::move(f));
        }

        // Comes before the output is opened, because the archive and the payload are still read
        // while the setup is being written.
        for (const auto& input : parts.inputs)
            if (SameFile(o.output, input))
                throw Fail("the output " + o.output + " is the input " + input.string() + "; write it elsewhere");

        {
            // The window reads through the archive's own stream and moves its position, hence the
            // rewind before WriteSetup takes that stream. The payload below is handled alike.
            TWindowStream archive(*parts.archive, 0, parts.archiveLength);
            for (auto& f : ArchiveFindings(archive, facts)) findings.push_back(std::move(f));
            parts.archive->SetPosition(0);
        }
        if (parts.payload) {
            TWindowStream payload(*parts.payload, 0, parts.payloadLength);
            for (auto& f : PayloadFindings(payload, facts)) findings.push_back(std::move(f));
            parts.payload->SetPosition(0);
        }
        // Without this an empty string from a check that found nothing would count as a finding
        // and stop the setup: "", "x", "" must leave only "x".
        findings.erase(std::remove(findings.begin(), findings.end(), std::string()), findings.end());
        // All findings are printed before giving up, and no output has been opened yet.
        if (!findings.empty() && !o.force) {
            for (const auto& f : findings) std::fprintf(stderr, "quarry make-setup: %s\n", f.c_str());
            std::fprintf(stderr, "quarry make-setup: nothing written\n");
            return 1;
        }
        // Findings left at this point mean that --force was given, so they are shown as warnings
        // and the work goes on.
        if (o.verbosity != TVerbosity::kQuiet)
            for (const auto& f : findings) std::fprintf(stderr, "quarry make-setup: warning: %s\n", f.c_str());

        TOutput out(o.output);
        try {
            packer::WriteSetup(out.Stream(), stub, *parts.archive, parts.archiveLength, parts.payload.get(),
                               parts.payloadLength, o.seal);
        } catch (const Exception& e) {
            throw Fail(e.what());
        }
        // Reached only when WriteSetup has returned; if it throws, the output is never committed.
        out.Commit(true);
        return 0;
    } catch (const Exception& e) {
        // The two handlers do the same, so library errors and those made by Fail look alike to the
        // user.
        std::fprintf(stderr, "quarry make-setup: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarry make-setup: %s\n", e.what());
        return 1;
    }
}
