#include "app/files.h"

#include "base/file_read.h"
#include "platform/files.h"

#include <system_error>

namespace orv {

FileRead read_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return {};
    FileRead out{FileRead::Status::Unreadable, {}, "not a regular file"};
    if (ec || st.type() != fs::file_type::regular) return out;
    Result<std::string> text = read_text_file(path);
    if (!text) {
        out.error = text.error().to_string();
        return out;
    }
    return {FileRead::Status::Ok, std::move(*text), {}};
}

std::filesystem::path bad_path(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    out += ".bad";
    return out;
}

Result<void> keep_bad_copy(const std::filesystem::path& path, std::string_view bytes) {
    return platform::write_atomic(bad_path(path), bytes);
}

bool is_state_file_name(std::string_view name) {
    for (std::string_view ending : {std::string_view(".state"), std::string_view(".png")}) {
        if (name.size() < ending.size() + 4 || !name.ends_with(ending)) continue;
        const std::string_view slot = name.substr(name.size() - ending.size() - 3, 3);
        if (slot[0] == '.' && slot[1] == 's' && slot[2] >= '1' && slot[2] <= '9') return true;
    }
    return false;
}

size_t remove_stale_state_temporaries(const std::filesystem::path& folder) {
    return platform::remove_stale_temporaries_if(folder, is_state_file_name);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error(ec.message()).context(fmt::format("creating {}", folder.string()));
    return {};
}

} // namespace orv
