// Runs a command of quarry's with its standard output on the null device:
// what it prints is of no interest to a fuzz target and would flood the
// run; standard error, where libFuzzer reports, stays.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

template <typename Body>
auto WithStdoutDiscarded(const Body& body) {
    static const int shown = ::dup(STDOUT_FILENO);
    static const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (shown < 0 || null < 0) std::abort();
    std::fflush(stdout);
    if (::dup2(null, STDOUT_FILENO) < 0) std::abort();
    // Put back on every way out: an escaped exception is the caller's finding.
    struct TRestore {
        ~TRestore() {
            std::fflush(stdout);
            if (::dup2(shown, STDOUT_FILENO) < 0) std::abort();
        }
    } restore;
    return body();
}
