// The fault sweep of the Windows setup, run from Linux under Wine: the same
// damaged setups as the Linux sweep (cut short, bytes flipped from the
// marker on, sealed and unsealed), plus engines that fail, crash, leave
// files or are missing, members missing, a TEMP that does not exist, a huge
// PayloadLength and hostile member names. All cases run in one Wine session
// through wine_driver --sweep; each is then judged here: the right box and
// exit status, no hang, no engine run from a damaged sealed setup, and
// nothing left in the temporary directory.
//
//   wine_fault_sweep --bin WINBIN --quarry QUARRY --runner run-under-wine.sh
//                    --prefix WINEPREFIX --work DIR
//
// With SETUP32_FAULT_REPORT set to a path, the tally is appended there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/setup_messages.h"
#include "tests/support/setup_damage.h"
#include "tests/support/setup_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Options {
    std::string bin, quarry, runner, prefix, work;
} options;

const std::string kCorruptBox = std::string(setup::kCorruptFileCaption) + "|" + setup::kCorruptFileText;
const std::string kErrorCaption = std::string(setup::kApplicationTitle) + "|";
// STATUS_ACCESS_VIOLATION, the exit code of a process that died of one.
constexpr uint32_t kAccessViolation = 0xC0000005u;

std::string WinPath(const std::string& path) {
    std::string w = "Z:" + path;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string ReadIfThere(const std::string& path) { return fs::exists(path) ? ReadFileText(path) : ""; }

// Whether one of the boxes (a line each) starts with captionAndBar.
bool HasBoxCaptioned(const std::string& boxes, const std::string& captionAndBar) {
    std::istringstream in(boxes);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(captionAndBar, 0) == 0) return true;
    return false;
}

// Box lines as one table cell: the bars between caption and texts escaped.
std::string Cell(const std::string& boxes) {
    std::string cell;
    for (char c : boxes) {
        if (c == '|') cell += "\\|";
        else if (c == '\n') cell += "<br>";
        else cell += c;
    }
    return cell;
}

std::string IniValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = Trimmed(line);
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// One run of the sweep and what it left in its record directory.
struct Case {
    std::string name;
    std::string dir;                 // its record directory (host path)
    SetupBytes bytes;                // the setup it runs
    std::vector<std::string> env;    // NAME=VALUE
    std::function<void(const Case&)> judge;

    std::string Status() const { return Trimmed(ReadIfThere(dir + "/status.txt")); }
    std::string Boxes() const { return Trimmed(ReadIfThere(dir + "/boxes.txt")); }
    std::string Left() const { return Trimmed(ReadIfThere(dir + "/left.txt")); }
    bool EngineRan() const { return fs::exists(dir + "/engine/args.txt"); }
    EngineSaw Saw() const {
        EngineSaw saw;
        if (fs::is_directory(dir + "/engine/work"))
            for (const auto& e : fs::directory_iterator(dir + "/engine/work"))
                saw.workFiles[e.path().filename().string()] = ReadFileBytes(e.path().string());
        const std::string handoff = ReadIfThere(dir + "/engine/handoff.ini");
        saw.start = std::atoll(IniValue(handoff, "Start").c_str());
        saw.size = std::atoll(IniValue(handoff, "Size").c_str());
        return saw;
    }
};

std::vector<SetupMember> StandardMembers(const std::string& restart = "0") {
    std::string readMe;
    for (int i = 0; i < 1000; ++i) readMe += "Line " + std::to_string(i * 7919 % 100) + " of the read-me.\r\n";
    return {{"install.ini", Bytes("[General Settings]\r\nRestart Windows=" + restart +
                                  "\r\n\r\n[Languages]\r\nEnglish=English\r\n")},
            {"inst32.exe", ReadFileBytes(options.bin + "/standin_engine.exe")},
            {"readme.txt", Bytes(readMe)},
            {"English.lng", Bytes("Hello=Hello\r\nBye=Good-bye\r\n")}};
}

