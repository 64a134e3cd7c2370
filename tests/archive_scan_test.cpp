// Reading archive headers and listing members.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "archive/quarry.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// The first member starts at 21, behind the archive header, and takes 25 bytes of header, 7 of
// name and 5 of data, so the second starts at 58. Only the second has its date, attributes and
// lock set here, so a scan that mixed up the two would show.
std::vector<uint8_t> TwoMemberArchive() {
    TestMember a = StoredMember("one.txt", Bytes("first"));
    TestMember b = StoredMember("dir\\two.bin", Bytes("second!"));
    b.fileDate = 0x5B8F5A3C;
    b.attributes = 0x21;
    b.lock = 2;
    return BuildArchive({a, b});
}

// Checks both the class and the exact text. An exception of another class is not caught here and
// fails the calling test. FAIL returns from this helper only, so the caller goes on.
template <typename E>
void ExpectThrowsWithMessage(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        FAIL() << "expected an exception with: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

TEST(TargetPath, SetterAddsOneBackslash) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"C:\\Temp", "C:\\Temp\\"}, {"C:\\Temp\\", "C:\\Temp\\"}, {"C:", "C:\\"}, {"", ""}};
    // A path that already ends in a backslash gets no second one. The empty path stays empty,
    // since a lone backslash would turn relative targets into paths from the root of the drive.
    for (const auto& c : cases) {
        TQuarry q;
        q.SetTargetPath(c.in);
        EXPECT_EQ(q.TargetPath(), c.out);
    }
}

TEST(ScanArchive, ListsMembersWithTheirHeaderData) {
    auto image = TwoMemberArchive();
    TMemoryStream stream(image);
    TQuarry q;
    TStringList list;
    q.ScanArchive(stream, list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], "one.txt");
    EXPECT_EQ(list[1], "dir\\two.bin");
    auto* first = static_cast<TQuarryFileInfo*>(list.Objects(0));
    auto* second = static_cast<TQuarryFileInfo*>(list.Objects(1));
    EXPECT_EQ(first->HeaderPosition, 21);
    // 21 + 25 + 7 + 5 = 58: archive header, member header, "one.txt" and "first". HeaderPosition
    // points to the member's header, not to its data.
    EXPECT_EQ(second->HeaderPosition, 21 + 25 + 7 + 5);
    EXPECT_EQ(second->FileDate, 0x5B8F5A3C);
    EXPECT_EQ(second->Attributes, 0x21);
    // Both sizes are 7 because the member is stored; they differ only when the data is packed.
    EXPECT_EQ(second->UnpackedSize, 7);
    EXPECT_EQ(second->CompressedSize, 7);
    EXPECT_EQ(second->Checksum, static_cast<int32_t>(ByteSum(Bytes("second!"))));
    EXPECT_FALSE(first->Locked());
    EXPECT_TRUE(second->Locked());
    TQuarry::FreeFileList(&list);
    EXPECT_EQ(list.Count(), 0);
    TQuarry::FreeFileList(nullptr);  // no list: nothing happens
}

TEST(ScanArchive, LockValues) {
    // Only values above zero lock a member. -1 is the case that tells this rule from a plain test
    // for non-zero.
    for (auto [lock, locked] : {std::pair{0, false}, {1, true}, {2, true}, {-1, false}}) {
        TestMember m = StoredMember("x", Bytes("x"));
        m.lock = lock;
        TMemoryStream stream(BuildArchive({m}));
        TStringList list;
        TQuarry().ScanArchive(stream, list);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(static_cast<TQuarryFileInfo*>(list.Objects(0))->Locked(), locked) << lock;
    }
}

