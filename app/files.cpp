/*
 * Reads the player's files whole, with the path helpers their readers and writers share. read_file
 * tells a missing path apart from one that is there but cannot be read, so that callers replace
 * only what is absent. keep_bad_copy uses read_file to find or make a numbered ".bad" copy before
 * a damaged file is given up. absolute_normal_path turns a path, taken relative to what
 * working_folder returns, into the single form used for comparison, and consults the disk only for
 * the part up to the last "..".
 */
#include "app/files.h"

#include "base/file_read.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace orv {

FileRead read_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // Only not_found counts as Missing; a folder, a special file or a failed status call falls
    // through to Unreadable.
    if (st.type() == fs::file_type::not_found) return {};
    // out starts as the answer for a path that is not a regular file; a failed read below replaces
    // only its error text.
    FileRead out{FileRead::Status::Unreadable, {}, "not a regular file"};
    if (ec || st.type() != fs::file_type::regular) return out;
    Result<std::string> text = read_text_file(path);
    if (!text) {
        out.error = text.error().to_string();
        return out;
    }
    return {FileRead::Status::Ok, std::move(*text), {}};
}

Result<std::filesystem::path> keep_bad_copy(const std::filesystem::path& path,
                                            std::string_view bytes) {
    constexpr int MOST = 99;
    for (int n = 1; n <= MOST; n++) {
        const std::filesystem::path at = platform::numbered_name(path, n, ".bad");
        std::error_code ec;
        // A link at a candidate name is not read, so its target is never taken as a matching copy.
        if (!std::filesystem::is_symlink(at, ec)) {
            const FileRead there = read_file(at);
            // A copy of these same bytes from an earlier run is reused, so meeting the same
            // damaged file again does not use up new names.
            if (there.status == FileRead::Status::Ok && there.bytes == bytes) return at;
        }
        Result<bool> written = platform::write_new_file(
            at, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        // A write error ends the search at once and is returned as is.
        if (!written) return std::move(written).error();
        // Otherwise the name is taken, and the loop goes on to the next number.
        if (*written) return at;
    }
    // After 99 names the message reads, for example, "every name up to settings.toml.99.bad is
    // taken".
    return Error(fmt::format("every name up to {}.{}.bad is taken", path.filename().string(), MOST))
        .context(fmt::format("keeping {}", path.string()));
}

std::string LeftAsItIs::text(std::string_view name) const {
    std::string out(name);
    out += damaged ? " is damaged and could not be kept aside" : " could not be read";
    if (!cause.empty()) out += " (" + cause + ")";
    return out;
}

bool is_state_file_name(std::string_view name) {
    for (std::string_view ending : {std::string_view(".state"), std::string_view(".png")}) {
        // The +4 leaves room for ".sN" and at least one stem character: "x.s1.png" (8 characters)
        // can match, but ".s1.png" (7) cannot.
        if (name.size() < ending.size() + 4 || !name.ends_with(ending)) continue;
        // slot is the three characters before the ending, e.g. ".s3" in "game.s3.state".
        const std::string_view slot = name.substr(name.size() - ending.size() - 3, 3);
        if (slot[0] == '.' && slot[1] == 's' && slot[2] >= '1' && slot[2] <= '9') return true;
    }
    return false;
}

size_t remove_stale_state_temporaries(const std::filesystem::path& folder) {
    return platform::remove_stale_temporaries_if(folder, is_state_file_name);
}

std::filesystem::path working_folder() {
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    // On failure the result is empty, and absolute_normal_path then leaves a relative path
    // relative.
    if (ec) here.clear();
    return here;
}

std::filesystem::path absolute_normal_path(const std::filesystem::path& path,
                                           const std::filesystem::path& working_folder) {
    const std::filesystem::path whole =
        path.is_absolute() || working_folder.empty() ? path : working_folder / path;
    std::vector<std::filesystem::path> parts;
    for (const std::filesystem::path& part : whole.relative_path()) parts.push_back(part);
    size_t from = 0;
    std::filesystem::path out = whole.root_path();
    // Example: in "/x/link/../y" the parts are x, link, .., y. The last ".." is the third part, so
    // end is 3 and head is "/x/link/..". canonical follows the link before going up, and the loop
    // below resumes at "y".
    const auto last_up = std::find(parts.rbegin(), parts.rend(), "..");
    if (last_up != parts.rend()) {
        const size_t end = size_t(parts.rend() - last_up);
        std::filesystem::path head = whole.root_path();
        for (size_t i = 0; i < end; i++) head /= parts[i];
        std::error_code ec;
        std::filesystem::path real = std::filesystem::canonical(head, ec);
        // If canonical fails (for example, a part does not exist), from stays 0 and every part,
        // including each "..", is resolved by name below.
        if (!ec) {
            out = std::move(real);
            from = end;
        }
    }
    for (size_t i = from; i < parts.size(); i++) {
        const std::filesystem::path& part = parts[i];
        if (part.empty() || part == ".") continue;
        // ".." drops the last component. With nothing left to drop, an absolute path ignores it at
        // the root, while a relative path keeps it.
        if (part == ".." && out.has_relative_path()) {
            out = out.parent_path();
        } else if (part != ".." || !out.has_root_directory()) {
            out /= part;
        }
    }
    return out;
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The system's message, with the context "creating FOLDER".
    if (ec) return Error(ec.message()).context(fmt::format("creating {}", folder.string()));
    return {};
}

} // namespace orv
