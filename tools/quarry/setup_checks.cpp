// The checks of a setup's stub, archive and engine.
#include "tools/quarry/setup_checks.h"

#include <algorithm>
#include <cstring>

#include "archive/printable.h"
#include "archive/quarry.h"
#include "format/image_end.h"
#include "format/myini.h"
#include "format/pe_image.h"
#include "format/setup_members.h"
#include "format/setup_script.h"
#include "format/stub_note_layout.h"
#include "packer/tar_tree.h"
#include "platform/ascii_case.h"
#include "tools/quarry/read_commands.h"

namespace {

using pe_image::kMachineAmd64;
using pe_image::kMachineI386;
// data() drops the length, so messages and lookups built from these two pointers rely on a NUL
// behind each constant's text.
const char* const kEngineMember = setup_members::kEngineMember.data();
const char* const kScriptMember = setup_members::kScriptMember.data();

// Any machine other than the two known ones is shown by number: 0xAA64 gives "machine 0xAA64", 14
// characters and a NUL, which fits the 16 bytes of hex.
std::string MachineName(uint16_t machine) {
    if (machine == kMachineI386) return "i686 (win32)";
    if (machine == kMachineAmd64) return "x86_64 (win64)";
    char hex[16];
    std::snprintf(hex, sizeof hex, "machine 0x%04X", machine);
    return hex;
}

// The note's text after the prefix, when it is one: "VERSION SYSTEM".
bool ParseNote(const std::string& text, std::string& version, std::string& system) {
    // The text is cut at its first space: "1.2.0 win32" gives version 1.2.0 and system win32. A
    // leading space would mean an empty version and is refused, and a second space stays in
    // system, where it must match an entry of kSystems exactly. Both outputs are written before
    // they are judged, so after a false result they may hold rejected text.
    const size_t space = text.find(' ');
    if (space == 0 || space == std::string::npos) return false;
    version = text.substr(0, space);
    system = text.substr(space + 1);
    const bool versionOk = std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
               c == '+' || c == '~';
    });
    const bool systemOk = std::any_of(std::begin(stub_note_layout::kSystems), std::end(stub_note_layout::kSystems),
                                      [&](const char* s) { return system == s; });
    return versionOk && systemOk;
}

// Index of the reachable member of that name (letters a-z in either case,
// as setup32 asks for them), or -1.
int FindMember(const Survey& s, const std::string& name) {
    for (size_t i = 0; i < s.names.size(); ++i)
        if (platform::SameTextAscii(s.names[i], name)) return static_cast<int>(i);
    return -1;
}

// Expands member i into memory; raises the component's exceptions.
std::vector<uint8_t> Expand(TStream& archive, const Survey& s, int i) {
    // names and infos run in parallel: an index from FindMember selects the member's entry here,
    // and must not be -1.
    const TQuarryFileInfo& info = *s.infos[static_cast<size_t>(i)];
    // ExpandMember is told the sizes, checksum and method but not the offset, so the archive has
    // to stand at the member's data before the call.
    archive.SetPosition(info.DataPosition());
    TMemoryStream out;
    TQuarry quarry;
    quarry.ExpandMember(out, archive, info.CompressedSize, info.UnpackedSize, info.Checksum, info.Method,
                        s.methodID, info.Lock);
    return out.Data();
}

// Goes by System(), so a stub whose image shows win32 or win64 counts as Windows even when its
// note says linux.
bool ForWindows(const TStubFacts& stub) {
    const std::string system = stub.System();
    return system == "win32" || system == "win64";
}

// A hint for a name that is there without the prefix.
std::string WithoutPrefixHint(const Survey& s, const std::string& bare) {
    return FindMember(s, bare) >= 0 ? " (it holds " + bare + " without the '" + setup_members::kPrefix + "' prefix)"
                                    : "";
}

}  // namespace

std::string TStubFacts::ImageSystem() const {
    // A PE image for a machine other than i386 or AMD64 falls through to the empty string, which
    // lets System() fall back on the note.
    if (elf) return "linux";
    if (pe && peMachine == kMachineI386) return "win32";
    if (pe && peMachine == kMachineAmd64) return "win64";
    return "";
}

std::string TStubFacts::System() const {
    // The image is what the system runs; the note only names it.
    const std::string image = ImageSystem();
    return image.empty() ? noteSystem : image;
}