class WineFaults : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto* o : {&options.bin, &options.quarry, &options.runner, &options.prefix, &options.work})
            if (o->empty()) GTEST_SKIP() << "usage: wine_fault_sweep --bin --quarry --runner --prefix --work";
        if (!fs::exists(options.quarry)) GTEST_SKIP() << "no quarry for this machine at " << options.quarry;
        fs::remove_all(options.work);
        fs::create_directories(options.work);
    }

    Case& Add(const std::string& name, SetupBytes bytes, std::function<void(const Case&)> judge,
              std::vector<std::string> env = {}) {
        Case c;
        c.name = name;
        c.dir = options.work + "/case" + std::to_string(cases_.size());
        c.bytes = std::move(bytes);
        c.env = std::move(env);
        c.judge = std::move(judge);
        fs::create_directories(c.dir + "/engine");
        WriteFileBytes(c.dir + "/setup.exe", c.bytes);
        cases_.push_back(std::move(c));
        return cases_.back();
    }

    // Runs every case in one Wine session.
    void RunAll() {
        std::ofstream list(options.work + "/list.txt", std::ios::binary);
        for (const auto& c : cases_) {
            list << WinPath(c.dir) << '\t' << WinPath(c.dir + "/setup.exe");
            for (const auto& e : c.env) list << '\t' << e;
            list << "\r\n";
        }
        list.close();
        const int limit = 120 + 70 * static_cast<int>(cases_.size());
        auto r = RunCommand(ShellQuote(options.runner) + " --prefix " + ShellQuote(options.prefix) + " --timeout " +
                            std::to_string(limit) + " " + ShellQuote(options.bin + "/wine_driver.exe") +
                            " --sweep " + ShellQuote(WinPath(options.work + "/list.txt")));
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    std::vector<Case> cases_;
};

// The checks every run must pass.
void CommonChecks(const Case& c) {
    EXPECT_NE(c.Status(), "") << c.name << ": not run";
    EXPECT_NE(c.Status(), "timeout") << c.name << ": hung";
    EXPECT_EQ(c.Left(), "") << c.name << ": left behind";
}

void ExpectRefused(const Case& c) {
    EXPECT_EQ(c.Status(), "1") << c.name;
    EXPECT_EQ(c.Boxes(), kCorruptBox) << c.name;
    EXPECT_FALSE(c.EngineRan()) << c.name;
}

