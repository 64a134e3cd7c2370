#include "archive/extract_policy.h"

#include "archive/printable.h"
#include "archive/quarry.h"
#include "platform/filesys.h"

namespace fs = std::filesystem;

namespace {

bool Inside(const fs::path& p, const fs::path& root) {
    fs::path r = p.lexically_relative(root);
    return !r.empty() && *r.begin() != "..";
}

// Drops an empty last element ("a/b/" names the same as "a/b").
fs::path WithoutTrailingSeparator(const fs::path& p) {
    return !p.has_filename() && p.has_relative_path() ? p.parent_path() : p;
}

}  // namespace

TExtractPolicy::TExtractPolicy(const std::string& base, bool absoluteNames)
    : givenBase_(base), absoluteNames_(absoluteNames) {
    std::error_code ec;
    // Always an absolute base: with an empty one a name such as "/etc/x",
    // relative by the format, would be an absolute path on this system.
    base_ = fs::absolute(base.empty() ? "." : base, ec);
    if (ec) throw Exception(base + ": " + ec.message());
    base_ = WithoutTrailingSeparator(base_.lexically_normal());
    realBase_ = fs::weakly_canonical(base_, ec);
    if (ec) realBase_ = base_;
    targetPath_ = platform::CorePath(base_.string());
    if (targetPath_.empty() || targetPath_.back() != '\\') targetPath_ += '\\';
}

std::string TExtractPolicy::CheckAndClearTarget(const std::string& target, std::string& shown, std::string& refusal) const {
    refusal.clear();
    const bool relative = target.compare(0, targetPath_.size(), targetPath_) == 0;
    const std::string name = relative ? target.substr(targetPath_.size()) : target;
    const fs::path p = fs::path(platform::NativePath(target)).lexically_normal();
    fs::path rel = relative ? p.lexically_relative(base_) : fs::path();
    shown = Printable(relative ? (givenBase_.empty() ? rel : fs::path(givenBase_) / rel).string()
                               : platform::NativePath(name));

    if (TQuarry::EscapesTarget(name)) {
        refusal = "unsafe member name (a '..' segment), not written";
        return {};
    }
    // Such a name opens the device, whatever folder it stands in.
    if (const std::string device = platform::ReservedSegment(name); !device.empty()) {
        refusal = "'" + Printable(device) + "' is a name this system keeps for a device, not written";
        return {};
    }
    if (!relative && !absoluteNames_) {
        refusal = "absolute member name refused (use --absolute-names to write it)";
        return {};
    }
    if (!p.has_filename() || (relative && (rel.empty() || rel == "."))) {
        refusal = "the member name names no file, not written";
        return {};
    }
    if (relative) {
        if (!Inside(p, base_)) {  // a guard: ".." is refused above already
            refusal = "leaves the target directory, not written";
            return {};
        }
        // The member's directories inside the chosen one: a symlink among
        // them must not lead out, and a file must not stand in their way.
        fs::path dir = base_;
        for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
            dir /= *it;
            std::error_code statError;
            const fs::file_status st = fs::symlink_status(dir, statError);
            if (st.type() == fs::file_type::not_found) break;  // made anew from here on
            if (statError) {
                refusal = "cannot examine " + Printable(dir.string()) + ": " + statError.message();
                return {};
            }
            if (fs::is_symlink(st)) {
                std::error_code ec;
                fs::path to = fs::canonical(dir, ec);
                if (ec || !Inside(to, realBase_)) {
                    refusal = "its directory " + Printable(dir.lexically_relative(base_).string()) +
                              " is a symbolic link" + (ec ? " that leads nowhere" : " to " + Printable(to.string())) +
                              ", outside the target directory; not written";
                    return {};
                }
                if (!fs::is_directory(to, ec)) {
                    refusal = Printable(dir.string()) + " is in the way of its directory (not a directory)";
                    return {};
                }
            } else if (!fs::is_directory(st)) {
                refusal = Printable(dir.string()) + " is in the way of its directory (not a directory)";
                return {};
            }
        }
    }
    // Whatever stands at the path is replaced, not written through: a
    // symlink (dangling or not), a FIFO, a read-only file.
    std::error_code statError;
    const fs::file_status st = fs::symlink_status(p, statError);
    if (!statError && st.type() != fs::file_type::not_found) {
        if (fs::is_directory(st)) {
            refusal = "Cannot create file " + shown + ": Is a directory";
            return {};
        }
        std::error_code removeError;
        bool removed = fs::remove(p, removeError);
        // Windows refuses to delete a read-only file: make it writable first.
        if (!removed && !fs::is_symlink(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none) {
            std::error_code ignored;
            fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ignored);
            removed = fs::remove(p, removeError);
        }
        if (!removed) {
            refusal = "cannot replace " + shown + ": " + removeError.message();
            return {};
        }
    }
    return platform::CorePath(p.string());
}
