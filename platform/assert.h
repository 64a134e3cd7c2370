// ASSERT(expr): an invariant that a comment states, checked in the Debug and
// sanitizer builds (SETUP32_ASSERTIONS, set by the build) and compiled out
// of the others, so that the stub and the hot loops pay nothing for it. A
// failed check names the file, the line and the expression on standard
// error and aborts: it is a fault of this program, never of its input, and
// the tests and the fuzzers see it as a crash. expr must have no side
// effects; it is not evaluated where the checks are compiled out.
#pragma once

#ifdef SETUP32_ASSERTIONS
#include <cstdio>
#include <cstdlib>

namespace platform {
[[noreturn]] inline void AssertionFailed(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
    std::abort();
}
}  // namespace platform

#define ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::platform::AssertionFailed(#expr, __FILE__, __LINE__))
#else
#define ASSERT(expr) static_cast<void>(sizeof(!(expr)))
#endif
