// Damaged setups and a hostile machine, on the built setup32: setups cut
// short and with bytes flipped everywhere from the marker on, sealed and
// unsealed; members missing; a temporary directory that cannot be written
// or fills up; engines that die, fail or are missing; lengths that lie;
// hostile member names. After each run: the right message and exit status,
// no crash or hang, no engine run from a setup that fails its seal or from
// a damaged engine member, and nothing left in TMPDIR.
//
// With SETUP32_FAULT_REPORT set to a path, the sweep writes its tally there
// (docs/robustness.md is made from it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "archive/format.h"
#include "tests/support/setup_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using Bytes_t = std::vector<uint8_t>;

namespace {

const std::string kCorruptLine = "Error: Error reading data. Possible corrupt file.\n";

struct Member {
    std::string name;
    Bytes_t content;
};

// The original of every file of a setup, to tell what the engine was given.
struct Made {
    std::string path;
    Bytes_t bytes;
    int64_t markerOffset = 0;
    int64_t archiveLength = 0;
    int64_t payloadLength = 0;
    std::vector<Member> members;
    Bytes_t payload;
    // Where each member's header, name and data lie in the file.
    struct Place {
        std::string name;
        int64_t header, data, size;
    };
    std::vector<Place> places;
};

std::string Handoff(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

class SetupFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    }

    // A setup made by quarry (LH5 members) from members and payload.
    Made MakeSetup(const ScratchDir& dir, const std::vector<Member>& members, const Bytes_t& payload, bool seal,
                   const std::string& name) {
        Made m;
        m.members = members;
        m.payload = payload;
        std::string src = dir / (name + "-src");
        fs::create_directories(src);
        std::string names;
        for (const auto& mb : members) {
            WriteFileBytes(src + "/" + mb.name, mb.content);
            names += ' ';
            names += ShellQuote(mb.name);
        }
        std::string quarry = ShellQuote(BinPath("quarry"));
        std::string archive = dir / (name + ".zolk");
        auto pack = RunCommand(quarry + " pack --prefix '<Temp>\\' -C " + ShellQuote(src) + " " +
                               ShellQuote(archive) + names);
        EXPECT_EQ(pack.exitCode, 0) << pack.err;
        std::string payloadPath = dir / (name + ".payload");
        WriteFileBytes(payloadPath, payload);
        m.path = dir / (name + ".setup");
        auto make = RunCommand(quarry + " make-setup " + (seal ? "" : "--no-seal ") + "--stub " +
                               ShellQuote(Setup32Path()) + " --archive " + ShellQuote(archive) + " --payload " +
                               ShellQuote(payloadPath) + " -o " + ShellQuote(m.path));
        EXPECT_EQ(make.exitCode, 0) << make.err;
        m.bytes = ReadFileBytes(m.path);
        m.markerOffset = static_cast<int64_t>(fs::file_size(Setup32Path()));
        m.archiveLength = static_cast<int64_t>(fs::file_size(archive));
        m.payloadLength = static_cast<int64_t>(payload.size());
        // The members' places, walking the archive's headers.
        int64_t at = m.markerOffset + 13 + archive_format::kArchiveHeaderSize;
        const int64_t end = m.markerOffset + 13 + m.archiveLength;
        while (at + archive_format::kMemberHeaderSize <= end) {
            MemberHeader h;
            h.Decode(m.bytes.data() + at);
            int64_t data = at + archive_format::kMemberHeaderSize + h.NameLength;
            std::string n(m.bytes.begin() + at + archive_format::kMemberHeaderSize, m.bytes.begin() + data);
            m.places.push_back({n, at, data, h.CompressedSize});
            at = data + h.CompressedSize;
        }
        EXPECT_EQ(m.places.size(), members.size());
        return m;
    }

    static std::vector<Member> StandardMembers() {
        std::string script =
            "[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\nEnglish=English\r\n";
        std::string engine = RecordingEngine();
        Bytes_t engineBytes = Bytes(engine);
        // Text that LH5 packs to a few hundred bytes, so that each member has
        // a body worth damaging.
        std::string readMe;
        for (int i = 0; i < 1000; ++i) readMe += "Line " + std::to_string(i * 7919 % 100) + " of the read-me.\n";
        return {{"install.ini", Bytes(script)},
                {"inst32.exe", engineBytes},
                {"readme.txt", Bytes(readMe)},
                {"English.lng", Bytes("Hello=Hello\r\nBye=Good-bye\r\n")}};
    }
};

