// Speed and memory of the content engine.
//
//   engine_bench CONTENT_XML OUTPUT_HTML   run the engine over a content.xml
//   engine_bench --synthetic [MB]          generate a content.xml of about MB megabytes (100 by
//                                          default: styles, paragraphs with spans, headings,
//                                          tables, frames) in a temporary folder and run it
//
// Prints the time of each pass, the whole run's throughput and the peak resident memory.
// Nothing is asserted: the figures are for people to read.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/FsPath.h"
#include "core/RunState.h"
#include "engine/ContentParser.h"

namespace {

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                              "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et",
                              "dolore", "magna", "aliqua", "recovery", "document", "paragraph", "table",
                              "caf\xC3\xA9", "na\xC3\xAFve", "\xE6\x97\xA5\xE6\x9C\xAC"};

class WordSource {
public:
    std::string Words(int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += ' ';
            m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
            out += kWords[(m_state >> 33) % (sizeof kWords / sizeof kWords[0])];
        }
        return out;
    }

private:
    unsigned long long m_state = 42;
};

// Writes a content.xml of about `megabytes` MB, streaming so the generator holds little memory.
void WriteSynthetic(const std::string& path, std::size_t megabytes)
{
    std::ofstream out(path, std::ios::binary);
    std::string chunk =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content office:version=\"1.2\">"
        "<office:automatic-styles>";
    for (int i = 1; i <= 100; ++i) {
        chunk += "<style:style style:name=\"P" + std::to_string(i) +
                 "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\"><style:paragraph-properties "
                 "fo:text-align=\"justify\" fo:margin-top=\"0.2cm\"/><style:text-properties style:font-name=\"Liberation "
                 "Serif\" fo:font-size=\"" + std::to_string(9 + i % 6) + "pt\"/></style:style>";
        chunk += "<style:style style:name=\"T" + std::to_string(i) +
                 "\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\" "
                 "style:font-weight-asian=\"bold\" fo:color=\"#" + std::to_string(100000 + i) + "\"/></style:style>";
    }
    chunk += "<style:style style:name=\"Tab1.A1\" style:family=\"table-cell\"><style:table-cell-properties "
             "fo:padding=\"0.1cm\" fo:border=\"0.5pt solid #000000\"/></style:style>";
    chunk += "</office:automatic-styles><office:body><office:text>";
    WordSource words;
    const std::size_t target = megabytes * 1000 * 1000;
    std::size_t written = 0;
    for (unsigned n = 0; written + chunk.size() < target; ++n) {
        std::string p = std::to_string(1 + n % 100), t = std::to_string(1 + n % 97);
        if (n % 40 == 0) {
            chunk += "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">" + words.Words(4) + "</text:h>";
        } else if (n % 50 == 7) {
            chunk += "<table:table table:name=\"Table" + std::to_string(n) + "\" table:style-name=\"Tab1\">"
                     "<table:table-column table:number-columns-repeated=\"3\"/>";
            for (int r = 0; r < 3; ++r) {
                chunk += "<table:table-row>";
                for (int c = 0; c < 3; ++c)
                    chunk += "<table:table-cell table:style-name=\"Tab1.A1\" office:value-type=\"string\">"
                             "<text:p text:style-name=\"P" + p + "\">" + words.Words(3) + "</text:p></table:table-cell>";
                chunk += "</table:table-row>";
            }
            chunk += "</table:table>";
        } else if (n % 30 == 11) {
            chunk += "<text:p text:style-name=\"P" + p + "\"><draw:frame draw:style-name=\"fr1\" draw:name=\"Image" +
                     std::to_string(n) + "\" text:anchor-type=\"as-char\" svg:width=\"4cm\" svg:height=\"3cm\">"
                     "<draw:image xlink:href=\"Pictures/image.png\" xlink:type=\"simple\"/></draw:frame>" +
                     words.Words(6) + "</text:p>";
        } else {
            chunk += "<text:p text:style-name=\"P" + p + "\">" + words.Words(18) + " <text:span text:style-name=\"T" +
                     t + "\">" + words.Words(3) + "</text:span> " + words.Words(20) + "<text:s/>" + words.Words(9) +
                     " <text:span text:style-name=\"T" + p + "\">" + words.Words(2) + "</text:span>" +
                     words.Words(12) + ".</text:p>";
        }
        if (chunk.size() > (1 << 20)) {
            out.write(chunk.data(), std::streamsize(chunk.size()));
            written += chunk.size();
            chunk.clear();
        }
    }
    chunk += "</office:text></office:body></office:document-content>";
    out.write(chunk.data(), std::streamsize(chunk.size()));
}

int Run(const std::string& contentXml, const std::string& outputHtml)
{
    SetProcessRunning(1);
    const double sizeMB = double(std::filesystem::file_size(contentXml)) / 1e6;
    const double rssBefore = PeakRssMiB();
    auto* engine = new ContentParser;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto timed = [&](const char* name, const std::function<int()>& step) {
        auto t0 = Clock::now();
        int result = step();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("  %-22s %9.1f ms  result %d\n", name, ms, result);
        return result;
    };
    bool ok = timed("OpenContent", [&] { return engine->OpenContent(FsPathToWide(contentXml)); }) &&
              timed("1 ScanStyleMarkers", [&] { return engine->ScanStyleMarkers(); }) &&
              timed("2 ScanBodyMarkers", [&] { return engine->ScanBodyMarkers(); }) &&
              timed("3 PruneNestedMarkers", [&] { return engine->PruneNestedMarkers(); }) &&
              timed("4 ParseStyles", [&] { return engine->ParseStyles(); }) &&
              timed("5 ExtractItems", [&] { return engine->ExtractItems(); });
    if (ok) {
        timed("6 JoinStyles", [&] { return int(engine->JoinStyles().size() > 0); });
        timed("WriteHtml", [&] { return engine->WriteHtml(FsPathToWide(outputHtml)); });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t items = engine->m_items.size(), styles = engine->m_styles.size();
    timed("FreeBuffers + delete", [&] {
        engine->FreeBuffers();
        delete engine;
        return 1;
    });
    const double peak = PeakRssMiB();
    std::printf("content.xml %.1f MB, %zu styles, %zu items\n", sizeMB, styles, items);
    std::printf("whole engine (OpenContent to WriteHtml): %.3f s, %.0f MB/s\n", seconds, sizeMB / seconds);
    std::printf("peak RSS %.1f MiB (%.1f MiB before the run); budget 3 x file + 32 MiB = %.1f MiB\n", peak,
                rssBefore, 3 * sizeMB * 1e6 / 1048576.0 + 32);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--synthetic") {
        std::size_t megabytes = argc >= 3 ? std::size_t(std::atoi(argv[2])) : 100;
        if (megabytes == 0) megabytes = 100;
        std::string folder = (std::filesystem::temp_directory_path() / "qd-engine-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return 2;
        std::string xml = folder + "/content.xml", html = folder + "/output.html";
        WriteSynthetic(xml, megabytes);
        int result = Run(xml, html);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return result;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine_bench CONTENT_XML OUTPUT_HTML | engine_bench --synthetic [MB]\n");
        return 2;
    }
    return Run(argv[1], argv[2]);
}
