// Where a Windows executable's image ends: hand-made images for the rule and
// its errors, and real MinGW programs, plain, with a block appended, and
// signed behind the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "format/image_end.h"
#include "format/payload_layout.h"
#include "format/pe_image.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::RunCommand;
using testing_support::ScratchDir;
using testing_support::ShellQuote;
using testing_support::WriteFileBytes;

// The place and length of a section's bytes within the file, not in memory. The image reaches at
// least to the largest sum of the two.
struct Section {
    const char* name;
    uint32_t rawPointer;
    uint32_t rawSize;
};

// The optional header's fields the rule reads: PE32 by default, PE32+ with
// magic 0x20B and size 240.
struct OptionalHeader {
    uint16_t magic = 0x10B;
    // This is both the value written into the file header and the distance from the optional
    // header to the section table, so changing it moves the table too.
    uint16_t size = 224;
    uint32_t headersSize = 0x200;
};

// The defaults put the image's end at 0x500: .text ends at 0x400, .data at 0x400 + 0x100, and the
// headers at 0x200. The file is 0x600 long, so 0x100 bytes lie behind the image.
struct ImageLayout {
    uint32_t fileSize = 0x600;
    uint32_t peOffset = 0x80;
    OptionalHeader optional;
    std::vector<Section> sections{{".text", 0x200, 0x200}, {".data", 0x400, 0x100}};
    int sectionCount = -1;  // the count written; -1: the number of sections
};

// The default layout with one change made to it.
ImageLayout Changed(const std::function<void(ImageLayout&)>& change) {
    ImageLayout layout;
    change(layout);
    return layout;
}

// Values are written low byte first, as the format demands on any host. Neither helper checks
// bounds, so the buffer must already be large enough.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The headers a linker writes, as far as the rule reads them; the rest zero.
std::vector<uint8_t> MakeImage(const ImageLayout& layout) {
    // Room for every header even where the file is to be cut shorter.
    std::vector<uint8_t> b(std::max<size_t>(layout.fileSize, layout.peOffset + 24 + layout.optional.size +
                                                               40 * layout.sections.size()),
                           0);
    b[0] = 'M';
    b[1] = 'Z';
    // The field at 0x3C of the DOS header holds the offset of the PE header, and everything after
    // it is located from there.
    Put32(b, 0x3C, layout.peOffset);
    const size_t pe = layout.peOffset;
    std::memcpy(&b[pe], "PE\0\0", 4);
    Put16(b, pe + 4, layout.optional.magic == 0x20B ? 0x8664 : 0x14C);
    Put16(b, pe + 6,
          static_cast<uint16_t>(layout.sectionCount >= 0 ? layout.sectionCount
                                                       : static_cast<int>(layout.sections.size())));
    Put16(b, pe + 20, layout.optional.size);
    // The PE signature takes 4 bytes and the file header 20, so the optional header starts 24
    // bytes on.
    const size_t optional = pe + 24;
    Put16(b, optional, layout.optional.magic);
    // The headers' size sits at offset 60 in PE32 and PE32+ alike, so the two kinds need no
    // separate branch here.
    Put32(b, optional + 60, layout.optional.headersSize);
    size_t entry = optional + layout.optional.size;
    for (const Section& s : layout.sections) {
        // The name field is 8 bytes and is copied without a terminator. A longer name would spill
        // into the fields behind it, so names in these layouts must not exceed 8 characters.
        std::memcpy(&b[entry], s.name, std::strlen(s.name));
        Put32(b, entry + 16, s.rawSize);
        Put32(b, entry + 20, s.rawPointer);
        entry += 40;
    }
    // Cutting comes last so that the headers can be written in full and then lose their tail. With
    // the PE header at 0x5F0, its first 24 bytes end at 0x608, beyond a file of 0x600.
    b.resize(layout.fileSize);
    return b;
}

// Both ways in: the bytes in memory, and a stream that is not at its start.
void ForBothForms(const std::vector<uint8_t>& bytes,
                  const std::function<void(const char*, const std::function<int64_t()>&)>& body) {
    // The body receives a function instead of a result, so it decides when the call runs and can
    // wrap it in a try block. The function refers to the bytes by reference and must not outlive
    // the body.
    body("bytes", [&] { return pe_image::ImageEnd(bytes.data(), bytes.size()); });
    body("stream", [&] {
        TMemoryStream stream(bytes);
        // An odd starting position shows that the rule seeks from the start of the stream and puts
        // the position back. The check after the call is reached only when no exception was
        // thrown.
        stream.SetPosition(7);
        const int64_t end = pe_image::ImageEnd(stream);
        EXPECT_EQ(stream.Position(), 7) << "the stream's position is kept";
        return end;
    });
}

