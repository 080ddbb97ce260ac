#pragma once
// For the libFuzzer targets of the TOML files, from LLVMFuzzerInitialize: unless the command
// line sets -max_len, inputs of up to 64 KB. Without a larger file in the corpus libFuzzer keeps
// to 4096 bytes, too short for documents nested thousands of levels deep.

#include <string_view>
#include <vector>

namespace orv::fuzz {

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

} // namespace orv::fuzz
