// Fuzz target for the content engine: content.xml bytes in, output.html out. Every pass runs
// whatever the one before returned, so damaged input reaches every step; the page must always
// be complete.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "core/FsPath.h"
#include "core/ProcessAllocator.h"
#include "core/RunState.h"
#include "engine/ContentParser.h"

namespace {

// Returns one temporary folder shared by every run of the process, made on the first call; the
// fuzzer aborts when it cannot be made.
const std::string& Folder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qd-engine-fuzz-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the path of the
        // folder it made.
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetUpProcessAllocator();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string xml = Folder() + "/content.xml", html = Folder() + "/output.html";
    {
        // The block closes the stream before the engine opens content.xml, so all the bytes are
        // flushed to it first.
        std::ofstream out(xml, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    SetProcessRunning(1);
    ContentParser engine;
    // Opening the file that was just written must not fail.
    if (!engine.OpenContent(FsPathToWide(xml))) std::abort();
    engine.ScanStyleMarkers();
    engine.ScanBodyMarkers();
    engine.PruneNestedMarkers();
    engine.ParseStyles();
    engine.ExtractItems();
    engine.JoinStyles();
    if (engine.WriteHtml(FsPathToWide(html)) != 1) std::abort();
    engine.FreeBuffers();

    std::ifstream in(html, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The page must open with the 12-byte "<Html><body>" and end with kEnd; testing the size first
    // keeps the end's offset from wrapping below zero.
    static const std::string kEnd = "</body> </html>";
    if (page.compare(0, 12, "<Html><body>") != 0 || page.size() < kEnd.size() ||
        page.compare(page.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        std::abort();
    return 0;
}
