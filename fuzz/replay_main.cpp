// Replays every file of the given folders (or files) through the harness,
// so the committed corpus is run by CTest in every ordinary build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the harness this main is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// Returns 1 only when the file cannot be opened. The harness's result is ignored: a failed check
// shows by ending the process.
int run_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    int files = 0;
    int bad = 0;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        // With ec a missing path does not throw; it counts as no directory and run_file reports
        // it.
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) {
                    bad += run_file(e.path());
                    files++;
                }
            }
        } else {
            bad += run_file(p);
            files++;
        }
    }
    std::printf("replayed %d inputs\n", files);
    // A run that found nothing fails, so an empty folder cannot pass as a test.
    if (files == 0) {
        std::fprintf(stderr, "no corpus inputs found\n");
        return 1;
    }
    return bad == 0 ? 0 : 1;
}