TEST(PeImageEnd, HandMadeImages) {
    struct Case {
        const char* what;
        ImageLayout layout;
        int64_t end;
    };
    // The expected end is the larger of the headers' size and the furthest end of a section with
    // raw data. The .bss entry points at 0xFFFFFF00 but has size 0, so it must neither move the
    // end nor raise an error. With headers of 0x400 and .text ending at 0x300, the headers win.
    const Case cases[] = {
        {"two sections, data appended behind them", ImageLayout{}, 0x500},
        {"the furthest section is not the last entry",
         Changed([](ImageLayout& l) { l.sections = {{".data", 0x400, 0x200}, {".text", 0x200, 0x200}}; }), 0x600},
        {"a section without raw data is not counted",
         Changed([](ImageLayout& l) { l.sections.insert(l.sections.begin() + 1, {".bss", 0xFFFFFF00, 0}); }), 0x500},
        {"PE32+", Changed([](ImageLayout& l) { l.optional = {0x20B, 240, 0x200}; }), 0x500},
        {"no sections: the headers", Changed([](ImageLayout& l) {
             l.sections.clear();
             l.fileSize = 0x300;
         }), 0x200},
        {"headers declared beyond the sections", Changed([](ImageLayout& l) {
             l.optional.headersSize = 0x400;
             l.sections = {{".text", 0x200, 0x100}};
         }), 0x400},
        {"the image fills the file", Changed([](ImageLayout& l) { l.fileSize = 0x500; }), 0x500},
    };
    for (const Case& c : cases) {
        ForBothForms(MakeImage(c.layout), [&](const char* form, const std::function<int64_t()>& end) {
            EXPECT_EQ(end(), c.end) << c.what << " (" << form << ")";
        });
    }
}

TEST(PeImageEnd, MalformedImagesAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        const char* reason;
    };
    auto image = [](const std::function<void(ImageLayout&)>& change) {
        // The change is captured by copy because the parameter may refer to a temporary that is
        // gone by the time the returned function runs.
        return [change] { return MakeImage(Changed(change)); };
    };
    // Several cases miss by a single byte: headers of 0x601 in a file of 0x600, or .data ending at
    // 0x400 + 0x201 = 0x601. Sixty sections need 376 + 60 * 40 = 2776 bytes of a 1536-byte file.
    // The last case adds up to 0x100000100, which would wrap to a harmless-looking 0x100 in 32
    // bits.
    const Case cases[] = {
        {"shorter than a DOS header", [] { return std::vector<uint8_t>{'M', 'Z', 0, 0}; },
         "the DOS header lies outside the file"},
        {"not MZ", [] { auto b = MakeImage({}); b[0] = 'Z'; return b; }, "no MZ signature"},
        {"PE header offset past the end", image([](ImageLayout& s) { s.peOffset = 0x5F0; }),
         "the PE header lies outside the file"},
        {"PE header offset huge", [] { auto b = MakeImage({}); Put32(b, 0x3C, 0xFFFFFFF0); return b; },
         "the PE header lies outside the file"},
        {"no PE signature", [] { auto b = MakeImage({}); b[0x81] = 'X'; return b; },
         "no PE signature at 0x80"},
        {"optional header too short", image([](ImageLayout& s) { s.optional.size = 32; }),
         "optional header of 32 bytes is too short"},
        {"a ROM image", image([](ImageLayout& s) { s.optional.magic = 0x107; }),
         "unknown optional header magic 0x107"},
        {"section count beyond the file", image([](ImageLayout& s) { s.sectionCount = 60; }),
         "the section table lies outside the file"},
        {"headers' size beyond the file", image([](ImageLayout& s) { s.optional.headersSize = 0x601; }),
         "the headers' declared size lies outside the file"},
        {"a section cut short by the file's end",
         image([](ImageLayout& s) { s.sections[1].rawSize = 0x201; }),
         "section 2 (.data) runs past the end of the file"},
        {"pointer plus size beyond 32 bits",
         image([](ImageLayout& s) { s.sections[0] = {".text", 0xFFFFFF00, 0x200}; }),
         "section 1 (.text) runs past the end of the file"},
    };
    for (const Case& c : cases) {
        ForBothForms(c.make(), [&](const char* form, const std::function<int64_t()>& end) {
            try {
                const int64_t result = end();
                // Reaching this line means the image was accepted. The failure is recorded without
                // leaving the loop, so the other form and the remaining cases still run.
                ADD_FAILURE() << c.what << " (" << form << "): accepted, end " << result;
            } catch (const EInvalidImage& e) {
                EXPECT_EQ(e.Message(), std::string("Not a valid Windows executable: ") + c.reason)
                    << c.what << " (" << form << ")";
            }
        });
    }
}

// --- real programs -------------------------------------------------------------

std::vector<size_t> MarkerOffsets(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> found;
    const auto marker = payload_layout::Marker();
    auto at = bytes.begin();
    while ((at = std::search(at, bytes.end(), marker.begin(), marker.end())) !=
           bytes.end()) {
        found.push_back(static_cast<size_t>(at - bytes.begin()));
        // Stepping a single byte, not a marker's length, also finds matches that overlap. The step
        // is valid because the loop has just ruled out the end.
        ++at;
    }
    return found;
}