// Reads the image type from the headers, then searches the image for the note's prefix. Bytes that
// match the prefix need not be a note, so an occurrence whose text does not parse is passed over
// and the search goes on one byte later. The first text that parses wins; without one the note
// fields stay empty.
TStubFacts ExamineStub(const uint8_t* data, size_t imageEnd) {
    TStubFacts facts;
    facts.elf = setup_format::IsElfImage(data, imageEnd);
    facts.pe = pe_image::ReadMachine(data, imageEnd, facts.peMachine);
    const uint8_t* end = data + imageEnd;
    const uint8_t* from = data;
    const auto* prefix = reinterpret_cast<const uint8_t*>(stub_note_layout::kPrefix);
    for (;;) {
        const uint8_t* at = std::search(from, end, prefix, prefix + stub_note_layout::kPrefixLength);
        if (at == end) break;
        const uint8_t* text = at + stub_note_layout::kPrefixLength;
        const uint8_t* limit = std::min(end, text + stub_note_layout::kLongestText);
        const uint8_t* nul = std::find(text, limit, uint8_t{0});
        // nul equal to limit means that no terminator came before the longest allowed text or the
        // image ended, so the bytes are not tried as a note.
        if (nul != limit && ParseNote(std::string(text, nul), facts.noteVersion, facts.noteSystem)) return facts;
        // ParseNote may have stored rejected text. Left in place, it would make HasNote() true for
        // a stub without a valid note.
        facts.noteVersion.clear();
        facts.noteSystem.clear();
        from = at + 1;
    }
    return facts;
}

std::string StubFinding(const TStubFacts& stub, const std::string& shownStub) {
    if (stub.HasNote()) {
        const std::string image = stub.ImageSystem();
        // An image of unknown system cannot contradict the note, so there is no finding. A win64
        // note in an i386 PE image does get one, since ImageSystem() says win32.
        if (image.empty() || image == stub.noteSystem) return "";
        return shownStub + "'s setup32 note says " + stub.noteSystem + ", but its image is a program for " + image +
               " (" + (stub.elf ? std::string("ELF") : "PE " + MachineName(stub.peMachine)) +
               "): the image decides; give --stub the setup32 stub built for the system you mean";
    }
    return shownStub +
           " is not a setup32 stub (it carries no setup32 note): give --stub the setup32 program "
           "(setup32, setup32-win32.exe, setup32-win64.exe), or --target linux, win32 or win64";
}

std::string EngineFinding(const std::vector<uint8_t>& head, const TStubFacts& stub, const std::string& shownEngine) {
    const std::string system = stub.System();
    if (system == "linux") {
        // A script counts as an engine on Linux, because the system starts a file with a #! line
        // through its interpreter.
        if (setup_format::IsElfImage(head.data(), head.size()) || (head.size() >= 2 && head[0] == '#' && head[1] == '!')) return "";
        return shownEngine +
               " is not a Linux program (no ELF image, no #! script), and the stub is setup32 for Linux: "
               "use the engine built for Linux";
    }
    if (system != "win32" && system != "win64") return "";
    // A PE stub's own Machine value is what the engine must match, even an unlisted one: with
    // machine 0xAA64 and a win64 note, System() is win64 but the engine must be for 0xAA64. When
    // the image is no PE, the system name came from the note and is turned into i386 or AMD64.
    const uint16_t wanted = stub.pe ? stub.peMachine : system == "win32" ? kMachineI386 : kMachineAmd64;
    uint16_t machine = 0;
    if (!pe_image::ReadMachine(head.data(), head.size(), machine))
        return shownEngine + " is not a Windows program, and the stub is setup32 for Windows " + MachineName(wanted) +
               ": use the engine built for that machine";
    if (machine != wanted)
        return shownEngine + " is a Windows program for " + MachineName(machine) + ", the stub one for " +
               MachineName(wanted) + ": use the engine built for the stub's machine, or the stub for the engine's";
    return "";
}

