// setup32 on Linux: the platform objects, then the program's own entry.
#include "app/posix/terminal_app.h"
#include "app/setup_main.h"
#include "app/stub_note.h"
#include "platform/posix/services.h"
#include "platform/posix/stop_signals.h"

int main(int argc, char** argv) {
    setup::KeepStubNote();
    platform::posix::InstallStopHandlers();
    setup::posix::TTerminalApplication app(argc > 0 && argv[0] != nullptr ? argv[0] : "",
                                           std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    const platform::posix::TNotice notice = [&app](const std::string& line) { app.Notice(line); };
    platform::posix::TPosixTempFiles temp(notice);
    platform::posix::TPosixProfileWriter profile;
    platform::posix::TPosixProcessStarter processes(notice);
    platform::posix::TPosixSessionControl session;
    platform::THost host{app, temp, profile, processes, session};
    int status;
    try {
        status = setup::SetupMain(host);
    } catch (const std::exception& e) {
        app.HandleException(e);
        status = 2;
    }
    if (int stop = platform::posix::PendingStop()) platform::posix::DieBySignal(stop);
    app.ReportIfFailed(status);
    return status;
}
