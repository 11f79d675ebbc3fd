// Runs a fuzz target over files and folders of inputs once each, without
// libFuzzer: the regression run of the seed corpus and of every input that
// once made a target fail. Exits 0 when every input ran to its end.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    // A target may send the standard streams elsewhere to keep its
    // libraries quiet: the names go to a copy of standard output.
    FILE* names = fdopen(dup(STDOUT_FILENO), "w");
    if (names == nullptr) {
        names = stdout;
    }
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> inputs;
        std::error_code error;
        if (std::filesystem::is_directory(argv[i], error)) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
        } else if (std::filesystem::exists(argv[i], error)) {
            inputs.emplace_back(argv[i]);
        }
        for (const std::filesystem::path& path : inputs) {
            // Named first, so that a crash report follows the input's name.
            fprintf(names, "%s\n", path.c_str());
            fflush(names);
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++count;
        }
    }
    fprintf(names, "replayed %zu inputs\n", count);
    return 0;
}
