// libFuzzer target for the package salvage: any bytes, salvaged into a fresh folder, must not
// crash, hang or write anything outside that folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/FsPath.h"
#include "package/Zip.h"

namespace fs = std::filesystem;

namespace {

// One private folder per fuzzing process, holding the input file and the destination folder.
const std::string& WorkFolder()
{
    static const std::string folder = [] {
        // Memory-backed /dev/shm makes the many small files of a run cheap; TMPDIR wins.
        const char* base = std::getenv("TMPDIR");
        std::error_code error;
        const bool shm = fs::is_directory("/dev/shm", error);
        std::string pattern = std::string(base && *base ? base : (shm ? "/dev/shm" : "/tmp")) + "/qd-zip-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0])) std::abort();
        return pattern;
    }();
    static const bool cleanupRegistered = [] {
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(WorkFolder(), ignored);
        });
        return true;
    }();
    (void)cleanupRegistered;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string work = WorkFolder();
    const std::string input = work + "/input.odt";
    const std::string dest = work + "/out";
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    if (!fs::create_directory(dest)) std::abort();

    std::FILE* file = std::fopen(input.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    {
        Zip zip;
        zip.ExtractPackage(FsPathToWide(input), FsPathToWide(dest + "/"));
    }

    // The work folder must hold exactly the input and the destination, and nothing below the
    // destination may be a link (the salvage never makes one).
    for (const fs::directory_entry& item : fs::directory_iterator(work)) {
        const std::string name = item.path().filename().string();
        if (name != "input.odt" && name != "out") {
            std::fprintf(stderr, "written outside the destination: %s\n", name.c_str());
            std::abort();
        }
    }
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) {
            std::fprintf(stderr, "link in the destination: %s\n", it->path().c_str());
            std::abort();
        }
    }
    fs::remove_all(dest, ignored);
    return 0;
}
