// The setup32 note of this program (format/stub_note_layout.h).
#pragma once

namespace setup {

// Called from the program's entry, so that the note stays in the image
// through section garbage collection and strip.
void KeepStubNote();

}  // namespace setup