// What one damaged setup led to.
enum class Outcome {
    RefusedBySeal,      // the corrupt-file message, where the unsealed twin ran
    RefusedByBlock,     // the corrupt-file message that the unsealed twin got too
    EngineNotRun,       // the engine member failed its checks: nothing run
    RanClean,           // the engine ran with every file it got and the payload intact
    RanWithMissing,     // ...with a member missing (it failed its checks)
    RanDamaged          // the engine ran with damaged input: caught by neither
};

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::RefusedBySeal: return "refused: seal";
        case Outcome::RefusedByBlock: return "refused: block lengths/marker";
        case Outcome::EngineNotRun: return "engine not run: member checks";
        case Outcome::RanClean: return "engine ran, all intact";
        case Outcome::RanWithMissing: return "engine ran, damaged member left out: member checks";
        case Outcome::RanDamaged: return "engine ran on damaged input: caught by neither";
    }
    return "?";
}

// Runs damaged (a changed copy of made) and judges the run.
Outcome RunDamaged(const Made& made, const Bytes_t& damaged, const std::string& what) {
    SetupSandbox sb;
    std::string path = sb.Path("setup.bin");
    WriteExecutable(path, damaged);
    SetupOutcome r = RunSetup(sb, path, {}, {}) ;
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_TRUE(r.exited) << what << ": signal " << r.signal;
    EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{}) << what << ": files left in TMPDIR";
    if (r.exitCode == 1) {
        EXPECT_EQ(r.err, kCorruptLine) << what;
        EXPECT_FALSE(sb.HasRecord("argv1")) << what;
        return Outcome::RefusedByBlock;  // the caller tells seal from block
    }
    EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
    if (!sb.HasRecord("argv1")) return Outcome::EngineNotRun;
    // The engine ran: was everything it got intact?
    bool intact = true, missing = false;
    for (const auto& m : made.members) {
        std::string copy = sb.RecordDir() + "/work/" + m.name;
        if (!fs::exists(copy)) {
            missing = true;
            continue;
        }
        if (ReadFileBytes(copy) != m.content) intact = false;
    }
    std::string handoff = sb.Record("handoff");
    int64_t start = std::atoll(Handoff(handoff, "Start").c_str());
    int64_t size = std::atoll(Handoff(handoff, "Size").c_str());
    if (size != made.payloadLength || start < 0 || start + size > static_cast<int64_t>(damaged.size()) ||
        !std::equal(made.payload.begin(), made.payload.end(), damaged.begin() + start))
        intact = false;
    if (!intact) return Outcome::RanDamaged;
    return missing ? Outcome::RanWithMissing : Outcome::RanClean;
}

struct Damage {
    std::string what;
    std::function<Bytes_t(const Made&)> apply;
};

