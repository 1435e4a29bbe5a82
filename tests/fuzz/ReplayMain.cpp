// Runs a fuzz target over every file of a corpus folder, so the
// corpus guards against regressions in ordinary builds without libFuzzer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (argv[1]))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    std::sort (files.begin(), files.end());

    // The slowest input is reported, not judged: the fuzzer's own time limit
    // is what catches an input that runs away.
    double slowestMs = 0.0;
    std::filesystem::path slowest;
    for (const auto& file : files)
    {
        std::ifstream stream (file, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
        const auto started = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        if (ms > slowestMs)
        {
            slowestMs = ms;
            slowest = file;
        }
    }

    std::printf ("%zu passed, 0 failed; slowest input %.1f ms (%s)\n", files.size(), slowestMs, slowest.filename().c_str());
    return files.empty() ? 1 : 0;
}
