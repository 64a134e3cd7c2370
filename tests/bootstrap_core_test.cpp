// The bootstrapper's parts one by one: the payload locator and its scan
// start, staging, the member extraction helper, the script reader, the
// hand-off file and the engine wait.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bootstrap/genfile.h"
#include "bootstrap/launch.h"
#include "format/myini.h"
#include "bootstrap/staging.h"
#include "format/image_end.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "platform/filesys.h"
#include "platform/native_file.h"
#include "platform/posix/services.h"
#include "tests/support/elf_image.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using Bytes_t = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kStart = 210000;  // the scan start of the image these tests measure

// The text repeats every six bytes and holds no marker, so the markers a test finds are the ones
// it put there. kStart divides by six, so the filler at kStart + n is the letter at n % 6.
Bytes_t Filler(size_t size) {
    Bytes_t b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>("MZstub"[i % 6]);
    return b;
}

// Writes the low byte first. The cast to unsigned comes before the shift so that a negative value
// spreads its bit pattern: -1 becomes four bytes of 0xFF. The four bytes at the offset must
// already exist in the vector, because nothing is resized or checked here.
void PutI32(Bytes_t& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Passes the scan start explicitly, so the file may be plain filler and needs no ELF headers. Each
// call gets a fresh stream and work buffer, and nothing carries over from one case to the next.
setup_format::TPayloadInfo Find(const Bytes_t& file, int64_t start = kStart) {
    TMemoryStream s(file);
    Bytes_t buffer(payload_layout::kWorkBufferSize);
    return setup_format::FindPayload(s, buffer.data(), start);
}

// After each hit the search resumes one byte further on, so overlapping copies would count too.
// The step is valid because the loop has already ended when the search returns the end.
size_t CountMarkers(const Bytes_t& b) {
    const auto m = payload_layout::Marker();
    size_t n = 0;
    for (auto it = b.begin(); (it = std::search(it, b.end(), m.begin(), m.end())) != b.end(); ++it) ++n;
    return n;
}

// What StageArchive needs beside the setup and its payload's place: a
// scratch directory to stage into, a host and a progress bar.
struct StagingPlace {
    // The order of these members matters. The host is built from the directory's path and the bar
    // from the host and the handler, so each must be declared before its user. Destruction runs
    // backwards: the bar goes first and the directory last.
    ScratchDir dir;
    FakeHost host{dir.Path(), ""};
    // The form wants a message handler, but these tests send it nothing worth handling, so every
    // message is dropped.
    struct NoHandler : platform::IMessageHandler {
        void HandleMessage(uint32_t, uintptr_t, intptr_t) noexcept override {}
    } none;
    std::unique_ptr<platform::TFormWindow> bar = host.CreateForm(platform::TFormResource{}, none);
    std::string staging;  // the staged file's name, set once StageArchive has made it

    // The host is passed twice because it fills two of the roles StageArchive asks for. The tests
    // hand in the stream as FindPayload left it, and the name comes back through the last
    // argument.
    void Stage(TStream& s, const setup_format::TPayloadInfo& b, Bytes_t& buffer) {
        bootstrap::StageArchive(s, b, buffer.data(), *bar, host, host, platform::CorePath(dir.Path()), staging);
    }
};

}  // namespace

// --- the locator -----------------------------------------------------------------

TEST(FindPayload, FirstMarkerAtOrBehindTheScanStartWins) {
    const Bytes_t file = Filler(300000);
    struct Case {
        const char* what;
        Bytes_t file;
        bool found;
        int64_t offset;
    } cases[] = {
        {"exactly at the scan start", WithMarkers(file, {kStart}), true, kStart},
        {"one byte before the scan start", WithMarkers(file, {kStart - 1}), false, 0},
        {"before the scan start, another behind", WithMarkers(file, {187196, 260000}), true, 260000},
        {"last candidate of the first read", WithMarkers(file, {kStart + 31994}), true, kStart + 31994},
        {"5 bytes before the first read's end", WithMarkers(file, {kStart + 31995}), true, kStart + 31995},
        {"4 bytes before the first read's end", WithMarkers(file, {kStart + 31996}), true, kStart + 31996},
        {"1 byte before the first read's end", WithMarkers(file, {kStart + 31999}), true, kStart + 31999},
        {"at the second read's first new byte", WithMarkers(file, {kStart + 32000}), true, kStart + 32000},
        {"cut by the end of the third read", WithMarkers(Filler(400000), {kStart + 2 * 31995 + 31996}), true,
         kStart + 2 * 31995 + 31996},
        {"two markers: the first", WithMarkers(file, {250000, 240000}), true, 240000},
        {"none", file, false, 0},
        {"followed by 2 bytes only: the last searched read is too short", WithMarkers(Filler(kStart + 7), {kStart}),
         true, kStart},
    };
    for (const auto& c : cases) {
        setup_format::TPayloadInfo b = Find(c.file);
        EXPECT_EQ(b.Found, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(b.MarkerOffset, c.offset) << c.what;
        }
        EXPECT_FALSE(b.NothingRead) << c.what;
    }
}

