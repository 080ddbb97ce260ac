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

void keep_bad_copy(const std::filesystem::path& path, std::string_view bytes) {
    (void)platform::write_atomic(bad_path(path), bytes);
}

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error(ec.message()).context(fmt::format("creating {}", folder.string()));
    return {};
}

} // namespace orv
