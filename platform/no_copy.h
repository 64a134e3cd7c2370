// The base of a class whose objects own something a copy would close,
// remove, free or wait for twice (a file, a folder, a handle, a child
// process, a thread, a codec's buffers): they are never copied or assigned.
#pragma once

class TNoCopy {
public:
    TNoCopy(const TNoCopy&) = delete;
    TNoCopy& operator=(const TNoCopy&) = delete;

protected:
    TNoCopy() = default;
    ~TNoCopy() = default;
};