TEST(FindPayload, ShortFilesAndLengthsCutShort) {
    // A file of exactly kStart bytes has its last byte at kStart - 1, so there is nothing to read
    // at the scan start. The file of 100 bytes ends long before it.
    EXPECT_TRUE(Find(Filler(kStart)).NothingRead);
    EXPECT_TRUE(Find(Filler(100)).NothingRead);
    // A file that ends within six bytes behind the scan start is not searched.
    Bytes_t six = Filler(kStart + 6);
    // The whole five-byte marker is there with one byte to spare, yet it is not found. Seven bytes
    // is the smallest tail that is searched, as the last case of the previous test shows.
    PutMarker(six, kStart);
    setup_format::TPayloadInfo b6 = Find(six);
    EXPECT_FALSE(b6.Found);
    EXPECT_FALSE(b6.NothingRead);
    // Lengths cut short by the end of the file keep zero high bytes.
    Bytes_t cut = Filler(kStart + 17);  // "stu" follows the marker
    PutMarker(cut, kStart + 10);
    setup_format::TPayloadInfo b = Find(cut);
    ASSERT_TRUE(b.Found);
    // The marker covers kStart + 10 to kStart + 14, which leaves two bytes of filler, 't' and 'u',
    // at + 15 and + 16. Read low byte first, they give 116 + 117 * 256 = 30068. The two high bytes
    // and the whole second length lie behind the end of the file and count as zero.
    EXPECT_EQ(b.ArchiveLength, 't' | int32_t{'u'} << 8);
    EXPECT_EQ(b.PayloadLength, 0);
    // The 30068 bytes announced are not there, so a block can be found and still be incomplete.
    // Callers have to ask both questions.
    EXPECT_FALSE(setup_format::PayloadIsWhole(b, static_cast<int64_t>(cut.size())));
}

TEST(FindPayload, WorkedExampleAndItsStaging) {
    // An image of 226,816 bytes, then a block with lengths 211,029 and 953,849.
    Bytes_t file = ElfImage(226816, 226816);
    PutMarker(file, 187196);  // the image's own copy stands inside it
    size_t at = file.size();
    // The size is the exact sum of the parts: 226816 for the image, 5 for the marker, 8 for the
    // two lengths, 211029 for the archive and 953849 for the payload make 1391707.
    file.resize(1391707);
    PutMarker(file, at);
    PutI32(file, at + 5, 211029);
    PutI32(file, at + 9, 953849);
    // Neighbouring bytes differ, so a copy that starts one byte early or late cannot compare
    // equal.
    for (size_t i = at + 13; i < at + 13 + 211029; ++i) file[i] = static_cast<uint8_t>(i * 7);

    TMemoryStream s(file);
    Bytes_t buffer(payload_layout::kWorkBufferSize);
    setup_format::TPayloadInfo b = setup_format::FindPayload(s, buffer.data());  // scan start from the image
    ASSERT_TRUE(b.Found);
    EXPECT_EQ(b.MarkerOffset, 226816);
    EXPECT_EQ(b.ArchiveLength, 211029);
    EXPECT_EQ(b.PayloadLength, 953849);
    // The payload starts where the archive ends: 226816 + 13 + 211029 = 437858.
    EXPECT_EQ(b.PayloadStart, 437858);
    // The search leaves the stream on the archive's first byte, 13 bytes behind the start of the
    // marker, whatever its reads had buffered beyond that. Staging below carries on with the same
    // stream.
    EXPECT_EQ(s.Position(), 226829);
    EXPECT_TRUE(setup_format::PayloadIsWhole(b, 1391707));
    // One byte less than the sum of the parts is already too short, so the comparison allows the
    // exact size and nothing below it.
    EXPECT_FALSE(setup_format::PayloadIsWhole(b, 1391706));

    StagingPlace place;
    place.Stage(s, b, buffer);
    Bytes_t staged = ReadFileBytes(platform::NativePath(place.staging));
    // The staged file holds the archive alone: no marker, no lengths, and none of the payload that
    // begins at 437858.
    EXPECT_EQ(staged, Bytes_t(file.begin() + 226829, file.begin() + 437858));
}