std::vector<std::string> ArchiveFindings(TStream& archive, const TStubFacts& stub) {
    std::vector<std::string> findings;
    TStringList list;
    Survey s;
    try {
        archive.SetPosition(0);
        SurveyArchive(archive, list, s);
    } catch (const Exception& e) {
        TQuarry::FreeFileList(&list);
        findings.push_back(std::string("the setup archive cannot be read: ") + e.what());
        return findings;
    }
    if (s.noHeader) {
        findings.push_back("the setup archive is too short to hold an archive header");
        return findings;
    }

    // A missing script does not end the checks: the engine is still looked for and examined, so
    // one run reports both.
    const int script = FindMember(s, kScriptMember);
    if (script < 0)
        findings.push_back(std::string("the setup archive has no ") + kScriptMember +
                           WithoutPrefixHint(s, setup_members::kScript) + ": put " + setup_members::kScript +
                           " in the setup directory (with --archive: pack it with --prefix '" +
                           setup_members::kPrefix + "')");
    const int engine = FindMember(s, kEngineMember);
    if (engine < 0)
        findings.push_back(std::string("the setup archive has no engine ") + kEngineMember +
                           WithoutPrefixHint(s, setup_members::kEngine) +
                           ": put the installer engine in the setup directory as " + setup_members::kEngine +
                           ", or give --run CMD to use the stock engine");

    if (engine >= 0) {
        // The engine and the script are expanded under separate handlers, so a damaged engine
        // becomes a finding and the language keys are still checked.
        try {
            findings.push_back(EngineFinding(Expand(archive, s, engine), stub, kEngineMember));
        } catch (const Exception& e) {
            findings.push_back(std::string(kEngineMember) + " cannot be expanded: " + e.what());
        }
    }
    if (script >= 0) {
        try {
            const std::vector<uint8_t> text = Expand(archive, s, script);
            setup_format::TMyIniFile ini("");
            // The script is parsed from memory: its expanded text is split straight into the ini
            // object's Lines.
            setup_format::TMyIniFile::SplitLines(std::string(text.begin(), text.end()), ini.Lines);
            TStringList keys;
            ini.ReadSection(setup_script::kLanguagesSection, keys);
            // setup32 asks for <Temp>\KEY.lng for every plain key, in the
            // script's order (ReadSection gives them last first).
            for (int i = keys.Count() - 1; i >= 0; --i) {
                const std::string& key = keys[i];
                if (key.empty() || !setup_format::IsPlainFileName(key)) continue;
                // setup32 for Windows passes over a key whose file it cannot
                // make there (NUL.lng): the language would be missing.
                if (ForWindows(stub)) {
                    const std::string file = key + setup_members::kLanguageExtension;
                    const std::vector<std::string> problems = packer::WindowsNameProblems({file});
                    if (!problems.empty()) {
                        // The problem's text is taken to open with the file name and two more
                        // characters. They are cut because the message has already named the file:
                        // for NUL.lng, 7 characters long, the text is used from index 9 on.
                        findings.push_back(std::string(setup_members::kScript) + "'s [" +
                                           setup_script::kLanguagesSection + "] key " + Printable(key) +
                                           " names the language file " + Printable(file) +
                                           ", which setup32 cannot make on Windows: " +
                                           Printable(problems.front().substr(file.size() + 2)) + " and the key");
                        // One finding per key is enough here: asking for the member as well would
                        // tell the author to add a file that Windows cannot take.
                        continue;
                    }
                }
                // The archive holds language files under the prefix, while the advice below names
                // the file without it, as it belongs in the setup directory.
                const std::string member = setup_members::kPrefix + key + setup_members::kLanguageExtension;
                if (FindMember(s, member) < 0)
                    findings.push_back(std::string(setup_members::kScript) + "'s [" +
                                       setup_script::kLanguagesSection + "] section names " + Printable(key) +
                                       ", but the setup archive has no " + Printable(member) + ": add " +
                                       Printable(key) + setup_members::kLanguageExtension +
                                       " to the setup directory, or remove the key");
            }
        } catch (const Exception& e) {
            findings.push_back(std::string(kScriptMember) + " cannot be expanded: " + e.what());
        }
    }
    // Kept until both Expand calls are done, because they read the member infos gathered along
    // with this list.
    TQuarry::FreeFileList(&list);
    // EngineFinding's result is added even when it is empty, meaning no fault found; such entries
    // are dropped here so that callers can take an empty vector as a pass.
    findings.erase(std::remove(findings.begin(), findings.end(), std::string()), findings.end());
    return findings;
}

std::vector<std::string> PayloadFindings(TStream& payload, const TStubFacts& stub) {
    std::vector<std::string> findings;
    if (!ForWindows(stub)) return findings;
    TStringList list;
    Survey s;
    try {
        payload.SetPosition(0);
        SurveyArchive(payload, list, s);
    } catch (const Exception&) {
        // Not an archive: a payload of the author's own engine, whose names
        // are not ours to judge.
        TQuarry::FreeFileList(&list);
        return findings;
    }
    // From here on the names alone are needed, so the list can go before they are judged.
    TQuarry::FreeFileList(&list);
    std::vector<std::string> names;
    for (std::string name : s.names) {
        // Bringing both separators to one form lets dir\a and dir/A be compared as the same path,
        // and keeps a backslash from being taken as part of a file name.
        std::replace(name.begin(), name.end(), '\\', '/');
        names.push_back(std::move(name));
    }
    // The names go in together, since two that differ only in letter case can be found only by
    // comparing them with each other.
    for (const std::string& problem : packer::WindowsNameProblems(names))
        findings.push_back("the payload's " + Printable(problem));
    return findings;
}