TEST_F(WineFaults, TheWindowsSetupUnderWine) {
    const std::string stub = options.bin + "/setup32.exe";
    const auto members = StandardMembers();
    const SetupBytes payload = RandomBytes(50000, 21);
    const auto sealed = MakeDamageableSetup(options.quarry, stub, options.work, members, payload, true, "sealed");
    const auto unsealed = MakeDamageableSetup(options.quarry, stub, options.work, members, payload, false, "unsealed");
    ASSERT_EQ(sealed.bytes.size(), unsealed.bytes.size() + 16);

    // --- damaged setups: judged into the tally below ---
    struct Damaged {
        bool sealed;
        std::string what;
        size_t index;
    };
    std::vector<Damaged> damaged;
    for (bool seal : {false, true}) {
        const auto& made = seal ? sealed : unsealed;
        for (const auto& d : Damages(made, seal)) {
            damaged.push_back({seal, d.what, cases_.size()});
            Add((seal ? "sealed, " : "unsealed, ") + d.what, d.apply(made), nullptr);
        }
    }

    // --- the machine and the engine ---
    const std::string workDir = options.work;
    auto ranAndEnded = [](const Case& c) {
        EXPECT_EQ(c.Status(), "0") << c.name;
        EXPECT_TRUE(c.EngineRan()) << c.name;
        EXPECT_EQ(c.Boxes(), "") << c.name;
    };
    // The setup ends with the engine's exit code.
    Add("engine exits non-zero", sealed.bytes,
        [](const Case& c) {
            EXPECT_EQ(c.Status(), "3") << c.name;
            EXPECT_TRUE(c.EngineRan()) << c.name;
            EXPECT_EQ(c.Boxes(), "") << c.name;
        },
        {"STANDIN_EXIT=3"});
    Add("engine dies of an access violation", sealed.bytes,
        [](const Case& c) {
            EXPECT_EQ(c.Status(), std::to_string(kAccessViolation)) << c.name;
            EXPECT_TRUE(c.EngineRan()) << c.name;
            // The system may report the crash itself; the setup says nothing.
            EXPECT_FALSE(HasBoxCaptioned(c.Boxes(), "Error|")) << c.name << ": " << c.Boxes();
            EXPECT_FALSE(HasBoxCaptioned(c.Boxes(), kErrorCaption)) << c.name << ": " << c.Boxes();
        },
        {"STANDIN_CRASH=1"});
    Add("engine leaves a file in its work directory", sealed.bytes, ranAndEnded, {"STANDIN_LEAVE=1"});
    auto without = [&](const std::string& name) {
        auto ms = members;
        std::erase_if(ms, [&](const SetupMember& m) { return m.name == name; });
        return MakeDamageableSetup(options.quarry, stub, options.work, ms, payload, true, "without-" + name).bytes;
    };
    Add("script member missing", without("install.ini"), ranAndEnded);
    Add("language member missing", without("English.lng"), ranAndEnded);
    Add("engine member missing", without("inst32.exe"), [](const Case& c) {
        EXPECT_EQ(c.Status(), "126") << c.name;
        EXPECT_FALSE(c.EngineRan()) << c.name;
        // The shell tells the user itself, in the system's words.
        EXPECT_NE(c.Boxes(), "") << c.name;
    });
    const std::string missingTemp = WinPath(workDir + "/no-such-dir");
    Add("TEMP names a directory that does not exist", sealed.bytes,
        [](const Case& c) {
            EXPECT_EQ(c.Status(), "2") << c.name;
            EXPECT_EQ(c.Boxes().rfind(kErrorCaption, 0), 0u) << c.name << ": " << c.Boxes();
            EXPECT_FALSE(c.EngineRan()) << c.name;
        },
        {"TEMP=" + missingTemp, "TMP=" + missingTemp});
    for (uint8_t high : {0x7F, 0xFF}) {
        SetupBytes b = sealed.bytes;
        b[static_cast<size_t>(sealed.markerOffset + 12)] = high;
        Add("PayloadLength with high byte " + std::to_string(high), b, ExpectRefused);
    }
    // Names that climb out of the work directory or are absolute: none is
    // ever written, so a user's file where one points stays as it was.
    {
        auto archive = BuildArchive(
            {StoredMember("<Temp>\\install.ini", Bytes("[Languages]\r\n..\\..\\evil=x\r\nC:\\evil=y\r\n")),
             StoredMember("<Temp>\\inst32.exe", members[1].content),
             StoredMember("<Temp>\\..\\..\\evil.lng", Bytes("evil")), StoredMember("C:\\evil.lng", Bytes("evil")),
             StoredMember("<Temp>\\C:\\evil.lng", Bytes("evil"))});
        SetupBytes b = ReadFileBytes(stub);
        auto block = SetupBlock(archive, RandomBytes(100, 1));
        b.insert(b.end(), block.begin(), block.end());
        Add("members named to leave the work directory", b, ranAndEnded);
    }
    // The prefix is made on its first use; the sentinels go into it.
    const std::string warmUp = ShellQuote(options.runner) + " --prefix " + ShellQuote(options.prefix) + " " +
                               ShellQuote(options.bin + "/standin_engine.exe");
    ASSERT_EQ(RunCommand(warmUp).exitCode, 90) << "Wine does not run the stand-in engine";
    std::vector<std::string> sentinels;
    for (const auto& e : fs::directory_iterator(options.prefix + "/drive_c/users"))
        sentinels.push_back(e.path().string() + "/evil.lng");
    sentinels.push_back(options.prefix + "/drive_c/evil.lng");
    for (const auto& s : sentinels) WriteFileBytes(s, Bytes("the user's own file"));

    RunAll();

    for (const auto& c : cases_) {
        CommonChecks(c);
        if (c.judge) c.judge(c);
    }
    for (const auto& s : sentinels) {
        EXPECT_EQ(ReadIfThere(s), "the user's own file") << s;
        fs::remove(s);
    }

    // The damaged setups, as on Linux: refused with the corrupt-file box,
    // or run and judged by what the engine got.
    DamageTally tally;
    std::map<std::string, int> boxes;
    for (const auto& d : damaged) {
        const Case& c = cases_[d.index];
        const auto& made = d.sealed ? sealed : unsealed;
        Outcome o;
        if (c.Status() == "1") {
            ExpectRefused(c);
            o = Outcome::RefusedByBlock;
        } else {
            if (c.EngineRan()) {
                const EngineSaw saw = c.Saw();
                o = JudgeRun(made, c.bytes, &saw);
                // An intact engine ended 0, and the setup with it.
                if (o != Outcome::RanDamaged) {
                    EXPECT_EQ(c.Status(), "0") << c.name << ": " << c.Boxes();
                }
            } else {
                // No intact engine member: it could not be started.
                EXPECT_EQ(c.Status(), "126") << c.name << ": " << c.Boxes();
                o = JudgeRun(made, c.bytes, nullptr);
            }
            if (!c.Boxes().empty()) boxes[c.Boxes()]++;
        }
        if (!d.sealed) {
            tally.AddUnsealed(d.what, o);
        } else {
            o = tally.AddSealed(d.what, o);
            EXPECT_TRUE(DamageTally::SealedOutcomeAllowed(d.what, o)) << c.name << ": " << OutcomeName(o);
        }
    }

    if (const char* report = std::getenv("SETUP32_FAULT_REPORT")) {
        std::ofstream out(report, std::ios::app);
        out << tally.Report("### The Windows setup under Wine: damaged setups");
        if (!boxes.empty()) {
            out << "Boxes shown by unsealed runs that were not refused (the shell's, for an engine "
                   "that could not start):\n\n| Box | Runs |\n|---|---|\n";
            for (const auto& [text, n] : boxes) out << "| " << Cell(text) << " | " << n << " |\n";
            out << "\n";
        }
        int left = 0;
        for (const auto& c : cases_) left += c.Left().empty() ? 0 : 1;
        out << "### The Windows setup under Wine: the machine and the engine\n\n| Case | Exit status | Boxes |\n"
               "|---|---|---|\n";
        for (size_t i = damaged.size(); i < cases_.size(); ++i)
            out << "| " << cases_[i].name << " | " << cases_[i].Status() << " | "
                << (cases_[i].Boxes().empty() ? "-" : Cell(cases_[i].Boxes())) << " |\n";
        out << "\nRuns under Wine: " << cases_.size() << "; runs that left files in the temporary directory: " << left
            << ".\n\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        std::string* target = flag == "--bin"      ? &options.bin
                              : flag == "--quarry" ? &options.quarry
                              : flag == "--runner" ? &options.runner
                              : flag == "--prefix" ? &options.prefix
                              : flag == "--work"   ? &options.work
                                                   : nullptr;
        if (target == nullptr) {
            std::fprintf(stderr, "wine_fault_sweep: unknown argument %s\n", argv[i]);
            return 2;
        }
        *target = fs::absolute(argv[i + 1]).string();
    }
    // Where this kernel cannot run the build's programs (an i686 build
    // without 32-bit support), the runner says why: a skip, not a pass.
    if (!options.runner.empty() && !options.bin.empty()) {
        const auto check = RunCommand(ShellQuote(options.runner) + " --check " + ShellQuote(options.bin + "/setup32.exe"));
        if (check.exitCode == 77) {
            std::fputs(check.out.c_str(), stdout);
            return 77;
        }
    }
    return RUN_ALL_TESTS();
}
