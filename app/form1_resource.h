// Form1's resource: caption "Setup", 312 x 81, the wait label and the bar.
// Apart from the form's code, so that the stock engine's window takes the
// same layout without the bootstrapper.
#pragma once

#include "platform/app_window.h"

namespace setup {

platform::TFormResource Form1Resource();

}  // namespace setup
