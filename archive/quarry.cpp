// Listing an archive: the header checks, member headers and the file list.
#include "archive/quarry.h"

#include <cstring>

#include "platform/filesys.h"

// Closes a non-empty path with a backslash because TargetOf joins it to the member name by plain
// concatenation: "out" is stored as "out\", so member "a.txt" goes to "out\a.txt". An empty path
// stays empty, which leaves member names unprefixed.
void TQuarry::SetTargetPath(const std::string& value) {
    if (!value.empty() && value.back() != '\\')
        targetPath_ = value + '\\';
    else
        targetPath_ = value;
}

// The built-in table is asked first, so OnRecognize hears only of IDs that the table lacks. An ID
// that neither accepts raises an exception, which ends the listing or expansion before the first
// member is read.
int TQuarry::RecognizeMethod(const std::string& methodID) {
    if (const codec_methods::MethodInfo* m = codec_methods::FindMethodByID(methodID)) return m->number;
    if (OnRecognize) {
        bool recognized = false;
        OnRecognize(methodID, recognized);
        if (recognized) return archive_format::kCustom;
    }
    throw EUnrecognizedCompressionMethod(methodID);
}

void TQuarry::ReadArchiveHeader(TStream& stream, ArchiveHeader& header, std::string& methodID) {
    if (stream.Size() - stream.Position() < archive_format::kArchiveHeaderSize) {
        header = ArchiveHeader{};  // too short to hold a header: an empty archive
        header.ArchiveType = archive_format::kArchiveTypeMulti;
        return;
    }
    uint8_t raw[archive_format::kArchiveHeaderSize];
    stream.ReadBuffer(raw, sizeof raw);
    header.Decode(raw);
    if (std::memcmp(header.Signature, archive_format::kSignature, 5) != 0) throw EInvalidHeader();
    if (header.ArchiveType != archive_format::kArchiveTypeMulti) throw EInvalidHeaderArchiveType();
    // Takes exactly three bytes, so the header field needs no terminating zero.
    methodID.assign(header.MethodID, 3);
    RecognizeMethod(methodID);  // accepts or refuses; the number itself is not used
}

// False ends the caller's loop without an error, whether the stream is used up or breaks off
// inside a header or name. On true the stream stands at the first byte of the member's data, where
// ExpandArchive and ScanArchive carry on.
bool TQuarry::ReadMemberHeader(TStream& stream, MemberHeader& header, std::string& name) {
    uint8_t raw[archive_format::kMemberHeaderSize];
    if (stream.Read(raw, sizeof raw) != static_cast<int32_t>(sizeof raw)) return false;
    header.Decode(raw);
    // Cast to size_t, a negative length would ask for an enormous string.
    if (header.NameLength < 0) return false;
    name.assign(static_cast<size_t>(header.NameLength), '\0');
    return stream.Read(name.data(), header.NameLength) == header.NameLength;
}

void TQuarry::ScanArchive(TStream& stream, TStringList& list) {
    ScanEach(stream, [&list](const std::string& name, const TQuarryFileInfo& info) {
        list.AddObject(name, std::make_unique<TQuarryFileInfo>(info));
    });
}

void TQuarry::ScanArchiveFile(const std::string& fileName, TStringList& list) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    ScanArchive(stream, list);
}

// Frees the attached objects before the entries go; the list itself stays with the caller.
void TQuarry::FreeFileList(TStringList* list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->Count(); ++i) list->FreeObject(i);
    list->Clear();
}

// Returns the sum that ExpandMember compares with the header's checksum.
int32_t TQuarry::ExpandStream(TStream& dest, TStream& source, int32_t packedSize,
                              int32_t expandedSize, uint8_t method) {
    return ExpandCodecStream(dest, source, packedSize, expandedSize, method, OnShowProgress);
}
