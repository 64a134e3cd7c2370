// The setup32 note of this program. SETUP32_STUB_SYSTEM is set by the build
// for this file alone: "linux", "win32" or "win64".
#include "app/stub_note.h"

#include "format/stub_note_layout.h"
#include "setup32_version.h"

namespace setup {

namespace {
const char kStubNote[] = SETUP32_STUB_NOTE_PREFIX SETUP32_VERSION_STRING " " SETUP32_STUB_SYSTEM;
}

void KeepStubNote() {
    // A volatile store the compiler must make: it takes the note's address,
    // so the linker keeps the note.
    const char* volatile note = kStubNote;
    (void)note;
}

}  // namespace setup
