// Exception classes of the class-library layer. Every failure in the core is
// reported by throwing one of these (or a class derived from Exception).
#pragma once

#include <exception>
#include <string>

// What the operating system said about a failure, filled in by the platform
// layer: the system's own error code (errno on POSIX, the last-error value on
// Win32) and its text for it. Code 0: the system gave no reason.
struct TSystemError {
    int Code = 0;
    std::string Reason;
};

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// Stream and file errors, with the library's own message texts; the system's
// reason travels beside the message, not in it.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName, TSystemError error = {})
        : EStreamError("Cannot open file " + fileName), Error(std::move(error)) {}
    TSystemError Error;
};
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName, TSystemError error = {})
        : EStreamError("Cannot create file " + fileName), Error(std::move(error)) {}
    TSystemError Error;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
public:
    explicit EWriteError(TSystemError error = {})
        : EStreamError("Stream write error"), Error(std::move(error)) {}
    TSystemError Error;
};

// An operating-system I/O failure; carries the system's error code and
// reason. The bootstrapper's own failures of a file derive from it.
class EInOutError : public Exception {
public:
    EInOutError(const TSystemError& error, const std::string& message)
        : Exception(message), Error(error) {}
    TSystemError Error;
};
// A failure on a file named by a native path (platform/native_file.h); the
// message names the file and gives the system's reason.
class ENativeFileError : public Exception {
public:
    ENativeFileError(const std::string& message, TSystemError error)
        : Exception(message), Error(std::move(error)) {}
    TSystemError Error;
};

// The system's reason e carries, of every class here that keeps one (and
// those derived from them); nullptr for the others.
inline const TSystemError* SystemReason(const std::exception& e) noexcept {
    if (const auto* x = dynamic_cast<const EFOpenError*>(&e)) return &x->Error;
    if (const auto* x = dynamic_cast<const EFCreateError*>(&e)) return &x->Error;
    if (const auto* x = dynamic_cast<const EWriteError*>(&e)) return &x->Error;
    if (const auto* x = dynamic_cast<const EInOutError*>(&e)) return &x->Error;
    if (const auto* x = dynamic_cast<const ENativeFileError*>(&e)) return &x->Error;
    return nullptr;
}