std::vector<Damage> Damages(const Made& made, bool sealed) {
    std::vector<Damage> d;
    const int64_t block = made.markerOffset;
    const int64_t archiveStart = block + 13;
    const int64_t payloadStart = archiveStart + made.archiveLength;
    const int64_t payloadEnd = payloadStart + made.payloadLength;
    const int64_t fileEnd = static_cast<int64_t>(made.bytes.size());
    auto flip = [](int64_t at, uint8_t mask = 0x01) {
        return [at, mask](const Made& m) {
            Bytes_t b = m.bytes;
            b[static_cast<size_t>(at)] ^= mask;
            return b;
        };
    };
    auto cut = [](int64_t at) {
        return [at](const Made& m) { return Bytes_t(m.bytes.begin(), m.bytes.begin() + at); };
    };
    // Flips.
    d.push_back({"flip marker", flip(block + 2)});
    d.push_back({"flip ArchiveLength low byte", flip(block + 5)});
    d.push_back({"flip ArchiveLength +16", flip(block + 5, 0x10)});
    d.push_back({"flip PayloadLength low byte", flip(block + 9)});
    d.push_back({"flip PayloadLength +16", flip(block + 9, 0x10)});
    d.push_back({"flip PayloadLength high byte", flip(block + 12, 0x40)});
    d.push_back({"flip archive signature", flip(archiveStart + 1)});
    d.push_back({"flip archive total size", flip(archiveStart + 8)});
    for (const auto& p : made.places) {
        d.push_back({"flip " + p.name + " name", flip(p.header + archive_format::kMemberHeaderSize + 8, 0x20)});
        d.push_back({"flip " + p.name + " unpacked size", flip(p.header + 8, 0x04)});
        d.push_back({"flip " + p.name + " packed size", flip(p.header + 12, 0x01)});
        d.push_back({"flip " + p.name + " method", flip(p.header + 16, 0x01)});
        d.push_back({"flip " + p.name + " checksum", flip(p.header + 17, 0x01)});
        d.push_back({"flip " + p.name + " first data byte", flip(p.data)});
        d.push_back({"flip " + p.name + " middle data byte", flip(p.data + p.size / 2, 0x80)});
        d.push_back({"flip " + p.name + " last data byte", flip(p.data + p.size - 1, 0x02)});
        // Two offsetting changes: the member's byte sum stays the same.
        d.push_back({"swap two bytes of " + p.name, [p](const Made& m) {
                         Bytes_t b = m.bytes;
                         std::swap(b[static_cast<size_t>(p.data + 1)], b[static_cast<size_t>(p.data + p.size - 2)]);
                         return b;
                     }});
    }
    d.push_back({"flip first payload byte", flip(payloadStart)});
    d.push_back({"flip middle payload byte", flip(payloadStart + made.payloadLength / 2, 0x10)});
    d.push_back({"flip last payload byte", flip(payloadEnd - 1)});
    if (sealed) {
        d.push_back({"flip seal magic", flip(payloadEnd + 3)});
        d.push_back({"flip seal CRC", flip(payloadEnd + 9)});
        d.push_back({"flip seal length", flip(payloadEnd + 12)});
        d.push_back({"bytes appended behind the seal", [](const Made& m) {
                         Bytes_t b = m.bytes;
                         b.insert(b.end(), 100, 'x');
                         return b;
                     }});
    }
    // Cuts: at many points from the marker to the end.
    std::vector<int64_t> cuts = {block + 1, block + 9, archiveStart, archiveStart + 10};
    for (const auto& p : made.places) {
        cuts.push_back(p.header + 3);
        cuts.push_back(p.data + p.size / 2);
    }
    for (int i = 1; i < 8; ++i) cuts.push_back(payloadStart + made.payloadLength * i / 8);
    cuts.push_back(payloadEnd - 1);
    if (sealed) {
        cuts.push_back(payloadEnd + 5);
        cuts.push_back(fileEnd - 1);
    }
    for (int64_t c : cuts) d.push_back({"cut at +" + std::to_string(c - block), cut(c)});
    return d;
}

// The sweep: every damage on a sealed setup and on its unsealed twin.
TEST_F(SetupFaults, DamagedSetupsAreRefusedOrRunOnlyIntactEngines) {
    ScratchDir dir;
    const auto members = StandardMembers();
    const Bytes_t payload = RandomBytes(50000, 21);
    const Made sealed = MakeSetup(dir, members, payload, true, "sealed");
    const Made unsealed = MakeSetup(dir, members, payload, false, "unsealed");
    ASSERT_EQ(sealed.bytes.size(), unsealed.bytes.size() + 16);

    std::map<std::string, std::map<std::string, int>> tally;  // variant → outcome → count
    std::ostringstream rows;
    const auto unsealedDamages = Damages(unsealed, false);
    std::map<std::string, Outcome> unsealedOutcome;
    for (const auto& d : unsealedDamages) {
        Outcome o = RunDamaged(unsealed, d.apply(unsealed), "unsealed, " + d.what);
        unsealedOutcome[d.what] = o;
        // Counted only: without a seal nothing covers the payload, a stored
        // member's checksum is not tested, and a byte sum misses swaps.
        tally["unsealed"][OutcomeName(o)]++;
    }
    for (const auto& d : Damages(sealed, true)) {
        Outcome o = RunDamaged(sealed, d.apply(sealed), "sealed, " + d.what);
        if (o == Outcome::RefusedByBlock) {
            auto twin = unsealedOutcome.find(d.what);
            if (twin == unsealedOutcome.end() || twin->second != Outcome::RefusedByBlock) o = Outcome::RefusedBySeal;
        }
        tally["sealed"][OutcomeName(o)]++;
        rows << "| " << d.what << " | " << OutcomeName(o) << " | "
             << (unsealedOutcome.count(d.what) ? OutcomeName(unsealedOutcome[d.what]) : "-") << " |\n";
        // From the marker on, a sealed setup is never run damaged; only bytes
        // behind the seal leave it good and the run intact.
        EXPECT_TRUE(o == Outcome::RefusedBySeal || o == Outcome::RefusedByBlock ||
                    (o == Outcome::RanClean && d.what.find("appended") != std::string::npos))
            << "sealed, " << d.what << ": " << OutcomeName(o);
    }

    if (const char* report = std::getenv("SETUP32_FAULT_REPORT")) {
        std::ofstream out(report, std::ios::app);
        out << "### Damaged setups\n\n| Variant | Outcome | Count |\n|---|---|---|\n";
        for (const auto& [variant, outcomes] : tally)
            for (const auto& [name, n] : outcomes) out << "| " << variant << " | " << name << " | " << n << " |\n";
        out << "\n| Damage | Sealed setup | Unsealed twin |\n|---|---|---|\n" << rows.str() << "\n";
    }
}

