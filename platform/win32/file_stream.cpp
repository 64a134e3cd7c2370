// TFileStream on Win32 file handles (CreateFileW; the core's UTF-8 paths).
//
// Sharing: fmOpenReadShared lets every other process read and write the
// file meanwhile (the setup's own executable, which the engine reads while
// the setup holds it); every other mode shares nothing (archives read,
// target files created).
#include "platform/win32/system.h"

#include "platform/filesys.h"
#include "platform/stream.h"
#include "platform/whole_transfer.h"
#include "platform/win32/text.h"

namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// handle_ starts out as INVALID_HANDLE_VALUE and takes the real handle only after a successful
// open. When the constructor throws, the destructor does not run, and there is no handle to close.
TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : fileName_(fileName), handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    const std::string native = platform::NativePath(fileName);
    // These defaults are fmOpenRead as it stands: read access, no sharing, and the file must
    // exist. The other cases change only what differs.
    DWORD access = GENERIC_READ;
    DWORD share = 0;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case TFileMode::fmOpenRead:
            break;
        case TFileMode::fmOpenReadShared:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        case TFileMode::fmOpenReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        case TFileMode::fmCreate:
        default:
            access = GENERIC_READ | GENERIC_WRITE;
            // CREATE_ALWAYS empties a file that is already there.
            disposition = CREATE_ALWAYS;
            break;
    }
    HANDLE h = CreateFileW(platform::win32::WidePath(native).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken before the exception is built, because other system calls on the way could replace
        // the thread's last error.
        const TSystemError error = platform::LastSystemError();
        if (mode == TFileMode::fmCreate) throw EFCreateError(fileName, error);
        throw EFOpenError(fileName, error);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

TFileStream::~TFileStream() {
    if (H(handle_) != INVALID_HANDLE_VALUE) CloseHandle(H(handle_));
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    auto* p = static_cast<char*>(buffer);
    // A failed ReadFile and the end of the file both return 0 and stop the loop, so the caller
    // sees just a short count. With count 10 and 6 bytes left, the first step moves 6, the second
    // asks for 4 at p + 6 and gets 0, and Read returns 6.
    return platform::TransferWhole(count, [&](int32_t done, int32_t left) -> int32_t {
        DWORD n = 0;
        if (!ReadFile(H(handle_), p + done, static_cast<DWORD>(left), &n, nullptr)) return 0;
        return static_cast<int32_t>(n);
    });
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    auto* p = static_cast<const char*>(buffer);
    // Cleared on entry, so after a short count writeError_ speaks of this call and not of an
    // earlier one.
    writeError_ = {};
    return platform::TransferWhole(count, [&](int32_t done, int32_t left) -> int32_t {
        DWORD n = 0;
        if (!WriteFile(H(handle_), p + done, static_cast<DWORD>(left), &n, nullptr)) {
            writeError_ = platform::LastSystemError();
            return 0;
        }
        return static_cast<int32_t>(n);
    });
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                         : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                            : FILE_END;
    LARGE_INTEGER distance, result;
    distance.QuadPart = offset;
    // The offset is signed, so a negative one moves back from the current position or the end. The
    // result is the new position from the start of the file, or -1 on failure.
    if (!SetFilePointerEx(H(handle_), distance, &result, method)) return -1;
    return result.QuadPart;
}

int64_t TFileStream::Size() {
    LARGE_INTEGER size;
    // The base class is named explicitly: a plain Size() would call this same method again without
    // end.
    if (!GetFileSizeEx(H(handle_), &size)) return TStream::Size();
    return size.QuadPart;
}

bool TFileStream::SetDosDate(int32_t dosDateTime) {
    // The archive's date is local time; the file system keeps UTC.
    FILETIME local, utc;
    // Unsigned, so that the shift brings in no sign bits. The date is the high word and the time
    // the low one: 0x5A217B6D splits into 0x5A21 and 0x7B6D.
    const auto value = static_cast<uint32_t>(dosDateTime);
    if (!DosDateTimeToFileTime(static_cast<WORD>(value >> 16), static_cast<WORD>(value & 0xFFFF), &local))
        return false;
    if (!LocalFileTimeToFileTime(&local, &utc)) return false;
    // The two null pointers leave the creation and last-access times as they are. The handle needs
    // write access, so this fails on a stream opened for reading.
    return SetFileTime(H(handle_), nullptr, nullptr, &utc) != 0;
}
