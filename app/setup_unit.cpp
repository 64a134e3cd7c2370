#include "app/setup_unit.h"

#include <memory>

#include "bootstrap/genfile.h"
#include "bootstrap/launch.h"
#include "format/myini.h"
#include "bootstrap/staging.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/setup_members.h"
#include "format/setup_script.h"
#include "platform/filesys.h"
#include "platform/stream.h"
#include "platform/string_list.h"

namespace setup {

namespace {
// What is made beneath the temporary directory and handed to the engine:
// the private directory's and the staging file's names, with room to spare.
constexpr size_t kWorkPathRoom = 48;
}  // namespace

namespace {

// The directory part of path: everything up to its last backslash.
std::string ExtractFilePath(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// path with its extension (after the last '.' of the file name) replaced.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('\\');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

// Every file of a run. A name is set here the moment it is fixed, and on
// every way out (normal end or an error) everything named is deleted, in
// the order: script, engine, kept read-me, hand-off file, language files,
// staging file, and then the run's private directory with whatever the
// engine left in it. Deletion failures are ignored.
struct TRunFiles {
    explicit TRunFiles(platform::TTempFiles& temp) : temp(temp) {}
    TRunFiles(const TRunFiles&) = delete;
    TRunFiles& operator=(const TRunFiles&) = delete;
    ~TRunFiles() {
        for (const std::string* f : {&script, &engine, &readMe, &handOff})
            if (!f->empty()) platform::DeleteFile(*f);
        for (int i = 0; i < languages.Count(); ++i) platform::DeleteFile(workDir + languages[i] + setup_members::kLanguageExtension);
        languages.Clear();
        if (!staging.empty()) platform::DeleteFile(staging);
        if (!privateDir.empty()) temp.RemoveDirectoryTree(privateDir);
    }

    platform::TTempFiles& temp;
    std::string privateDir;
    std::string staging;
    std::string workDir;
    std::string script, engine, readMe, handOff;
    TStringList languages;
};

}  // namespace

TForm1::TForm1(platform::THost& host) : host_(host) {
    window_ = host_.App.CreateForm(Form1Resource(), *this);
    FormCreate();
}

void TForm1::FormCreate() { window_->PostMessage(WM_STARTSETUP, 0, 0); }

void TForm1::ShowProgress(int32_t& percentageDone) {
    // A changed bar gets a turn of the message loop: it is drawn, and a
    // request to stop is met at the next report rather than after the
    // expansion.
    const bool changed = percentageDone != window_->ProgressPosition();
    window_->SetProgressPosition(percentageDone);
    if (changed) host_.App.ProcessMessages();
}

void TForm1::HandleMessage(uint32_t message, uintptr_t, intptr_t) noexcept {
    if (message != WM_STARTSETUP) return;
    try {
        WMStartSetup();
        return;
    } catch (const std::exception& e) {
        host_.App.HandleException(e);
    } catch (...) {
        host_.App.HandleException(Exception("Unknown error"));
    }
    // The window has no close button: end the program here.
    try {
        window_->Close();
    } catch (...) {
        host_.App.Terminate();
    }
}

TForm1::TOutcome TForm1::RunSequence() {
    TOutcome outcome;
    // 1. The executable and the work buffer.
    const std::string exePath = host_.App.ExeName();
    bootstrap::CheckHandOffPath("The setup's path", exePath);
    // Shared: the engine reads its payload from this file while it is held.
    TFileStream exe(exePath, TFileMode::fmOpenReadShared);
    auto buffer = std::make_unique<uint8_t[]>(payload_layout::kWorkBufferSize);

    // 2. The block; one that is missing, cut short, claims negative lengths
    // or fails its seal ends the run before anything is made.
    const setup_format::TPayloadInfo info = setup_format::FindPayload(exe, buffer.get());
    if (!setup_format::PayloadIsWhole(info, exe.Size())) return outcome;
    // A sealed setup is checked whole before anything is made: a damaged
    // download never starts a damaged engine or hands on a damaged payload.
    if (!bootstrap::SealHolds(exe, info, buffer.get(), *window_, host_.App)) return outcome;
    exe.SetPosition(int64_t{info.MarkerOffset} + payload_layout::kBlockHeaderSize);
    outcome.found = true;

    // The engine is handed paths as 8-bit text: the setup's own and those
    // beneath the temporary directory must have a form it can read, else
    // the setup refuses here, before anything is made.
    const std::string tempDirectory = host_.Temp.TempDirectory();
    bootstrap::CheckHandOffPath("The temporary directory", tempDirectory);
    const std::string source = platform::HandOffPath(exePath);
    const std::string tempDir = platform::HandOffPath(tempDirectory, kWorkPathRoom);

    // 3. Staging, in a private directory of this run.
    TRunFiles files(host_.Temp);
    files.privateDir = host_.Temp.MakePrivateDirectory(tempDir);
    try {
        bootstrap::StageArchive(exe, info, buffer.get(), *window_, host_.App, host_.Temp, files.privateDir,
                                files.staging);
    } catch (const EWriteError& e) {
        throw bootstrap::EFileWriteFailed(files.staging, e.Error);
    }

    // 4. The paths, all beside the staging file.
    files.workDir = bootstrap::AddBackslash(ExtractFilePath(files.staging));
    files.script = files.workDir + setup_members::kScript;
    files.engine = files.workDir + setup_members::kEngine;
    files.readMe = files.workDir + setup_members::kReadMe;
    files.handOff = ChangeFileExt(files.staging, ".ini");
    const std::string readMePath = files.readMe;

    // 5. Script, engine and read-me; a member that is damaged is simply
    // absent, one that cannot be written (a full disk) stops the run. The
    // staged archive is listed once for all the members of the run, and
    // let go before the engine runs (which may open it).
    const TShowProgressEvent progress = [this](int32_t& p) { ShowProgress(p); };
    auto staged = std::make_unique<bootstrap::TStagedArchive>(files.staging);
    staged->Extract(setup_members::kScriptMember.data(), files.script, progress);
    staged->Extract(setup_members::kEngineMember.data(), files.engine, progress);
    staged->Extract(setup_members::kReadMeMember.data(), files.readMe, progress);

    // 6. The hand-off file.
    bootstrap::WriteHandOffFile(host_.Profile, files.handOff, info, source, readMePath, files.staging);
    // The setup's own arguments, for the engine to pass on.
    bootstrap::WriteHandOffArguments(host_.Profile, files.handOff, host_.App.Arguments());

    // 7-9. One language file per key of the script's Languages section.
    // The member is asked for by the key as written (the archive's names are
    // the script's 8-bit text); the file is named by the key in the core's
    // form, so that a key with letters beyond ASCII names the same file.
    TStringList memberKeys;
    {
        setup_format::TMyIniFile script(files.script);
        TStringList keys;
        script.ReadSection(setup_script::kLanguagesSection, keys);
        // A key that names a path would put its language file, and the
        // clean-up's deletion, outside the work directory; one whose file
        // name the system keeps for a device (NUL.lng, con .lng) would
        // write to the device. Either is passed over.
        for (int i = 0; i < keys.Count(); ++i) {
            const std::string name = platform::FileNameFromScriptText(keys[i]);
            if (!setup_format::IsPlainFileName(name) ||
                platform::IsReservedName(name + setup_members::kLanguageExtension))
                continue;
            memberKeys.Add(keys[i]);
            files.languages.Add(name);
        }
    }
    for (int i = 0; i < files.languages.Count(); ++i)
        staged->Extract(setup_members::kPrefix + memberKeys[i] + setup_members::kLanguageExtension,
                        files.workDir + files.languages[i] + setup_members::kLanguageExtension, progress);
    staged.reset();

    // 10. No read-me now: none is deleted at the end.
    if (!platform::FileExists(files.readMe)) files.readMe.clear();

    // 11-12. Hide the window, run the engine, wait for it.
    const std::string enginePath = files.engine;
    const std::string engineParameters = platform::NativePath(files.handOff);
    window_->Hide();
    const bootstrap::TEngineRun run =
        bootstrap::RunAndWait(host_.Processes, host_.App, enginePath, engineParameters, platform::kSwShowNormal);
    outcome.engineStarted = run.Started;
    outcome.exitCode = run.Started ? run.ExitCode : bootstrap::kEngineNotStarted;

    // 13. The restart flag, as the engine left the script.
    {
        setup_format::TMyIniFile script(files.script);
        outcome.restartValue = script.ReadInteger(setup_script::kGeneralSection, setup_script::kRestartKey, 0);
    }
    return outcome;  // 14. files, buffer and executable are released here
}

void TForm1::WMStartSetup() {
    const TOutcome outcome = RunSequence();
    // An engine that never started installed nothing: the session stays.
    if (outcome.found && outcome.engineStarted) bootstrap::EndSessionFor(host_.Session, outcome.restartValue);
    if (outcome.found) host_.App.SetExitCode(outcome.exitCode);
    if (!outcome.found) {
        host_.App.MessageBox(window_.get(), kCorruptFileText, kCorruptFileCaption,
                             platform::kMbOk | platform::kMbIconError);
        host_.App.Terminate();
    }
    window_->Close();
}

}  // namespace setup
