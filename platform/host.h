// Everything the bootstrapper's core asks of the system, in one place.
// Each system's entry (app/<system>/main.cpp) makes its implementations and
// hands them to the core; tests hand it a recording fake.
//
// Beside these, the core uses the file services of platform/filesys.h and
// platform/stream.h (TFileStream, DeleteFile, FileExists, NativePath).
#pragma once

#include "platform/app_window.h"
#include "platform/process.h"
#include "platform/profile_writer.h"
#include "platform/session.h"
#include "platform/temp_files.h"

namespace platform {

struct THost {
    TApplication& App;
    TTempFiles& Temp;
    TProfileWriter& Profile;
    TProcessStarter& Processes;
    TSessionControl& Session;
};

}  // namespace platform
