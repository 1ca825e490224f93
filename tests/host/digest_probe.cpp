// Helper for the digest test: replaces its own file on disk with other bytes,
// then prints the digest of the running program.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/digest.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::filesystem::path self = argv[1];
    std::filesystem::remove(self);
    std::ofstream(self, std::ios::binary) << "a newer program";
    auto digest = mabrint::host::exe_md5_task();
    if (!digest) {
        std::printf("error: %s\n", digest.error().c_str());
        return 1;
    }
    std::printf("%s\n", digest.value().c_str());
    return 0;
}
