#pragma once
// For the libFuzzer targets, from LLVMFuzzerInitialize: their seeds and the longest input.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orv::fuzz {

// Unless the command line sets -max_len, inputs of up to 64 KB. Without a larger file in the
// corpus libFuzzer keeps to 4096 bytes, too short for documents nested thousands of levels deep.
inline void default_max_len(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::string_view((*argv)[i]).starts_with("-max_len=")) return;
    }
    static char flag[] = "-max_len=65536";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(flag);
    args.push_back(nullptr);
    *argv = args.data();
    *argc += 1;
}

// Writes each seed of the lists, in order, as "seed-N" into the first corpus folder on the command
// line, unless a file of that name is there, so a run starts from them. Without a corpus folder
// nothing is written.
inline void add_seeds(int argc, char** argv,
                      std::initializer_list<std::vector<std::string>> lists) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::error_code ec;
        if (arg.starts_with("-") || !std::filesystem::is_directory(arg, ec)) continue;
        size_t n = 0;
        for (const std::vector<std::string>& seeds : lists) {
            for (const std::string& seed : seeds) {
                const std::filesystem::path file =
                    std::filesystem::path(arg) / ("seed-" + std::to_string(++n));
                if (std::filesystem::exists(file, ec)) continue;
                std::ofstream(file, std::ios::binary) << seed;
            }
        }
        return;
    }
}

} // namespace orv::fuzz