// Marker, archive length 3, payload length 2, archive, payload.
std::vector<uint8_t> Block() {
    const auto marker = payload_layout::Marker();
    std::vector<uint8_t> block(marker.begin(), marker.end());
    // The explicit length of 8 is needed because the text holds zero bytes, and a plain C string
    // would end after the first \3. The lengths 3 and 2 match "arc" and "pl".
    const std::string rest = std::string("\3\0\0\0\2\0\0\0", 8) + "arcpl";
    block.insert(block.end(), rest.begin(), rest.end());
    return block;
}

class MingwProgram : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = std::string(SETUP32_PE_SAMPLE_DIR) + "/" + GetParam();
        // Skipping in SetUp also keeps the test body from running, so the tests below can rely on
        // stub_ being loaded.
        if (!std::filesystem::exists(path_)) GTEST_SKIP() << path_ << " was not built (no MinGW)";
        stub_ = ReadFileBytes(path_);
    }
    std::string path_;
    std::vector<uint8_t> stub_;
};

TEST_P(MingwProgram, ImageEndsAtTheFilesEndAndBehindTheMarkerConstant) {
    const int64_t end = pe_image::ImageEnd(stub_.data(), stub_.size());
    EXPECT_EQ(end, static_cast<int64_t>(stub_.size())) << "a stripped program has nothing behind";
    const auto markers = MarkerOffsets(stub_);
    ASSERT_FALSE(markers.empty()) << "the sample keeps the marker among its constants";
    // Even the last marker among the program's constants ends within the image. A search that
    // starts at the image's end therefore cannot mistake it for a block.
    EXPECT_LE(static_cast<int64_t>(markers.back() + payload_layout::kMarkerLength), end);
}

TEST_P(MingwProgram, ABlockAndASignatureBehindItLeaveTheImageEndAlone) {
    std::vector<uint8_t> setup = stub_;
    const std::vector<uint8_t> block = Block();
    setup.insert(setup.end(), block.begin(), block.end());
    // The end is taken from the bare program, then compared with the program plus block and later
    // with the signed file. No section covers the appended bytes, so they must not move it.
    const int64_t end = pe_image::ImageEnd(stub_.data(), stub_.size());
    EXPECT_EQ(pe_image::ImageEnd(setup.data(), setup.size()), end);

    ScratchDir dir;
    WriteFileBytes(dir / "setup.exe", setup);
    const auto run = RunCommand(ShellQuote(SETUP32_SIGN_CHECK) + " " + ShellQuote(dir / "setup.exe") +
                                " " + ShellQuote(dir / "signed.exe") + " " + ShellQuote(dir.Path()));
    // Exit code 77 is treated as signing not being possible here and skips the rest. Any other
    // nonzero code is a real failure.
    if (run.exitCode == 77) GTEST_SKIP() << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const std::vector<uint8_t> signedSetup = ReadFileBytes(dir / "signed.exe");
    // This has to stop the test on failure, since std::equal below takes no end for its second
    // range and would read past a signed file that was too short.
    ASSERT_GT(signedSetup.size(), setup.size()) << "the signature is added behind the block";
    EXPECT_EQ(pe_image::ImageEnd(signedSetup.data(), signedSetup.size()), end);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), signedSetup.begin() + end))
        << "the block still begins at the image's end";

    // The bootstrapper's own rule (and quarry make-setup's) takes the same end
    // from the bytes, so the scan finds the block of the signed setup.
    TMemoryStream stream(signedSetup);
    EXPECT_EQ(setup_format::ImageEnd(stream), end);
}

TEST(ImageEndOfAnyFormat, WindowsBytesThatDoNotHoldTogetherGiveNoImage) {
    std::vector<uint8_t> bytes(512, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';  // the PE header's offset points at the DOS header: no "PE\0\0"
    TMemoryStream noSignature(bytes);
    // Here malformed bytes give -1, while pe_image::ImageEnd throws EInvalidImage for them.
    // Callers of this function must test the result.
    EXPECT_EQ(setup_format::ImageEnd(noSignature), -1);
    // Twenty bytes keep the MZ signature but end before the field at 0x3C, so the offset of the PE
    // header cannot even be read.
    TMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20));
    EXPECT_EQ(setup_format::ImageEnd(cut), -1);
}

INSTANTIATE_TEST_SUITE_P(Samples, MingwProgram,
                         testing::Values("pe_sample32.exe", "pe_sample64.exe"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The first 11 characters drop ".exe", because gtest does not allow a
                             // dot in a test name. Another sample needs a name that differs within
                             // those 11, or the two would clash.
                             return std::string(info.param).substr(0, 11);
                         });

}  // namespace
