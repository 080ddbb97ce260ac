#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// test ends; and whole-file helpers for tests that check bytes on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace orv::test {

class TempFolder {
  public:
    TempFolder() {
        static std::atomic<int> serial{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("orv-" + std::string(info ? info->name() : "test") + "-" +
                 std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Folders at every name a damaged file's copy could take (NAME.bad, NAME.2.bad ... NAME.99.bad),
// so that no copy of `file` can be made.
inline void take_every_bad_name(const std::filesystem::path& file) {
    for (int n = 1; n <= 99; n++) {
        std::string name = file.filename().string();
        if (n > 1) name.append(".").append(std::to_string(n));
        std::filesystem::create_directories(file.parent_path() / name.append(".bad"));
    }
}

} // namespace orv::test
