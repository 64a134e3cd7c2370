#include "app/form1_resource.h"

namespace setup {

platform::TFormResource Form1Resource() {
    platform::TFormResource r;
    r.Caption = "Setup";
    r.ClientWidth = 312;
    r.ClientHeight = 81;
    r.FontName = "MS Sans Serif";
    r.FontHeight = -11;
    r.Label = {8, 6, 304, 41};
    r.LabelCaption =
        "Please wait while Veltrane prepares the Veltrane Installation Wizard to guide you "
        "through the rest of the installation process.";
    r.ProgressBar = {9, 51, 294, 22};
    r.ProgressMin = 0;
    r.ProgressMax = 100;
    r.ProgressPosition = 0;
    return r;
}

}  // namespace setup