TEST(FindPayload, NegativeLengthsAndCutBlocksAreNotWhole) {
    // Both lengths must be non-negative on their own as well as fit together. With 10 and -5 the
    // sum is 5, which the 10 bytes present would cover, so a test of the sum alone would let the
    // block pass. Extra bytes behind the payload do no harm.
    struct Case {
        const char* what;
        int32_t archive, payload;
        size_t present;  // bytes behind the lengths that the file holds
        bool whole;
    } cases[] = {
        {"archive and payload complete", 100, 50, 150, true},
        {"payload cut short", 100, 50, 149, false},
        {"archive cut short", 100, 0, 99, false},
        {"negative archive length", -1, 0, 10, false},
        {"negative payload length", 10, -5, 10, false},
        {"empty archive, no payload", 0, 0, 0, true},
        {"trailing bytes behind the payload", 10, 10, 30, true},
    };
    for (const auto& c : cases) {
        // The 13 is the marker's five bytes plus two lengths of four bytes each, so the present
        // field counts only what follows them.
        Bytes_t file = Filler(kStart + 13 + c.present);
        PutMarker(file, kStart);
        PutI32(file, kStart + 5, c.archive);
        PutI32(file, kStart + 9, c.payload);
        setup_format::TPayloadInfo b = Find(file);
        ASSERT_TRUE(b.Found) << c.what;
        EXPECT_EQ(setup_format::PayloadIsWhole(b, static_cast<int64_t>(file.size())), c.whole) << c.what;
    }
}

// --- the scan start: the end of the running image ------------------------------------

TEST(ImageEnd, BuiltProgramsEndAtTheirFilesEndAndHoldNoMarker) {
    for (const std::string name : {"setup32", "quarry"}) {
        Bytes_t image = ReadFileBytes(BinPath(name));
        TMemoryStream s(image);
        // An image that ends at its file's end puts the scan start exactly where an appended block
        // begins. If the end came out larger, the search would start behind the marker and miss
        // it.
        EXPECT_EQ(setup_format::ImageEnd(s), static_cast<int64_t>(image.size())) << name;
        EXPECT_EQ(CountMarkers(image), 0u) << name;
    }
    // The rule on the running test program itself.
    TFileStream self(platform::CorePath(fs::read_symlink("/proc/self/exe").string()), TFileMode::fmOpenRead);
    EXPECT_EQ(setup_format::ImageEnd(self), self.Size());
}

