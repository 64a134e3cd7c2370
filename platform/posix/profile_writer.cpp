// The profile-string writer on POSIX, in the bytes of Windows' own: lines
// end in CR LF, "[Section]" headers, "Key=Value" lines.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/filesys.h"
#include "platform/posix/services.h"
#include "platform/posix/work_directory.h"

namespace platform::posix {

namespace {

// Sets one key of a sectioned text file by reading it whole, changing its lines in memory and
// writing everything back. WriteString cuts the text into lines that keep their own ends, finds
// the section's header, then the key below it, and replaces or adds one entry. Names are compared
// after Trim has taken spaces and tabs off both sides. A file that does not exist counts as empty
// and is created.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// One line of the file: its text and its own line end, kept as they were.
struct Line {
    std::string text;
    std::string end;
};

bool ReadAll(const std::string& native, std::string& out, bool& exists) {
    int fd = OpenPath(native, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WriteAll(const std::string& native, const std::string& data) {
    int fd = OpenPath(native, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int reason = errno;  // for the caller's message
            ::close(fd);
            errno = reason;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace

bool TPosixProfileWriter::WriteString(const std::string& fileName, const std::string& section,
                                      const std::string& key, const std::string& value) {
    const std::string native = NativePath(fileName);
    std::string text;
    bool exists = false;
    if (!ReadAll(native, text, exists)) return false;

    std::vector<Line> lines;
    for (size_t p = 0; p < text.size();) {
        size_t e = text.find_first_of("\r\n", p);
        Line l;
        if (e == std::string::npos) {
            l.text = text.substr(p);
            p = text.size();
        } else {
            l.text = text.substr(p, e - p);
            // CR LF is one line end, a lone CR or LF another. "a\r\nb" gives e = 1 and endLen = 2,
            // so the next line starts at 3 and has an empty end.
            size_t endLen = (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1;
            l.end = text.substr(e, endLen);
            p = e + endLen;
        }
        lines.push_back(std::move(l));
    }

    const std::string entry = key + "=" + value;
    auto isHeader = [](const std::string& t) {
        std::string s = Trim(t);
        return s.size() >= 2 && s.front() == '[' && s.find(']') != std::string::npos;
    };
    // lines.size() stands for "no such section".
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string s = Trim(lines[i].text);
        // "[ Setup ]" has its ']' at 8, so 7 characters from index 1 are taken and trimmed to
        // "Setup".
        if (isHeader(s) && SameTextAscii(Trim(s.substr(1, s.find(']') - 1)), section)) {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        // A new section at the end, after a blank line when the file has text.
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
        if (!lines.empty()) lines.push_back({"", "\r\n"});
        lines.push_back({"[" + section + "]", "\r\n"});
        lines.push_back({entry, "\r\n"});
    } else {
        // Starts at the header, so a section without lines gets its entry right below it.
        size_t lastInSection = header;
        bool done = false;
        // Stopping at the next header keeps the same key in another section untouched.
        for (size_t i = header + 1; i < lines.size() && !isHeader(lines[i].text); ++i) {
            const std::string& t = lines[i].text;
            size_t eq = t.find('=');
            if (eq != std::string::npos && SameTextAscii(Trim(t.substr(0, eq)), key)) {
                lines[i].text = entry;
                done = true;
                break;
            }
            if (!Trim(t).empty()) lastInSection = i;
        }
        if (!done) {
            // Without a line end, "A=1" and the new "B=2" would run together as "A=1B=2".
            if (lines[lastInSection].end.empty()) lines[lastInSection].end = "\r\n";
            // Blank lines that close the section stay below the entry: with the header at 0, keys
            // at 1 and 2 and a blank at 3, it goes in at 3.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastInSection + 1), Line{entry, "\r\n"});
        }
    }

    std::string out;
    for (const Line& l : lines) out += l.text + l.end;
    return WriteAll(native, out);
}

}  // namespace platform::posix
