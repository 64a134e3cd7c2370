// libFuzzer target for the archive component on an image in memory: the
// scan, a test run (expanded and checked into nowhere) and an expansion of
// every member into files of a private directory. See fuzz/README.md.
//
// Input: byte 0 chooses the run (bit 0: a progress handler that stops the
// input at its second call; bit 1: members are asked for with their own
// names, so that the component's guard against names leaving the target is
// used), the rest is the archive image.
//
// Every run must end normally or with one of the system's exceptions; the
// file run must write nothing outside its directory, and what it leaves
// there is removed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace fs = std::filesystem;

namespace {

// Unpacked sizes above this are left to the test run: their size, not
// their bytes, would be the test.
constexpr int64_t kLargestFileRun = 1 << 20;

const fs::path& WorkRoot() {
    static const fs::path root = [] {
        std::string tmpl = (fs::temp_directory_path() / "archive_fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        return fs::path(tmpl);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const std::vector<uint8_t> image(data + 1, data + size);
    int calls = 0;
    const TShowProgressEvent progress = [&](int32_t& p) {
        if ((options & 1) && ++calls == 2) p = -1;
    };

    TStringList list;
    int64_t claimed = 0;
    {
        TQuarry q;
        TMemoryStream stream(image);
        try {
            q.ScanArchive(stream, list);
        } catch (const Exception&) {
        }
        for (int i = 0; i < list.Count(); ++i) {
            auto* info = static_cast<TQuarryFileInfo*>(list.Objects(i));
            if (info == nullptr) std::abort();
            claimed += info->UnpackedSize > 0 ? info->UnpackedSize : 0;
        }
        TQuarry::FreeFileList(&list);
    }
    {
        TQuarry q;
        q.TestOnly = true;
        q.OnShowProgress = progress;
        TMemoryStream stream(image);
        try {
            q.ExpandArchive(stream, nullptr);
        } catch (const Exception&) {
        }
    }
    if (claimed > kLargestFileRun) return 0;

    const fs::path dir = WorkRoot() / "out";
    fs::create_directory(dir);
    {
        TQuarry q;
        q.OnShowProgress = progress;
        q.ExceptionOnFileError = true;
        q.MakeDirectories = (options & 2) != 0;
        const std::string core = platform::CorePath(dir.string());
        q.SetTargetPath(core);
        int n = 0;
        if (!(options & 2)) {
            // The bootstrapper's way: the caller names every target.
            q.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
                target = core + "\\m" + std::to_string(n++);
            };
        }
        TMemoryStream stream(image);
        calls = 0;
        try {
            q.ExpandArchive(stream, nullptr);
        } catch (const Exception&) {
        }
    }
    // Nothing beside the directory; what is in it goes.
    for (const auto& e : fs::directory_iterator(WorkRoot()))
        if (e.path() != dir) {
            std::fprintf(stderr, "written outside the target: %s\n", e.path().c_str());
            std::abort();
        }
    fs::remove_all(dir);
    return 0;
}