TEST(ImageEnd, HeadersGiveTheEnd) {
    // The helper's first number is the file's size and the second the end its headers describe.
    // The 1000 bytes in between stand for data appended to the image.
    TMemoryStream plain(ElfImage(5000, 4000));
    EXPECT_EQ(setup_format::ImageEnd(plain), 4000);
    TMemoryStream cut(ElfImage(3000, 4000));
    EXPECT_EQ(setup_format::ImageEnd(cut), 4000);  // behind the file: the callers refuse it

    // A segment whose file bytes reach beyond the section header table.
    Bytes_t seg = ElfImage(6000, 4000);
    // Writes the lowest n bytes of a value in little-endian order, straight over the header fields
    // of the image.
    auto put = [&seg](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) seg[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The program header table goes to offset 64, right behind the 64-byte ELF header, and gets
    // one entry of 56 bytes.
    put(32, 64, 8);   // e_phoff
    put(54, 56, 2);   // e_phentsize
    put(56, 1, 2);    // e_phnum
    // Zeroing the entry also leaves its type at zero. The segment is still expected to count, so
    // the end does not depend on the segment's type.
    std::memset(seg.data() + 64, 0, 56);
    put(64 + 8, 1000, 8);   // p_offset
    put(64 + 32, 4500, 8);  // p_filesz
    TMemoryStream s(seg);
    // The segment ends at 1000 + 4500 = 5500, behind the 4000 the section headers give, and the
    // larger of the two ends is the image's end.
    EXPECT_EQ(setup_format::ImageEnd(s), 5500);

    // Three ways to have no usable header: no ELF signature, a signature with the header cut off
    // after six bytes, and an empty file. All give -1, which cannot be mistaken for an offset.
    for (const Bytes_t& junk : {Bytes_t(5000, 'x'), Bytes_t{0x7F, 'E', 'L', 'F', 2, 1}, Bytes_t{}}) {
        TMemoryStream j(junk);
        EXPECT_EQ(setup_format::ImageEnd(j), -1);
    }
}

TEST(ImageEnd, HeadersNamingOffsetsNoFileReachesGiveNoImageOnEveryStream) {
    // Extended section numbering (e_shnum 0) whose first section header lies
    // at 2^62, or past INT64_MAX: further than a file system lets a file
    // reach, so the tools' file stream would fail to seek there.
    ScratchDir dir;
    for (const uint64_t shoff : {uint64_t{1} << 62, UINT64_MAX - 10}) {
        Bytes_t elf = ElfImage(256, 256);
        for (int i = 0; i < 8; ++i) elf[40 + static_cast<size_t>(i)] = static_cast<uint8_t>(shoff >> (8 * i));
        elf[60] = elf[61] = 0;  // e_shnum: the count stands in the first section header
        const std::string path = dir / "far.elf";
        WriteFileBytes(path, elf);
        TMemoryStream memory(elf);
        TFileStream file(platform::CorePath(path), TFileMode::fmOpenRead);
        TNativeFileStream native(path);
        EXPECT_EQ(setup_format::ImageEnd(memory), -1) << shoff;
        EXPECT_EQ(setup_format::ImageEnd(file), -1) << shoff;
        EXPECT_EQ(setup_format::ImageEnd(native), -1) << shoff;
    }
}

// --- staging -------------------------------------------------------------------

TEST(StageArchive, SizesAtTheChunkBoundary) {
    // An archive is copied in chunks of at most 32000 bytes: 64001 takes reads of 32000, 32000 and
    // 1. A length of zero takes no read but must still leave an empty staged file.
    struct Case {
        int32_t length;
        int reads;
    } cases[] = {{0, 0}, {1, 1}, {32000, 1}, {32001, 2}, {64001, 3}};
    for (const auto& c : cases) {
        Bytes_t file = Filler(kStart);
        size_t at = file.size();
        file.resize(at + 13 + static_cast<size_t>(c.length) + 100, 0xEE);  // payload bytes behind
        PutMarker(file, at);
        PutI32(file, at + 5, c.length);
        PutI32(file, at + 9, 100);
        // The pattern's period of 251 does not divide 32000, so the second chunk starts with 123
        // instead of 0. A chunk written twice or in the wrong order would therefore show.
        for (int32_t i = 0; i < c.length; ++i) file[at + 13 + static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
        TMemoryStream s(file);
        Bytes_t buffer(payload_layout::kWorkBufferSize);
        setup_format::TPayloadInfo b = setup_format::FindPayload(s, buffer.data(), kStart);
        ASSERT_TRUE(b.Found);

        StagingPlace place;
        place.Stage(s, b, buffer);
        const FakeHost& host = place.host;
        Bytes_t staged = ReadFileBytes(platform::NativePath(place.staging));
        EXPECT_EQ(staged, Bytes_t(file.begin() + static_cast<long>(at) + 13,
                                  file.begin() + static_cast<long>(at) + 13 + c.length))
            << c.length;
        // The message loop gets one turn for each chunk, which keeps the window responsive during
        // a long copy.
        EXPECT_EQ(host.Count("ProcessMessages"), c.reads) << c.length;
        // The bar: range = the archive's length, advanced by each read, then 100.
        std::vector<std::string> bars;
        // Picks the bar's calls out of the host's common log, keeping their order. Searching
        // backwards from position 0 can match only at the start, so this is a prefix test.
        for (const auto& call : host.calls)
            if (call.rfind("Max", 0) == 0 || call.rfind("Pos", 0) == 0) bars.push_back(call);
        // Fatal on purpose, since the lines below index into the list.
        ASSERT_GE(bars.size(), 3u);
        EXPECT_EQ(bars.front(), "Max " + std::to_string(c.length));
        EXPECT_EQ(bars[1], "Pos 0");
        EXPECT_EQ(bars.back(), "Max 100");
        // Three calls are fixed: the range, the starting position and the final range of 100. Each
        // read adds one position, so 32001 bytes with two reads give five calls.
        EXPECT_EQ(bars.size(), static_cast<size_t>(3 + c.reads)) << c.length;
        EXPECT_EQ(fs::path(platform::NativePath(place.staging)).filename().string().rfind("ZJW", 0), 0u);
    }
}

TEST(StageArchive, FileEndingInsideTheArchiveRaisesAfterNamingTheFile) {
    Bytes_t file = Filler(kStart + 13 + 500);
    PutMarker(file, kStart);
    // The archive claims 40000 bytes where 500 exist. The block is not checked for completeness
    // here, so the shortage comes to light only while StageArchive reads.
    PutI32(file, kStart + 5, 40000);
    TMemoryStream s(file);
    Bytes_t buffer(payload_layout::kWorkBufferSize);
    setup_format::TPayloadInfo b = setup_format::FindPayload(s, buffer.data(), kStart);
    StagingPlace place;
    EXPECT_THROW(place.Stage(s, b, buffer), EReadError);
    // StageArchive must set the name before it starts copying. If it did so only at the end, the
    // exception would leave a partial file behind that nobody could name.
    EXPECT_FALSE(place.staging.empty());  // so the caller can delete it
}

// --- member extraction -------------------------------------------------------------

TEST(ExtractMember, OneMemberByNameWhateverItsCase) {
    ScratchDir dir;
    std::string archive = dir / "a.arc";
    TestMember bad = RleMember("<temp>\\broken.bin", std::string(20000, 'q'));
    // The data stays intact and only the recorded checksum is off by one, so the member fails at
    // the comparison.
    bad.checksum += 1;
    // The damaged member stands between the two copies of twice.txt. Asking for that name must
    // still succeed, so a member that was not requested may not fail the call.
    WriteFileBytes(archive, BuildArchive({StoredMember("<temp>\\install.ini", Bytes("script")),
                                          RleMember("<Temp>\\twice.txt", "first"),
                                          StoredMember("other", Bytes("x")), bad,
                                          RleMember("<TEMP>\\TWICE.TXT", "second")},
                                         "LZH"));
    std::string target = dir / "target";
    const std::string t = platform::CorePath(target);

    // Stored in lower case, asked for with capitals.
    EXPECT_TRUE(bootstrap::ExtractMember(platform::CorePath(archive), "<Temp>\\install.ini", t, nullptr));
    EXPECT_EQ(ReadFileText(target), "script");
    // The same name twice: the later member replaces the earlier one.
    int reports = 0;
    EXPECT_TRUE(bootstrap::ExtractMember(platform::CorePath(archive), "<Temp>\\twice.txt", t,
                                         [&reports](int32_t&) { ++reports; }));
    EXPECT_EQ(ReadFileText(target), "second");
    // Only a lower bound is checked, because the number of progress reports is not part of what
    // callers may rely on.
    EXPECT_GE(reports, 2);
    // Absent: true, and nothing is written.
    std::string absent = dir / "absent";
    EXPECT_TRUE(bootstrap::ExtractMember(platform::CorePath(archive), "<Temp>\\readme.txt",
                                         platform::CorePath(absent), nullptr));
    EXPECT_FALSE(fs::exists(absent));
    // A member that fails its checksum: false, and its target is gone.
    EXPECT_FALSE(bootstrap::ExtractMember(platform::CorePath(archive), "<Temp>\\broken.bin", t, nullptr));
    EXPECT_FALSE(fs::exists(target));
    // No archive at all.
    WriteFileBytes(target, Bytes("old"));
    EXPECT_FALSE(bootstrap::ExtractMember(platform::CorePath(dir / "none.arc"), "<Temp>\\install.ini", t, nullptr));
    EXPECT_FALSE(fs::exists(target));
}

// The archive is listed once for all the requests of a run; each request
// still gets exactly what a walk through the archive would give it.
TEST(ExtractMember, StagedArchiveListedOnceForManyRequests) {
    ScratchDir dir;
    std::string archive = dir / "a.arc";
    // The total size ends after the second member of five bytes each: the
    // third is never reached, whatever it is called.
    WriteFileBytes(archive, BuildArchive({StoredMember("<Temp>\\one", Bytes("11111")),
                                          StoredMember("<Temp>\\two", Bytes("22222")),
                                          StoredMember("<Temp>\\ONE", Bytes("33333"))},
                                         "NON", 10));
    // One object serves all the requests below, so an answer must not depend on what was asked
    // before it. The repeated name in the last case checks this.
    bootstrap::TStagedArchive staged(platform::CorePath(archive));
    const std::string target = dir / "target";
    const std::string t = platform::CorePath(target);
    struct Case {
        const char* member;
        bool result;
        const char* content;  // nullptr: no file
    } cases[] = {
        {"<temp>\\One", true, "11111"},  // the later "ONE" lies beyond the total size
        {"<Temp>\\two", true, "22222"},
        {"<Temp>\\three", true, nullptr},
        {"<Temp>\\one", true, "11111"},  // asked again: the same
    };
    for (const auto& c : cases) {
        // Removing the previous result makes the file's existence tell what this one request did.
        fs::remove(target);
        EXPECT_EQ(staged.Extract(c.member, t, nullptr), c.result) << c.member;
        EXPECT_EQ(fs::exists(target), c.content != nullptr) << c.member;
        if (c.content != nullptr) {
            EXPECT_EQ(ReadFileText(target), c.content) << c.member;
        }
    }
    // An archive that cannot be listed: every request fails, leaving no file.
    bootstrap::TStagedArchive missing(platform::CorePath(dir / "none.arc"));
    WriteFileBytes(target, Bytes("old"));
    EXPECT_FALSE(missing.Extract("<Temp>\\one", t, nullptr));
    EXPECT_FALSE(fs::exists(target));
}

// A target that cannot be written stops the run (unlike a damaged member):
// the error names the file in the system's form with the system's reason.
TEST(ExtractMember, WriteFailureIsRaisedWithTheReason) {
    // On Linux this device can be opened for writing, but each write fails with ENOSPC. That gives
    // a full disk without filling one.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ScratchDir dir;
    std::string archive = dir / "a.arc";
    WriteFileBytes(archive, BuildArchive({StoredMember("<Temp>\\readme.txt", Bytes("read me"))}));
    const std::string target = dir / "full";
    // The link lets the target carry an ordinary name in the scratch directory while the writes
    // reach the device.
    fs::create_symlink("/dev/full", target);
    bootstrap::TStagedArchive staged(platform::CorePath(archive));
    try {
        staged.Extract("<Temp>\\readme.txt", platform::CorePath(target), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const bootstrap::EFileWriteFailed& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + target + ": " + std::strerror(ENOSPC));
    }
    // Cleaning up after the failure may touch the link, but must not remove the device it points
    // to.
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(ExtractMember, AddBackslash) {
    // Only a trailing backslash counts as already closed. An empty path becomes a single
    // backslash, and "a/" still gets one added because a slash is not recognised.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\\"}, {"C:\\Temp", "C:\\Temp\\"}, {"C:\\Temp\\", "C:\\Temp\\"}, {"\\", "\\"}, {"a/", "a/\\"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(bootstrap::AddBackslash(in), out) << in;
}

// --- the script reader -----------------------------------------------------------

TEST(MyIniFile, LineSplitting) {
    // CR, LF and CR LF each end one line, while LF CR is two ends with an empty line between them.
    // A line end at the very end adds no further line. A zero byte ends the text, and that case
    // gives its length of 9 explicitly because a plain literal would already stop there.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {" [x] \t", {" [x] \t"}},
    };
    for (const auto& [text, lines] : cases) {
        TStringList got;
        setup_format::TMyIniFile::SplitLines(text, got);
        std::vector<std::string> v;
        for (int i = 0; i < got.Count(); ++i) v.push_back(got[i]);
        EXPECT_EQ(v, lines) << text;
    }
}

namespace {
// Returns the names in the order the list holds them. The entry added beforehand must not appear
// in the result, which shows that ReadSection empties the list first.
std::vector<std::string> Section(const std::string& text, const std::string& section) {
    ScratchDir dir;
    WriteFileBytes(dir / "install.ini", Bytes(text));
    setup_format::TMyIniFile ini(platform::CorePath(dir / "install.ini"));
    TStringList list;
    list.Add("stale");
    ini.ReadSection(section, list);
    std::vector<std::string> v;
    for (int i = 0; i < list.Count(); ++i) v.push_back(list[i]);
    return v;
}
// The default is 0, so a missing key and a value that does not parse both come back as 0.
int32_t Restart(const std::string& text) {
    ScratchDir dir;
    WriteFileBytes(dir / "install.ini", Bytes(text));
    return setup_format::TMyIniFile(platform::CorePath(dir / "install.ini"))
        .ReadInteger("General Settings", "Restart Windows", 0);
}
}  // namespace

TEST(MyIniFile, ReadSection) {
    using V = std::vector<std::string>;
    // Names come out last line first: English and then German are listed as German, English. A
    // line without '=' counts as an empty name, and the body ends at an empty line or the next
    // header. A header must fill its whole line, is matched without regard to case, and only the
    // first one with the name is used.
    struct Case {
        const char* what;
        std::string text;
        V keys;
    } cases[] = {
        {"upper-case header, empty value, empty line ends it",
         "[LANGUAGES]\r\nEnglish=\r\n\r\nfree text\r\nmore text\r\n", V{"English"}},
        {"without the empty line, free text gives empty names",
         "[LANGUAGES]\r\nEnglish=\r\nfree text\r\nmore text\r\n[Next]\r\nx=1\r\n", V{"", "", "English"}},
        {"reverse order", "[Languages]\r\nEnglish=1\r\nGerman=2\r\n", V{"German", "English"}},
        {"a blank before '=' stays in the name", "[Languages]\r\nEnglish =1\r\n", V{"English "}},
        {"blank after ']' hides the header", "[Languages] \r\nEnglish=1\r\n", V{}},
        {"blank before '[' hides the header", " [Languages]\r\nEnglish=1\r\n", V{}},
        {"only the first header's body", "[Languages]\r\nA=1\r\n[Other]\r\n[languages]\r\nB=1\r\n", V{"A"}},
        {"no such section", "[Other]\r\nA=1\r\n", V{}},
        {"empty file", "", V{}},
        {"LF line ends", "[Languages]\nEnglish=1\nGerman=2", V{"German", "English"}},
        {"comment lines count like any other", "[Languages]\r\n;English=1\r\n", V{";English"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Section(c.text, "Languages"), c.keys) << c.what;

    // A missing file: no lines, an empty list, the default.
    ScratchDir dir;
    setup_format::TMyIniFile missing(platform::CorePath(dir / "none.ini"));
    EXPECT_EQ(missing.Lines.Count(), 0);
    // The default here is 7, so the result cannot be confused with a parsed or zeroed value.
    EXPECT_EQ(missing.ReadInteger("General Settings", "Restart Windows", 7), 7);
}

TEST(MyIniFile, ReadInteger) {
    // Blanks are accepted before the number but not after it, and a blank before '=' belongs to
    // the key. Hexadecimal takes 32 bits as they are, so $FFFFFFFF is -1, while a 33rd bit or a
    // sign gives the default. Unlike in ReadSection, an empty line does not end the section here:
    // the key behind one is still found and gives 4.
    struct Case {
        const char* what;
        std::string text;
        int32_t value;
    } cases[] = {
        {"1", "[GENERAL SETTINGS]\r\nRestart Windows=1\r\n", 1},
        {"blank before '='", "[GENERAL SETTINGS]\r\nRestart Windows =1\r\n", 0},
        {"blank before the digit", "[General Settings]\r\nRestart Windows= 1\r\n", 1},
        {"blank after the digit", "[General Settings]\r\nRestart Windows=1 \r\n", 0},
        {"hexadecimal", "[General Settings]\r\nRestart Windows=$1\r\n", 1},
        {"hexadecimal, all bits", "[General Settings]\r\nRestart Windows=$FFFFFFFF\r\n", -1},
        {"hexadecimal, 33 bits", "[General Settings]\r\nRestart Windows=$100000000\r\n", 0},
        {"empty value", "[General Settings]\r\nRestart Windows=\r\n", 0},
        {"no '='", "[General Settings]\r\nRestart Windows\r\n", 0},
        {"non-numeric", "[General Settings]\r\nRestart Windows=yes\r\n", 0},
        {"negative", "[General Settings]\r\nRestart Windows=-2147483648\r\n", INT32_MIN},
        {"overflow", "[General Settings]\r\nRestart Windows=2147483648\r\n", 0},
        {"plus sign", "[General Settings]\r\nRestart Windows=+5\r\n", 5},
        {"sign alone", "[General Settings]\r\nRestart Windows=-\r\n", 0},
        {"signed hexadecimal", "[General Settings]\r\nRestart Windows=-$1\r\n", 0},
        {"key in other case", "[General Settings]\r\nRESTART WINDOWS=3\r\n", 3},
        {"an empty line before the key", "[General Settings]\r\n\r\nRestart Windows=4\r\n", 4},
        {"first of two keys", "[General Settings]\r\nRestart Windows=5\r\nRestart Windows=6\r\n", 5},
        {"key in the next section", "[General Settings]\r\n[X]\r\nRestart Windows=1\r\n", 0},
        {"missing section", "[Languages]\r\nRestart Windows=1\r\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Restart(c.text), c.value) << c.what;

    ScratchDir dir;
    WriteFileBytes(dir / "i.ini", Bytes("[S]\r\nK=" + std::string(300, 'v') + "\r\n"));
    // A value of 300 characters is cut to 255 without an error.
    EXPECT_EQ(setup_format::TMyIniFile(platform::CorePath(dir / "i.ini")).ReadString("S", "K", "").size(), 255u);
}

// --- the hand-off file ------------------------------------------------------------

TEST(HandOffFile, WindowsProfileBytes) {
    ScratchDir dir;
    platform::posix::TPosixProfileWriter writer;
    std::string path = dir / "ZJW1A2B.ini";
    setup_format::TPayloadInfo info;
    info.PayloadStart = 437858;
    info.PayloadLength = 953849;
    // The paths go in with backslashes and must appear in the file with slashes, since the reader
    // of the file expects the system's own form.
    bootstrap::WriteHandOffFile(writer, platform::CorePath(path), info, "\\opt\\my setup\\setup",
                                "\\tmp\\dir with blanks\\readme.txt", "\\tmp\\dir with blanks\\ZJW1A2B.tmp");
    EXPECT_EQ(ReadFileText(path),
              "[Params]\r\nStart=437858\r\nSize=953849\r\nSource=/opt/my setup/setup\r\n"
              "ReadMe=/tmp/dir with blanks/readme.txt\r\nTemp=/tmp/dir with blanks/ZJW1A2B.tmp\r\n");

    // An existing file is updated in place; its other sections and keys stay.
    WriteFileBytes(path, Bytes("[Other]\nA=1\n[params]\nSIZE=1\nExtra=yes\n\n[Last]\r\nB=2"));
    info.PayloadStart = -1;
    // The section and the key SIZE are matched without regard to case. The key's line is rewritten
    // in place and keeps its LF, while the header stays as it was. The four new keys go behind the
    // section's last filled line, before the empty one, and end in CR LF. The start of -1 is
    // written as a signed number.
    bootstrap::WriteHandOffFile(writer, platform::CorePath(path), info, "\\e", "\\r", "\\t");
    EXPECT_EQ(ReadFileText(path),
              "[Other]\nA=1\n[params]\nSize=953849\nExtra=yes\nStart=-1\r\nSource=/e\r\nReadMe=/r\r\nTemp=/t\r\n"
              "\n[Last]\r\nB=2");

    // A new section behind existing text.
    WriteFileBytes(path, Bytes("[A]\r\nx=1"));
    // The old text lacks a final line end, so one is added first. An empty line then sets the new
    // section apart.
    ASSERT_TRUE(writer.WriteString(platform::CorePath(path), "Params", "Start", "5"));
    EXPECT_EQ(ReadFileText(path), "[A]\r\nx=1\r\n\r\n[Params]\r\nStart=5\r\n");

    // The directory "no" is never created, so opening the file fails with ENOENT.
    std::string unwritable = dir / "no/dir.ini";
    try {
        bootstrap::WriteHandOffFile(writer, platform::CorePath(unwritable), info, "", "", "");
        ADD_FAILURE() << "no error";
    } catch (const bootstrap::EHandOffWrite& e) {
        // The user is shown the path as the system writes it.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + unwritable + ": " + std::strerror(ENOENT));
    }
}

// --- waiting for the engine ----------------------------------------------------------

TEST(RunAndWait, WaitsIn100msStepsWithTheLoopBetween) {
    ScratchDir dir;
    // The engine file only has to exist: the fake host plays the process, and its settings decide
    // how long it runs and how it ends.
    WriteFileBytes(dir / "engine", Bytes("x"));
    const std::string engine = platform::CorePath(dir / "engine");
    struct Case {
        int timeouts;
        int32_t exitCode;
        bool exitCodeFails;
        std::string file;
        bool started;
        int32_t result;
        int pumps;
    } cases[] = {
        {0, 0, false, engine, true, 0, 0},                    // ends within the first wait
        {3, 7, false, engine, true, 7, 3},
        {1, 7, true, engine, true, -1, 1},                    // exit code cannot be had
        {0, 0, false, engine + "-missing", false, -1, 0},      // cannot be started
    };
    for (const auto& c : cases) {
        FakeHost host(dir.Path(), "");
        host.engine.timeoutsBeforeEnd = c.timeouts;
        host.engine.exitCode = c.exitCode;
        host.engine.exitCodeFails = c.exitCodeFails;
        const bootstrap::TEngineRun run = bootstrap::RunAndWait(host, host, c.file, "/p a r", 1);
        EXPECT_EQ(run.Started, c.started);
        // A result of -1 covers both a failed start and an exit code that could not be fetched.
        // Only Started tells the two apart.
        EXPECT_EQ(run.ExitCode, c.result);
        // The loop is pumped after a wait that timed out, not after the one that sees the end.
        // Three timeouts therefore mean four waits of 100 and three pumps.
        EXPECT_EQ(host.Count("ProcessMessages"), c.pumps);
        // The start attempt is the first call in the log even when it fails, with the parameters
        // and the show value passed on unchanged.
        EXPECT_EQ(host.calls.front(), "Start Open " + c.file + " /p a r show 1");
        if (c.file == engine) {
            EXPECT_EQ(host.Count("Wait 100"), c.timeouts + 1);
        }
    }
}
