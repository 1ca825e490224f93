// Program-digest speed: our file_md5_hex against a bare read-and-hash loop
// over the same file, in the same run. Prints the ratio ours / raw.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/digest.hpp"

namespace {

// Both benchmarks hash one temporary file, which the first call of bench_file writes and later
// calls only name, so neither timed loop pays for making it. Google Benchmark runs the two loops
// and hands their timings to RatioReporter, which keeps one time per loop and divides them after
// the last run. The file name holds the process id, so two runs at once do not share a file. main
// removes the file after the benchmarks are done, since both need it until then.
std::string bench_file() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / ("mabrint-digest-bench-" + std::to_string(::getpid()));
        std::ofstream out(p, std::ios::binary);
        std::vector<char> block(1 << 20);
        // Bits 24 to 31 of the product become the byte, so neighbours differ: i = 1 gives 0x9E, i
        // = 2 gives 0x3C.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
        for (int i = 0; i < 64; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));  // 64 MiB
        return p.string();
    }();
    return path;
}

void raw_md5(benchmark::State& state) {
    const std::string path = bench_file();
    // Allocated once outside the timed loop, so only opening, reading and hashing are measured.
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        EVP_MD_CTX_free(ctx);
        ::close(fd);
        benchmark::DoNotOptimize(digest);
    }
    // 64 << 20 is 67108864 bytes, the size bench_file writes; change the two together or the
    // throughput is wrong.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}

void ours_md5(benchmark::State& state) {
    const std::string path = bench_file();
    for (auto _ : state) {
        auto hex = mabrint::host::file_md5_hex(path);
        if (!hex) state.SkipWithError(hex.error().c_str());
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (64 << 20));
}

BENCHMARK(raw_md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ours_md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Both benchmarks report in milliseconds, so the unit cancels out: 10 ms against 8 ms
            // prints 1.250.
            if (run.run_name.function_name == "raw_md5") raw_ = run.GetAdjustedRealTime();
            if (run.run_name.function_name == "ours_md5") ours_ = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A time stays 0 when a command-line filter leaves its benchmark out; then no ratio is
        // printed.
        if (raw_ > 0 && ours_ > 0) std::printf("file_md5_hex / raw read+MD5: %.3f\n", ours_ / raw_);
    }

private:
    double raw_ = 0, ours_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing.
    std::filesystem::remove(bench_file(), ec);
    return 0;
}
