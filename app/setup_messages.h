// What the bootstrapper tells its user in words of its own: the title of its
// error boxes and the box for a setup whose block is damaged or missing.
// Everything else it shows names a file and the system's reason.
#pragma once

namespace setup {

// The application's title: the taskbar entry and the default error box.
alignas(1) constexpr char kApplicationTitle[] = "Veltrane Setup Utility";
// The message box shown when no whole block is found.
alignas(1) constexpr char kCorruptFileText[] = "Error reading data. Possible corrupt file.";
alignas(1) constexpr char kCorruptFileCaption[] = "Error";

}  // namespace setup
