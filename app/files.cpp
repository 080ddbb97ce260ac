#include "app/files.h"

#include "base/file_read.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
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

Result<std::filesystem::path> keep_bad_copy(const std::filesystem::path& path,
                                            std::string_view bytes) {
    constexpr int MOST = 99;
    for (int n = 1; n <= MOST; n++) {
        const std::filesystem::path at = platform::numbered_name(path, n, ".bad");
        std::error_code ec;
        if (!std::filesystem::is_symlink(at, ec)) {
            const FileRead there = read_file(at);
            if (there.status == FileRead::Status::Ok && there.bytes == bytes) return at;
        }
        Result<bool> written = platform::write_new_file(
            at, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        if (!written) return std::move(written).error();
        if (*written) return at;
    }
    return Error(fmt::format("every name up to {}.{}.bad is taken", path.filename().string(), MOST))
        .context(fmt::format("keeping {}", path.string()));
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