// A seal that is good runs as before; quarry info tells the three states.
TEST_F(SetupFaults, QuarryInfoReportsTheSeal) {
    ScratchDir dir;
    const Made sealed = MakeSetup(dir, StandardMembers(), RandomBytes(3000, 4), true, "s");
    const Made unsealed = MakeSetup(dir, StandardMembers(), RandomBytes(3000, 4), false, "u");
    std::string quarry = ShellQuote(BinPath("quarry"));
    auto good = RunCommand(quarry + " info " + ShellQuote(sealed.path));
    EXPECT_EQ(good.exitCode, 0) << good.err;
    const uLong crc = crc32(0, sealed.bytes.data() + sealed.markerOffset,
                            static_cast<uInt>(unsealed.bytes.size() - unsealed.markerOffset));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", crc);
    EXPECT_NE(good.out.find(std::string("Seal:           good (CRC-32 ") + hex + ")"), std::string::npos) << good.out;
    auto absent = RunCommand(quarry + " info " + ShellQuote(unsealed.path));
    EXPECT_EQ(absent.exitCode, 0);
    EXPECT_NE(absent.out.find("Seal:           absent"), std::string::npos) << absent.out;

    Bytes_t damaged = sealed.bytes;
    damaged[static_cast<size_t>(sealed.markerOffset + 13 + sealed.archiveLength + 10)] ^= 1;  // in the payload
    WriteFileBytes(dir / "bad.setup", damaged);
    auto bad = RunCommand(quarry + " info " + ShellQuote(dir / "bad.setup"));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find(std::string("Seal:           bad (stored CRC-32 ") + hex + ", computed "),
              std::string::npos)
        << bad.out;
    damaged = sealed.bytes;
    damaged[damaged.size() - 1] ^= 1;  // the trailer's length
    WriteFileBytes(dir / "trailer.setup", damaged);
    auto trailer = RunCommand(quarry + " info " + ShellQuote(dir / "trailer.setup"));
    EXPECT_EQ(trailer.exitCode, 1);
    EXPECT_NE(trailer.out.find("Seal:           bad (the trailer is damaged"), std::string::npos) << trailer.out;
}

// --- the machine and the engine -------------------------------------------------

struct HostCase {
    const char* name;
    std::vector<Member> members;     // replaces the standard ones when not empty
    std::string engineExtra;         // shell lines the engine runs before it exits
    int engineExit = 0;
    std::function<void(SetupSandbox&)> prepare;
    int64_t fileSizeLimit = -1;
    int expectExit = 0;
    bool expectEngine = true;
};