TEST(ScanArchive, HeaderChecksInOrderWithTheirMessages) {
    auto good = BuildArchive({StoredMember("a", Bytes("abc"))}, "LH5");
    // Each helper changes a copy of good, so a case has exactly the damage it names. Offset 4
    // holds the fifth signature byte, 5 to 7 the method ID and 12 the archive type.
    auto withByte = [&](size_t at, uint8_t value) {
        auto v = good;
        v[at] = value;
        return v;
    };
    auto withId = [&](const char* id) {
        auto v = good;
        std::copy(id, id + 3, v.begin() + 5);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string message;  // "" = accepted
    } cases[] = {
        {"good", good, ""},
        {"fifth byte not 0x1A", withByte(4, 0x1B), "Can't recognize compressed file header"},
        {"lower-case signature", withByte(0, 'z'), "Can't recognize compressed file header"},
        {"type 0", withByte(12, 0), "Archive type must be caMulti"},
        {"type 2", withByte(12, 2), "Archive type must be caMulti"},
        {"signature checked before type", [&] { auto v = withByte(12, 2); v[1] = 'X'; return v; }(),
         "Can't recognize compressed file header"},
        {"type checked before method", [&] { auto v = withId("zzz"); v[12] = 0; return v; }(),
         "Archive type must be caMulti"},
        {"lower-case method ID", withId("lh5"), "Unrecognized compression method: \"lh5\" in header"},
        {"custom ID", withId("CUS"), ""},
        {"each built-in ID", withId("RLE"), ""},
    };
    for (const auto& c : cases) {
        TMemoryStream stream(c.image);
        TStringList list;
        TQuarry q;
        if (c.message.empty()) {
            EXPECT_NO_THROW(q.ScanArchive(stream, list)) << c.what;
            EXPECT_EQ(list.Count(), 1) << c.what;
        } else {
            try {
                q.ScanArchive(stream, list);
                ADD_FAILURE() << c.what << ": no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), c.message) << c.what;
            }
            // A refused header must leave nothing in the list, so a caller that catches the error
            // has no half-filled result to clean up.
            EXPECT_EQ(list.Count(), 0) << c.what << ": the list stays as it was";
        }
    }
}

// The table of cases above catches the base class and compares texts; this test pins the class
// that callers catch for each of the three checks.
TEST(ScanArchive, ExceptionClassesMatchTheChecks) {
    auto image = BuildArchive({StoredMember("a", Bytes("abc"))});
    image[4] = 0;
    TMemoryStream s1(image);
    TStringList list;
    EXPECT_THROW(TQuarry().ScanArchive(s1, list), EInvalidHeader);
    image = BuildArchive({StoredMember("a", Bytes("abc"))}, "NON", -1, 0);
    TMemoryStream s2(image);
    EXPECT_THROW(TQuarry().ScanArchive(s2, list), EInvalidHeaderArchiveType);
    image = BuildArchive({StoredMember("a", Bytes("abc"))}, "XYZ");
    TMemoryStream s3(image);
    EXPECT_THROW(TQuarry().ScanArchive(s3, list), EUnrecognizedCompressionMethod);
}

TEST(ScanArchive, RecognizeEventDecidesOnUnknownIDs) {
    auto image = BuildArchive({StoredMember("a", Bytes("abc"))}, "XYZ");
    for (bool accept : {false, true}) {
        TQuarry q;
        std::vector<std::string> offered;
        q.OnRecognize = [&](const std::string& id, bool& recognized) {
            offered.push_back(id);
            // The flag arrives as false, so a handler that does nothing refuses the ID, with the
            // same message as when no handler is set.
            EXPECT_FALSE(recognized);
            recognized = accept;
        };
        TMemoryStream stream(image);
        TStringList list;
        if (accept) {
            q.ScanArchive(stream, list);
            EXPECT_EQ(list.Count(), 1);
        } else {
            ExpectThrowsWithMessage<EUnrecognizedCompressionMethod>(
                [&] { q.ScanArchive(stream, list); }, "Unrecognized compression method: \"XYZ\" in header");
        }
        // Holds for both answers: the ID is offered exactly once per scan, as it stands in the
        // header.
        EXPECT_EQ(offered, std::vector<std::string>{"XYZ"});
    }
    // "CUS" is built in: no event.
    TQuarry q;
    bool fired = false;
    q.OnRecognize = [&](const std::string&, bool&) { fired = true; };
    auto cus = BuildArchive({StoredMember("a", Bytes("abc"))}, "CUS");
    TMemoryStream stream(cus);
    TStringList list;
    q.ScanArchive(stream, list);
    EXPECT_FALSE(fired);
}

