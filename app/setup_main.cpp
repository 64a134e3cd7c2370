/*
 * Queues the start message by constructing the form, then dispatches it in Run.
 */
#include "app/setup_main.h"

#include "app/setup_unit.h"

namespace setup {

int SetupMain(platform::THost& host) {
    host.App.SetTitle(kApplicationTitle);
    TForm1 form1(host);
    return host.App.Run();
}

}  // namespace setup
