// The tar pieces of the stock payload as a command, for the tests that run
// them where a test program cannot: under Wine, and under strace.
//   tar_tree_tool pack DIR OUT.tar     packs DIR (packer/tar_tree.h)
//   tar_tree_tool expand IN.tar DIR    expands as the stock engine does
// Prints what was refused or noted; exits 1 on a failure, with its message.
#include <cstdio>
#include <exception>
#include <string>

#include "engine/tar_expand.h"
#include "packer/tar_tree.h"
#include "platform/native_file.h"

namespace {

struct FileSink : tar::TByteSink {
    TNativeFileStream& out;
    explicit FileSink(TNativeFileStream& o) : out(o) {}
    void Write(const void* data, size_t count) override { tar::TStreamSink(out).Write(data, count); }
};

std::filesystem::path Path(const char* utf8) {
    const std::string s(utf8);
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tar_tree_tool pack DIR OUT.tar | expand IN.tar DIR\n");
        return 2;
    }
    try {
        const std::string verb = argv[1];
        if (verb == "pack") {
            const std::vector<packer::TTreeEntry> entries = packer::CollectTree(Path(argv[2]));
            std::unique_ptr<TNativeFileStream> out = TNativeFileStream::CreateNew(Path(argv[3]));
            if (!out) throw Exception(std::string(argv[3]) + " exists already");
            FileSink sink(*out);
            tar::TTarWriter writer(sink);
            packer::WriteTree(Path(argv[2]), entries, writer);
            out->Close();
            return 0;
        }
        if (verb == "expand") {
            TNativeFileStream in(Path(argv[2]));
            tar::TStreamSource source(in);
            const engine::TTarExpandResult r = engine::ExpandTar(source, argv[3]);
            for (const std::string& s : r.Refused) std::printf("refused: %s\n", s.c_str());
            for (const std::string& s : r.Notes) std::printf("note: %s\n", s.c_str());
            std::printf("%lld members, %lld bytes\n", static_cast<long long>(r.Files), static_cast<long long>(r.Bytes));
            return 0;
        }
        std::fprintf(stderr, "tar_tree_tool: unknown verb %s\n", argv[1]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tar_tree_tool: %s\n", e.what());
        return 1;
    }
}
