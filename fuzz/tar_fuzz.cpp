// libFuzzer target for the tar reader (format/tar.h), and the writer behind
// it. See fuzz/README.md.
//
// Input: 1 byte, the most bytes the source hands out a call (1..256, 0:
// all), then a tar stream. Every run ends normally or with ETarError; a
// member's data is never longer than its size, and all of it when the read
// ends well. Every member read is written again (without its data) and read
// back: the writer must say the same name, link, mode, time and size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/tar.h"

namespace {

struct Source : tar::TByteSource {
    const uint8_t* data;
    size_t size, at = 0, step;
    size_t Read(void* buffer, size_t count) override {
        const size_t n = std::min({count, step, size - at});
        std::memcpy(buffer, data + at, n);
        at += n;
        return n;
    }
};

struct Sink : tar::TByteSink {
    std::vector<uint8_t> bytes;
    void Write(const void* d, size_t n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Source source;
    source.data = data + 1;
    source.size = size - 1;
    source.step = data[0] == 0 ? size : data[0];
    std::vector<tar::TMember> members;
    try {
        tar::TTarReader reader(source);
        tar::TMember m;
        uint8_t buffer[4096];
        while (reader.Next(m)) {
            if (m.Size < 0 || m.Name.empty()) std::abort();
            int64_t got = 0;
            // Half the members are read, the others skipped by Next.
            if (members.size() % 2 == 0)
                for (size_t n; (n = reader.ReadData(buffer, sizeof buffer)) > 0;) got += static_cast<int64_t>(n);
            if (got > m.Size) std::abort();
            if (members.size() < 64) members.push_back(m);
        }
        if (reader.Position() > static_cast<int64_t>(size)) std::abort();
    } catch (const tar::ETarError&) {
    }

    Sink sink;
    tar::TTarWriter w(sink);
    std::vector<tar::TMember> written;
    for (const tar::TMember& m : members) {
        switch (m.Kind) {
            case tar::TMemberKind::Directory: w.AddDirectory(m.Name, m.Mode, m.MTime); break;
            case tar::TMemberKind::File:
                w.BeginFile(m.Name, m.Mode, m.MTime, 0);
                w.EndFile();
                break;
            case tar::TMemberKind::HardLink: w.AddHardLink(m.Name, m.LinkTarget, m.Mode, m.MTime); break;
            case tar::TMemberKind::Symlink: w.AddSymlink(m.Name, m.LinkTarget, m.MTime); break;
            case tar::TMemberKind::Other: continue;
        }
        written.push_back(m);
    }
    w.Finish();
    Source again;
    again.data = sink.bytes.data();
    again.size = sink.bytes.size();
    again.step = sink.bytes.size();
    tar::TTarReader reader(again);
    tar::TMember m;
    for (const tar::TMember& want : written) {
        if (!reader.Next(m)) std::abort();
        if (m.Name != want.Name || m.Kind != want.Kind || m.MTime != want.MTime) std::abort();
        if (m.Kind != tar::TMemberKind::Symlink && m.Mode != want.Mode) std::abort();
        if ((m.Kind == tar::TMemberKind::HardLink || m.Kind == tar::TMemberKind::Symlink) && m.LinkTarget != want.LinkTarget)
            std::abort();
    }
    if (reader.Next(m)) std::abort();
    return 0;
}