TEST(ScanArchive, ShortStreamsAndCutMembers) {
    TStringList list;
    // 45 bytes of anything: nothing read, nothing raised.
    TMemoryStream junk45(std::vector<uint8_t>(45, 'q'));
    EXPECT_NO_THROW(TQuarry().ScanArchive(junk45, list));
    EXPECT_EQ(junk45.Position(), 0);
    // 46 bytes with a wrong signature: refused.
    TMemoryStream junk46(std::vector<uint8_t>(46, 'q'));
    EXPECT_THROW(TQuarry().ScanArchive(junk46, list), EInvalidHeader);

    // A member header cut short ends the list without an error.
    auto image = TwoMemberArchive();
    // The second header starts at 58 and needs 25 bytes, but only 20 are left. The first member is
    // complete and stays in the list.
    auto cut = std::vector<uint8_t>(image.begin(), image.begin() + 21 + 25 + 7 + 5 + 20);
    TMemoryStream cutStream(cut);
    TQuarry().ScanArchive(cutStream, list);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();

    // A name cut short ends it too; an empty name is a name.
    TestMember unnamed = StoredMember("", Bytes("data"));
    auto withEmptyName = BuildArchive({unnamed});
    TMemoryStream s(withEmptyName);
    TQuarry().ScanArchive(s, list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], "");
}

TEST(ScanArchive, GoesOnPastTotalSizeAndAppendsToTheList) {
    auto image = TwoMemberArchive();
    auto trailing = BuildArchive({StoredMember("x", Bytes("y"))});
    // Data behind the archive that reads as whole member headers is listed.
    image.insert(image.end(), trailing.begin() + 21, trailing.end());
    TMemoryStream stream(image);
    TStringList list;
    TQuarry q;
    q.ScanArchive(stream, list);
    EXPECT_EQ(list.Count(), 3);
    // The first scan leaves the stream behind the last member. Without going back, the second
    // would have no archive header to read.
    stream.SetPosition(0);
    q.ScanArchive(stream, list);  // a second scan appends
    EXPECT_EQ(list.Count(), 6);
}

TEST(ScanArchive, NegativeSizesCannotMakeTheScanLoop) {
    TestMember m = StoredMember("loop", Bytes("abcd"));
    auto image = BuildArchive({m});
    // CompressedSize := -(25 + 4): a literal reading would step back onto
    // the same header for ever.
    byte_order::PutI32(image.data() + 21 + 12, -29);
    TMemoryStream stream(image);
    TStringList list;
    TQuarry().ScanArchive(stream, list);
    // Getting here at all is the main point, as a scan that loops would not return. The bounds
    // leave open whether the damaged member is followed by one more entry, but rule out repeats.
    EXPECT_GE(list.Count(), 1);
    EXPECT_LE(list.Count(), 2);
}

TEST(ScanArchive, ScanArchiveFileOpensAndReports) {
    ScratchDir dir;
    WriteFileBytes(dir / "a.zolk", TwoMemberArchive());
    TStringList list;
    TQuarry q;
    q.ScanArchiveFile(dir / "a.zolk", list);
    EXPECT_EQ(list.Count(), 2);
    ExpectThrowsWithMessage<EFOpenError>([&] { q.ScanArchiveFile(dir / "missing.zolk", list); },
                                         "Cannot open file " + (dir / "missing.zolk"));
}

// The platform layer hands the system's code and reason up with the error,
// so that no portable code has to ask the system for them afterwards.
TEST(ScanArchive, OpenErrorsCarryTheSystemsReason) {
    ScratchDir dir;
    // POSIX lets a directory be opened for reading and fails only at the first read. The EISDIR
    // case therefore checks that the constructor itself refuses it.
    for (const auto& [path, code] : {std::pair{dir / "missing.zolk", ENOENT}, std::pair{dir.Path(), EISDIR}}) {
        try {
            TFileStream stream(path, TFileMode::fmOpenRead);
            ADD_FAILURE() << path << " opened";
        } catch (const EFOpenError& e) {
            // The code is compared as well as the text, so callers can tell the cases apart
            // without parsing a message.
            EXPECT_EQ(e.Error.Code, code) << path;
            EXPECT_EQ(e.Error.Reason, std::strerror(code)) << path;
        }
    }
}