TEST_F(SetupFaults, HostAndEngineFailuresEndCleanly) {
    auto without = [](const std::string& name) {
        auto ms = StandardMembers();
        std::erase_if(ms, [&](const Member& m) { return m.name == name; });
        return ms;
    };
    const bool root = ::geteuid() == 0;
    std::vector<HostCase> cases = {
        {"engine killed by a signal", {}, "kill -KILL $$", 0, nullptr, -1, 0, true},
        {"engine exits non-zero", {}, "", 3, nullptr, -1, 0, true},
        {"engine member missing", without("inst32.exe"), "", 0, nullptr, -1, 0, false},
        {"script member missing", without("install.ini"), "", 0, nullptr, -1, 0, true},
        {"language member missing", without("English.lng"), "", 0, nullptr, -1, 0, true},
        {"engine leaves files in its work directory", {}, "echo x > \"$(dirname \"$0\")/left.tmp\"", 0, nullptr, -1,
         0, true},
        // A full disk: writes beyond the limit fail as on a full file system.
        // (The limit holds for each file: the read-me is about 24 KB, the
        // archive with everything packed a few.)
        {"disk full while staging", {}, "", 0, nullptr, 500, 2, false},
        {"disk full during extraction", {}, "", 0, nullptr, 12000, 0, true},
    };
    if (!root) {
        // Root writes through permissions; the case would prove nothing.
        cases.push_back({"TMPDIR not writable", {}, "", 0,
                         [](SetupSandbox& sb) { ::chmod(sb.TmpDir().c_str(), 0500); }, -1, 2, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto members = c.members.empty() ? StandardMembers() : c.members;
        for (auto& m : members)
            if (m.name == "inst32.exe") m.content = Bytes(RecordingEngine(c.engineExtra, c.engineExit));
        const Made made = MakeSetup(dir, members, RandomBytes(100, 3), true, "s");
        SetupSandbox sb;
        if (c.prepare) c.prepare(sb);
        RunLimits limits;
        limits.fileSize = c.fileSizeLimit;
        SetupOutcome r = RunSetup(sb, made.path, {}, limits);
        ::chmod(sb.TmpDir().c_str(), 0700);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exitCode, c.expectExit) << r.err;
        if (c.expectEngine) {
            EXPECT_TRUE(sb.HasRecord("argv1"));
        } else if (c.fileSizeLimit < 0) {
            EXPECT_FALSE(sb.HasRecord("argv1"));
        }
        EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{}) << "files left in TMPDIR";
    }
}

// Lengths that lie and names that try to leave the work directory.
TEST_F(SetupFaults, LyingLengthsAndHostileNames) {
    // A huge PayloadLength, sealed or not: the block is not whole.
    {
        ScratchDir dir;
        const Made made = MakeSetup(dir, StandardMembers(), RandomBytes(100, 3), true, "s");
        for (uint8_t high : {0x7F, 0xFF}) {
            Bytes_t b = made.bytes;
            b[static_cast<size_t>(made.markerOffset + 12)] = high;
            SetupSandbox sb;
            WriteExecutable(sb.Path("setup.bin"), b);
            SetupOutcome r = RunSetup(sb, sb.Path("setup.bin"));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, kCorruptLine);
            EXPECT_FALSE(sb.HasRecord("argv1"));
            EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{});
        }
    }
    // Members whose names climb out of the work directory or are absolute:
    // none is ever asked for, so nothing lands outside it.
    {
        SetupSandbox sb;
        auto archive = BuildArchive({StoredMember("<Temp>\\install.ini", Bytes("[Languages]\r\n..\\..\\evil=x\r\n/abs=y\r\n")),
                                     StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine())),
                                     StoredMember("<Temp>\\..\\..\\evil.lng", Bytes("evil")),
                                     StoredMember("/abs.lng", Bytes("evil")),
                                     StoredMember("<Temp>\\/abs.lng", Bytes("evil"))});
        std::vector<uint8_t> bytes = ReadFileBytes(Setup32Path());
        auto block = SetupBlock(archive, RandomBytes(100, 1));
        bytes.insert(bytes.end(), block.begin(), block.end());
        WriteExecutable(sb.Path("setup.bin"), bytes);
        // A user's file where the climbing name points: neither overwritten
        // nor deleted by the clean-up.
        WriteFileBytes(sb.Path("evil.lng"), Bytes("the user's own file"));
        SetupOutcome r = RunSetup(sb, sb.Path("setup.bin"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(fs::exists(sb.Path("evil.lng")));
        EXPECT_EQ(ReadFileText(sb.Path("evil.lng")), "the user's own file");
        fs::remove(sb.Path("evil.lng"));
        EXPECT_FALSE(fs::exists("/abs.lng"));
        for (const auto& e : fs::recursive_directory_iterator(sb.Root()))
            EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
        EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{});
    }
}

}  // namespace
