// TQuarry: reads archives, lists their members and expands chosen members
// to files. It only reads; the packing side lives in packer/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "format/archive_format.h"
#include "codecs/codec.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/string_list.h"

// --- exceptions of the archive component (codec ones are in codecs/codec.h)
class EInvalidHeader : public Exception {
public:
    EInvalidHeader() : Exception("Can't recognize compressed file header") {}
};
class EInvalidHeaderArchiveType : public Exception {
public:
    EInvalidHeaderArchiveType() : Exception("Archive type must be caMulti") {}
};
class EUnrecognizedCompressionMethod : public Exception {
public:
    explicit EUnrecognizedCompressionMethod(const std::string& id)
        : Exception("Unrecognized compression method: \"" + id + "\" in header") {}
};
class EInsufficientDiskSpace : public Exception {
public:
    explicit EInsufficientDiskSpace(const std::string& target)
        : Exception("Not enough disk space to expand " + target) {}
};
class EBadChecksum : public Exception {
public:
    EBadChecksum() : Exception("Bad checksum during expansion -- data may be invalid") {}
};
class EInvalidKey : public Exception {
public:
    EInvalidKey() : Exception("File locked -- valid key required") {}
};
// A member name that climbs out of its place with a ".." segment.
class EUnsafeMemberName : public Exception {
public:
    explicit EUnsafeMemberName(const std::string& name)
        : Exception("Member name leaves the target directory: " + name) {}
};
// A member whose method has no decoder here (method 3 without an OnExpand
// handler, or an unknown number); its data is passed over.
class EUnsupportedMethod : public Exception {
public:
    explicit EUnsupportedMethod(int method)
        : Exception("Cannot expand member: no decoder for method " + std::to_string(method)) {}
};

enum class TQuarryProcessMode : uint8_t { qpmNone = 0, qpmExpand = 1 };

using TFilenameCheckEvent = std::function<void(std::string& filepath, TQuarryProcessMode mode)>;
using TExpandEvent = std::function<void(TStream& dest, TStream& source, int32_t Sourcesize,
                                        int32_t Destsize, const std::string& CompressID,
                                        int32_t& checksum)>;
using TRecognizeEvent = std::function<void(const std::string& CompressID, bool& recognized)>;

// The header of one member and where it stands, attached to its entry by
// ScanArchive.
class TQuarryFileInfo : public TObject, public MemberHeader {
public:
    TQuarryFileInfo(const MemberHeader& header, int32_t headerPosition)
        : MemberHeader(header), HeaderPosition(headerPosition) {}
    int32_t HeaderPosition = 0;
    bool Locked() const { return Lock > 0; }
    // Where the member's data starts: behind its header and its name.
    int64_t DataPosition() const {
        return int64_t{HeaderPosition} + archive_format::kMemberHeaderSize + NameLength;
    }
};

class TQuarry {
public:
    // --- published properties
    const std::string& TargetPath() const { return targetPath_; }
    void SetTargetPath(const std::string& value);
    bool MakeDirectories = false;
    bool ExceptionOnFileError = false;
    bool CheckSpaceBeforeExpand = false;
    TExpandEvent OnExpand;
    TFilenameCheckEvent OnCheckFile;
    TRecognizeEvent OnRecognize;
    TShowProgressEvent OnShowProgress;
    // Test run: members are expanded and checked exactly as for files, but
    // into nowhere; no file or directory is made and no space is checked.
    bool TestOnly = false;

    // --- listing
    void ScanArchive(TStream& stream, TStringList& list);
    // The same scan, each member handed over as it is read and kept by no
    // one: a listing whose memory does not grow with the archive (quarry's;
    // archive/expand_walk.cpp).
    using TMemberScanEvent = std::function<void(const std::string& name, const TQuarryFileInfo& info)>;
    void ScanArchive(TStream& stream, const TMemberScanEvent& onMember);
    void ScanArchiveFile(const std::string& fileName, TStringList& list);
    static void FreeFileList(TStringList* list);

    // --- expansion
    void ExpandArchive(TStream& stream, TStringList* selectionList);
    void ExpandArchiveFile(const std::string& fileName, TStringList* selectionList);

    // --- used inside the component (public for tests and tools)
    void ReadArchiveHeader(TStream& stream, ArchiveHeader& header, std::string& methodID);
    static bool ReadMemberHeader(TStream& stream, MemberHeader& header, std::string& name);
    int RecognizeMethod(const std::string& methodID);
    int32_t ExpandStream(TStream& dest, TStream& source, int32_t packedSize,
                         int32_t expandedSize, uint8_t method);
    static bool NameInList(const TStringList& list, const std::string& name);
    int32_t SpaceForTarget(const std::string& target);
    static void MakeDirectoryPath(const std::string& path);
    // Everything up to and including the last separator of path ('\\' or
    // '/', and ':' where the platform names drives with it).
    static std::string DirectoryPart(const std::string& path);
    // True for a name with a ".." segment (between backslashes or slashes).
    static bool EscapesTarget(const std::string& name);
    // Expands the member whose data begins at stream's position to target:
    // free space, directories, the file, its data, date and attributes.
    // False when the file could not be made and the quarry passes such
    // members over (ExceptionOnFileError false).
    bool ExpandToFile(TStream& stream, const MemberHeader& mh, const std::string& methodID,
                      const std::string& target);
    void ExpandMember(TStream& dest, TStream& source, int32_t compressedSize,
                      int32_t unpackedSize, int32_t checksum, uint8_t method,
                      const std::string& methodID, int32_t lock);

private:
    // The scan of both ScanArchive forms, the member handed to onMember(name,
    // info) as it is read: a template, so that the stub's list form carries
    // no std::function.
    template <class TOnMember>
    void ScanEach(TStream& stream, TOnMember&& onMember) {
        constexpr int kSmallest = archive_format::kArchiveHeaderSize + archive_format::kMemberHeaderSize;
        if (stream.Size() - stream.Position() < kSmallest) return;
        ArchiveHeader header;
        std::string methodID;
        ReadArchiveHeader(stream, header, methodID);
        MemberHeader mh;
        std::string name;
        while (ReadMemberHeader(stream, mh, name)) {
            const auto position =
                static_cast<int32_t>(stream.Position() - archive_format::kMemberHeaderSize - mh.NameLength);
            onMember(name, TQuarryFileInfo(mh, position));
            // A negative size would step back onto headers already read and
            // the scan would never end; such a member is taken as having no data.
            if (mh.CompressedSize > 0) stream.Seek(mh.CompressedSize, TSeekOrigin::soCurrent);
        }
    }

    std::string targetPath_;
};
