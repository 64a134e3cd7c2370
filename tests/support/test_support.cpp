// Helpers shared by the tests: fixtures, scratch directories, archives in memory, commands.
#include "tests/support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "codecs/methods.h"

namespace testing_support {

std::string DataPath(const std::string& relative) { return std::string(SETUP32_TEST_DATA) + "/" + relative; }

std::string BinPath(const std::string& name) { return std::string(SETUP32_BIN_DIR) + "/" + name; }

// Throws when the file cannot be opened, so a missing fixture stops the test there instead of
// passing on as empty content; a file that exists but is empty gives an empty vector.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
    auto v = ReadFileBytes(path);
    return std::string(v.begin(), v.end());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer; path_ is taken only
    // afterwards, when tmpl holds the real name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "setup32-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep this destructor from throwing. A directory gets its owner bits
    // back before the iterator is incremented, and it is the increment that goes down into it.
    std::error_code ec;
    // Files made read-only by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // Runs even when the walk above stopped early, and its own failure is dropped.
    std::filesystem::remove_all(path_, ec);
}

uint8_t UnusedMethodNumber() {
    // Wider than the uint8_t it returns: a byte counter would wrap from 255 to 0 and never reach
    // the 256 that ends a search of a full table.
    unsigned n = 0;
    while (n < 256 && codec_methods::FindMethod(static_cast<uint8_t>(n)) != nullptr) ++n;
    if (n == 256) throw std::logic_error("the method table leaves no number unused");
    return static_cast<uint8_t>(n);
}

uint32_t ByteSum(const std::vector<uint8_t>& bytes) {
    uint32_t s = 0;
    for (uint8_t b : bytes) s += b;
    return s;
}

TestMember StoredMember(const std::string& name, const std::vector<uint8_t>& content) {
    TestMember m;
    m.name = name;
    m.packed = content;
    m.unpackedSize = static_cast<int32_t>(content.size());
    m.method = 0;
    m.checksum = static_cast<int32_t>(ByteSum(content));
    return m;
}

// When every byte is a literal, the packed form, the sizes and the byte sum equal those of a
// stored member, so only the method number changes.
TestMember RleMember(const std::string& name, const std::string& content) {
    TestMember m = StoredMember(name, Bytes(content));
    m.method = 1;
    return m;
}

std::vector<uint8_t> BuildArchive(const std::vector<TestMember>& members, const char* methodID,
                                  int32_t totalSize, uint8_t archiveType) {
    ArchiveHeader h;
    std::copy(archive_format::kSignature, archive_format::kSignature + 5, h.Signature);
    // Exactly three characters are taken and no terminator, so methodID must point to at least
    // three.
    for (int i = 0; i < 3; ++i) h.MethodID[i] = methodID[i];
    int32_t sum = 0;
    for (const auto& m : members) sum += m.unpackedSize;
    // Only a negative value asks for the sum. With members of 5 and 7 bytes, -1 writes 12 while 0
    // writes 0, which lets a test state a false total.
    h.TotalSize = totalSize < 0 ? sum : totalSize;
    h.ArchiveType = archiveType;
    std::vector<uint8_t> out(archive_format::kArchiveHeaderSize);
    h.Encode(out.data());
    for (const auto& m : members) {
        MemberHeader mh;
        mh.NameLength = static_cast<int16_t>(m.name.size());
        mh.FileDate = m.fileDate;
        mh.Attributes = m.attributes;
        mh.UnpackedSize = m.unpackedSize;
        // Only the header field changes. The bytes appended below are still the whole of packed,
        // so the next member header follows the real data and not the stated size.
        mh.CompressedSize = m.compressedSize.value_or(static_cast<int32_t>(m.packed.size()));
        mh.Method = m.method;
        mh.Checksum = m.checksum;
        mh.Lock = m.lock;
        uint8_t raw[archive_format::kMemberHeaderSize];
        mh.Encode(raw);
        out.insert(out.end(), raw, raw + sizeof raw);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.packed.begin(), m.packed.end());
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    // Takes the low byte of each output directly. The standard fixes mt19937's sequence but not
    // that of its distributions, so the bytes are also the same with every standard library.
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

CommandResult RunCommand(const std::string& commandLine) {
    char outName[] = "/tmp/setup32-out-XXXXXX";
    char errName[] = "/tmp/setup32-err-XXXXXX";
    // mkstemp creates both files under unique names. The shell reopens them by name, so the
    // descriptors are not needed further.
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
    ::close(outFd);
    ::close(errFd);
    // The parentheses make the redirections cover a whole list such as "a; b", not just its last
    // command. Input from /dev/null gives a command that reads it an immediate end instead of a
    // wait.
    std::string full = "(" + commandLine + ") >" + outName + " 2>" + errName + " </dev/null";
    int status = std::system(full.c_str());
    CommandResult r;
    // -1 means that the shell did not exit normally, so it cannot be confused with an exit code,
    // which is 0 to 255.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const char* name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    r.out = slurp(outName);
    r.err = slurp(errName);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

}  // namespace testing_support
