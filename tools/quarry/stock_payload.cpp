/*
 * Builds or reads the tar stream that the stock engine installs, and judges it against the run
 * command and the target system. PackStockPayload collects a folder's entries, writes them to a
 * scratch tar and compresses that into the output; ReadStockPayload goes through a finished stream
 * to its end. Both return the same facts, a list of members with the first bytes of their files,
 * and StockPayloadFindings works from these without opening the payload again.
 * InstallFolderFinding stands apart and looks at the folder's text alone.
 */
#include "tools/quarry/stock_payload.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <thread>

#include "format/image_end.h"
#include "format/pe_image.h"
#include "packer/tar_tree.h"
#include "platform/ascii_case.h"
#include "platform/native_file.h"
#include "platform/run_command.h"
#include "solid/solid_source.h"
#include "tools/quarry/tool_files.h"

namespace fs = std::filesystem;

namespace {

using solid::TCompression;
using tar::TMemberKind;

// A file's first bytes kept for the checks: enough for "#!", ELF's and
// the MZ magic.
constexpr size_t kHeadBytes = 4;

// Makes names from different tar writers comparable: "./bin/" becomes "bin", and the root entry
// "./" becomes empty, which ReadStockPayload leaves out.
std::string Normalised(std::string name) {
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Lets the tar writer write to a TStream. It holds a reference, so the stream must outlive the
// sink.
class TFileSink : public tar::TByteSink {
public:
    explicit TFileSink(TStream& out) : out_(out) {}
    void Write(const void* data, size_t count) override { tar::TStreamSink(out_).Write(data, count); }

private:
    TStream& out_;
};

void Copy(TStream& from, TStream& to) {
    std::vector<uint8_t> buffer(1 << 20);
    // Copies from the current position of from and stops at the first Read that gives zero or
    // less. The target may be the encoder, which compresses what it is given.
    for (int32_t n; (n = from.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) to.WriteBuffer(buffer.data(), n);
}

const TStockMember* Find(const TStockPayloadFacts& payload, const std::string& name) {
    for (const TStockMember& m : payload.Members)
        if (m.Name == name) return &m;
    return nullptr;
}
// Windows finds names whatever their letter case.
const TStockMember* FindNoCase(const TStockPayloadFacts& payload, const std::string& name) {
    for (const TStockMember& m : payload.Members)
        if (platform::SameTextAscii(m.Name, name)) return &m;
    return nullptr;
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
    const std::string t(tail);
    // The length is compared first; otherwise the subtraction would wrap round for a string
    // shorter than the tail.
    return s.size() >= t.size() && platform::SameTextAscii(s.substr(s.size() - t.size()), t);
}

// A path made of the word's segments, "." and ".." resolved; false when it
// leaves the folder.
bool Resolve(const std::string& word, char separators, std::string& name) {
    // Works on the text alone: "bin/../lib/./run" gives "lib/run", while "../run" fails because
    // ".." finds no part to remove. A word that comes out empty, such as "." or "bin/..", fails
    // too, as it names the folder itself. A leading slash is lost as an empty part, so callers
    // sort out absolute paths beforehand.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = word.find_first_of(separators == '\\' ? "\\/" : "/", start);
        const std::string part = word.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    name.clear();
    for (const std::string& p : parts) name += (name.empty() ? "" : "/") + p;
    return !name.empty();
}

// A symbolic link of the payload followed (inside it) to what it names.
const TStockMember* Follow(const TStockPayloadFacts& payload, const TStockMember* m) {
    // The limit of 16 hops ends a circle of links. A chain that is still unresolved then returns
    // the link itself, which RunFindings turns down because its kind is not File.
    for (int hops = 0; m != nullptr && m->Kind == TMemberKind::Symlink && hops < 16; ++hops) {
        const size_t slash = m->Name.find_last_of('/');
        // A symbolic link's target counts from the link's own folder: bin/run pointing to
        // ../lib/run is resolved as bin/../lib/run, which gives lib/run.
        const std::string from = slash == std::string::npos ? "" : m->Name.substr(0, slash + 1);
        std::string name;
        if (m->LinkTarget.empty() || m->LinkTarget[0] == '/' || !Resolve(from + m->LinkTarget, '/', name)) return nullptr;
        m = Find(payload, name);
    }
    // In a tar stream a hard link names its target from the root of the archive, so the link's
    // folder is not put in front.
    if (m != nullptr && m->Kind == TMemberKind::HardLink) m = Find(payload, Normalised(m->LinkTarget));
    return m;
}

// The size is checked first because Head is shorter than two bytes for an empty or one-byte file.
bool IsWindowsProgram(const std::vector<uint8_t>& head) { return head.size() >= 2 && head[0] == 'M' && head[1] == 'Z'; }
bool IsLinuxProgram(const std::vector<uint8_t>& head) {
    return setup_format::IsElfImage(head.data(), head.size()) || (head.size() >= 2 && head[0] == '#' && head[1] == '!');
}

std::vector<std::string> RunFindings(const TStockPayloadFacts& payload, const std::string& run, const std::string& system) {
    std::vector<std::string> findings;
    const std::string word = platform::FirstWord(run);
    if (word.empty()) return findings;
    const bool windows = system == "win32" || system == "win64";
    const std::string said = "--run " + run + ": ";
    if (!windows) {
        if (word[0] == '/') return findings;  // a program of the system, by its full path
        const bool bare = word.find('/') == std::string::npos;
        if (bare) {
            // The shell looks a bare name up in PATH, never in the folder.
            if (const TStockMember* m = Find(payload, word); m != nullptr && m->Kind != TMemberKind::Directory)
                findings.push_back(said + "the shell looks " + word + " up in PATH, not in the payload, where it is: write ./" +
                                   word);
            return findings;
        }
        std::string name;
        const TStockMember* m = Resolve(word, '/', name) ? Follow(payload, Find(payload, name)) : nullptr;
        // Covers a path that leaves the payload, a name that is not there, a link that cannot be
        // followed, and a directory.
        if (m == nullptr || m->Kind != TMemberKind::File) {
            findings.push_back(said + word + " is not in the payload: put it there, or correct the name");
            return findings;
        }
        // The extensions are tested besides the MZ magic because batch files have none. This comes
        // before the mode test, so that a Windows program is not answered with the advice to chmod
        // it.
        if (IsWindowsProgram(m->Head) || EndsWithNoCase(word, ".exe") || EndsWithNoCase(word, ".bat") ||
            EndsWithNoCase(word, ".cmd"))
            findings.push_back(said + word + " is a Windows program, and the setup is for Linux: run a Linux program "
                               "or script, or make the setup with --target win32 or win64");
        else if ((m->Mode & 0111) == 0)
            findings.push_back(said + word + " is not executable in the payload: chmod +x it, or run it as sh " + word);
        return findings;
    }
    // Windows: the engine looks for a relative program in the payload first.
    const bool absolute = word[0] == '\\' || word[0] == '/' || (word.size() > 1 && word[1] == ':');
    // Such a program lies outside the payload, so nothing can be said about it here.
    if (absolute) return findings;
    std::string name;
    const TStockMember* m = nullptr;
    if (Resolve(word, '\\', name)) {
        // The name as written is tried first, then with .exe added: "tool" finds Tool.EXE when no
        // member is called tool. Follow passes a null pointer through, so a miss needs no test of
        // its own.
        m = FindNoCase(payload, name);
        if (m == nullptr) m = FindNoCase(payload, name + ".exe");
        m = Follow(payload, m);
    }
    const bool path = word.find_first_of("\\/") != std::string::npos;
    const bool script = EndsWithNoCase(word, ".bat") || EndsWithNoCase(word, ".cmd");
    if (m == nullptr || m->Kind != TMemberKind::File) {
        // A bare name that is no batch file may be the system's (cmd, msiexec).
        if (path || script || EndsWithNoCase(word, ".sh"))
            findings.push_back(said + word + " is not in the payload: put it there, or correct the name");
        return findings;
    }
    // A .sh file is told by its name, as it may lack a #! line. Batch files are left out of both
    // header tests, since they are plain text without an MZ header.
    if (EndsWithNoCase(word, ".sh") || (!script && IsLinuxProgram(m->Head)))
        findings.push_back(said + word + " is " + (EndsWithNoCase(word, ".sh") ? "a shell script" : "a Linux program") +
                           ", and the setup is for Windows, which does not run it: run a .bat, .cmd or Windows "
                           "program, or make the setup with --target linux");
    else if (!script && !IsWindowsProgram(m->Head))
        findings.push_back(said + word + " is no Windows program (no MZ header): run a .bat, .cmd or Windows program");
    return findings;
}

}  // namespace

TStockCompression DefaultStockCompression() { return {TCompression::Zstd, StockLevel(TCompression::Zstd)}; }

int StockLevel(TCompression method) {
    return method == TCompression::Zstd ? 22 : method == TCompression::Xz ? 9 : 0;
}

packer::TSolidOptions SolidOptionsFor(const TStockCompression& choice) {
    packer::TSolidOptions o;
    o.Method = choice.Method;
    o.Level = choice.Level;
    // The window reaches over the whole payload (up to the engine's
    // 128 MiB), fitted to it by the content size given.
    o.LongWindow = choice.Method == TCompression::Zstd;
    // A setup is packed once and installed many times: xz's extra effort
    // costs only packing time (about 5%) for some 0.3% smaller payloads.
    o.Extreme = choice.Method == TCompression::Xz;
    // zstd's workers give the same bytes for any number of them; xz's cut
    // the stream into blocks, a little larger, so xz stays in one thread.
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1, and
    // turns 16 cores into 8.
    o.Threads = choice.Method == TCompression::Zstd ? static_cast<int>(std::clamp(cores, 1u, 8u)) : 0;
    return o;
}

TStockPayloadFacts PackStockPayload(const fs::path& root, const TStockCompression& choice, const TimeOptions& times,
                                    TStream& out) {
    packer::TTreeTimes treeTimes;
    treeTimes.Fixed = times.mtime;
    treeTimes.Clamp = times.clampTime;
    // The tree is collected once, and the same entries serve the facts below and WriteTree, so the
    // checks judge the members that are packed.
    const std::vector<packer::TTreeEntry> entries = packer::CollectTree(root, treeTimes);
    TStockPayloadFacts facts;
    facts.Compression = choice.Method;
    for (const packer::TTreeEntry& e : entries) {
        TStockMember m{e.Name, e.Kind, e.Mode, e.LinkTarget, {}};
        if (e.Kind == TMemberKind::File && e.Size > 0) {
            // Going through u8string makes the path read the name as UTF-8; a plain string would
            // be taken in the system's narrow encoding, which on Windows is often another one.
            TNativeFileReader reader(root / fs::path(std::u8string(e.Name.begin(), e.Name.end())));
            m.Head.resize(kHeadBytes);
            // Cut to what was really read: a file of 2 bytes keeps a Head of 2, not 4 with zeros
            // behind.
            m.Head.resize(reader.Read(m.Head.data(), m.Head.size()));
        }
        facts.Members.push_back(std::move(m));
    }
    // The tar first, whole, so that the encoder knows its size: it fits the
    // window (the engine's memory) to it.
    TScratchFile tarFile;
    {
        TFileSink sink(tarFile.Writer());
        tar::TTarWriter writer(sink);
        packer::WriteTree(root, entries, writer);
        // Closed before the file is opened again below, so that the size and the bytes read there
        // are complete.
        tarFile.Writer().Close();
    }
    TNativeFileStream tarBytes(tarFile.Path());
    if (choice.Method == TCompression::None) {
        Copy(tarBytes, out);
        return facts;
    }
    packer::TSolidOptions options = SolidOptionsFor(choice);
    options.ContentSize = tarBytes.Size();
    packer::TSolidEncoder encoder(out, options);
    Copy(tarBytes, encoder);
    // Has to follow the last byte copied: the compressed stream is not complete until the encoder
    // has written its end.
    encoder.Finish();
    return facts;
}

TStockPayloadFacts ReadStockPayload(const fs::path& file) {
    TNativeFileStream in(file);
    const int64_t size = in.Size();
    uint8_t head[tar::kBlockSize] = {};
    const int32_t got = in.Read(head, sizeof head);
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    TStockPayloadFacts facts;
    facts.Compression = solid::Sniff(head, n);
    // The tar test applies when no compression was recognised. Inside a compressed stream the
    // headers are first seen by the reader below, and its errors get the other message.
    if (facts.Compression == TCompression::None && !tar::LooksLikeTar(head, n))
        throw Exception(file.string() +
                        " is no tar stream, stored or compressed by zstd or xz, which is what the stock engine "
                        "installs: give --payload a .tar, .tar.zst or .tar.xz (tar -cf, --zstd, --xz), or put the "
                        "files in DIR/payload/ and leave --payload out");
    // The bytes read for the test belong to the stream, so reading starts over from the beginning.
    in.SetPosition(0);
    try {
        std::unique_ptr<TByteSource> source = solid::OpenSource(in, static_cast<uint64_t>(size), facts.Compression);
        tar::TTarReader reader(*source);
        tar::TMember member;
        while (reader.Next(member)) {
            TStockMember m{Normalised(member.Name), member.Kind, member.Mode, member.LinkTarget, {}};
            if (member.Kind == TMemberKind::File) {
                m.Head.resize(kHeadBytes);
                size_t have = 0;
                // ReadData may give fewer bytes than asked for, so it is called until Head is full
                // or the member ends.
                while (have < m.Head.size()) {
                    const size_t r = reader.ReadData(m.Head.data() + have, m.Head.size() - have);
                    if (r == 0) break;
                    have += r;
                }
                m.Head.resize(have);
            }
            if (!m.Name.empty()) facts.Members.push_back(std::move(m));
        }
    } catch (const Exception& e) {
        throw Exception(file.string() + " cannot be read as the stock engine reads it (" +
                        solid::CompressionName(facts.Compression) + "): " + e.what() +
                        ": make it again (tar, zstd or xz), or put the files in DIR/payload/");
    }
    return facts;
}

std::string InstallFolderFinding(const std::string& folder, const std::string& system) {
    if (folder.empty()) return "";
    if (system == "win32" || system == "win64") {
        // The separator behind the colon is required: C:\Tools passes, but C:Tools does not, as
        // Windows would take it from the drive's current folder.
        const bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/') &&
                           std::isalpha(static_cast<unsigned char>(folder[0]));
        const bool share = folder.rfind("\\\\", 0) == 0 || folder.rfind("//", 0) == 0;
        // A variable counts at the very start and in any letter case, so %appdata%\Tool passes and
        // Tool\%APPDATA% does not.
        bool known = false;
        for (const char* v : {"%LOCALAPPDATA%", "%APPDATA%", "%ProgramFiles%"})
            known |= folder.size() >= std::strlen(v) && platform::SameTextAscii(folder.substr(0, std::strlen(v)), v);
        if (drive || share || known) return "";
        return "--install-to " + folder +
               " is no folder the Windows engine can take: write it with its drive (C:\\...), or from "
               "%LOCALAPPDATA%, %APPDATA% or %ProgramFiles%";
    }
    // The tilde must stand alone or be followed by a slash, so another user's home, written ~name,
    // is refused.
    if (folder[0] == '/' || folder == "~" || folder.rfind("~/", 0) == 0 || folder.rfind("$HOME", 0) == 0 ||
        folder.rfind("${HOME}", 0) == 0)
        return "";
    return "--install-to " + folder + " is no absolute folder: write it from / on, or from ~ or $HOME";
}

std::vector<std::string> StockPayloadFindings(const TStockPayloadFacts& payload, const std::string& run,
                                              const std::string& system) {
    std::vector<std::string> findings = RunFindings(payload, run, system);
    if (system == "win32" || system == "win64") {
        std::vector<std::string> names;
        // The names are gathered into one list because a clash of letter case shows only between
        // members. For a Linux setup they are not judged, as such names can stand side by side
        // there.
        for (const TStockMember& m : payload.Members) names.push_back(m.Name);
        for (const std::string& p : packer::WindowsNameProblems(names))
            findings.push_back("in the payload, for a Windows setup: " + p);
    }
    return findings;
}
