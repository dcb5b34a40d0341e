// Speed and memory of the content engine.
//
//   engine_bench CONTENT_XML OUTPUT_HTML   run the engine over a content.xml
//   engine_bench --synthetic [MB]          generate a content.xml of about MB megabytes (100 by
//                                          default: styles, paragraphs with spans, headings,
//                                          tables, frames) in a temporary folder and run it
//   engine_bench --shape NAME [MB]         the same with a content.xml of one input shape:
//                                          ordinary, paraflood ("<text:p >x" repeated), hugepara
//                                          (one paragraph), tinyspans, deepnest (paragraphs nested
//                                          deep), ltflood (nothing but "<"), tableflood (table
//                                          start tags that no end tag closes), spanparas (a
//                                          span in every paragraph), wordparas (paragraphs of
//                                          one word each)
//   engine_bench --write-shape NAME MB PATH   only write that file (to run other builds on it)
//
// Prints the time of each pass, the whole run's throughput and the peak resident memory, and
// beside them two yardsticks over the same bytes: a bare zlib inflate (the file deflated in
// memory first) and one memchr pass. Nothing is asserted: the figures are for people to read.
// With QD_BENCH_WRITE_REPEATS=N in the environment the page is written N more times after the
// run (not counted in the whole run's time), and the least and the median time are printed.
// QD_BENCH_PARTS=N sets the parts of pass 5 (1: one walk; unset: as the runs do).
// QD_BENCH_REPEATS=N runs the whole engine and the bare inflate N more times each, in turn, and
// prints their medians and the median ratio (for documents too small for one run to tell).
// QD_BENCH_FROM="scan=S,extract=S,warm=S,join=S,writer=S" sets the file sizes from which the
// engine starts its threads (see ApplyKnobs), to find where each one begins to repay itself.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "core/FsPath.h"
#include "core/ProcessAllocator.h"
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

// Writes a content.xml of one input shape, about `megabytes` MB.
bool WriteShape(const std::string& name, const std::string& path, std::size_t megabytes)
{
    if (name == "ordinary") {
        WriteSynthetic(path, megabytes);
        return true;
    }
    const std::size_t target = megabytes * 1000 * 1000;
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                             "xmlns:text=\"t\"><office:body><office:text>";
    std::string unit, open, close;
    WordSource words;
    if (name == "paraflood") {
        unit = "<text:p >x";
    } else if (name == "spanparas") {
        // Ordinary paragraphs, each with one span: four items per paragraph.
        for (int i = 0; i < 64; ++i)
            unit += "<text:p text:style-name=\"P1\">" + words.Words(1) + " <text:span text:style-name=\"T1\">" +
                    words.Words(1) + "</text:span> " + words.Words(1) + "</text:p>";
    } else if (name == "wordparas") {
        // A list of single words, about 48 bytes a paragraph.
        for (int i = 0; i < 64; ++i) unit += "<text:p text:style-name=\"Standard\">" + words.Words(1) + "</text:p>";
    } else if (name == "hugepara") {
        open = "<text:p text:style-name=\"P1\">";
        unit = words.Words(2000) + " ";
        close = "</text:p>";
    } else if (name == "tinyspans") {
        unit = "<text:p text:style-name=\"P1\">";
        for (int i = 0; i < 200; ++i) unit += "<text:span text:style-name=\"T1\">a</text:span>";
        unit += "</text:p>";
    } else if (name == "deepnest") {
        // Paragraphs nested 10,000 deep, again and again.
        for (int i = 0; i < 10000; ++i) unit += "<text:p >a";
        for (int i = 0; i < 10000; ++i) unit += "</text:p>";
    } else if (name == "tableflood") {
        unit = "<table:table table:name=\"T\">";
    } else if (name == "ltflood") {
        unit = std::string(1 << 16, '<');
    } else {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out << head << open;
    std::string chunk;
    std::size_t written = head.size() + open.size();
    while (written < target) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) chunk += unit;
        out.write(chunk.data(), std::streamsize(chunk.size()));
        written += chunk.size();
    }
    out << close << "</office:text></office:body></office:document-content>";
    return bool(out);
}

// The file deflated in memory, as a package holds it.
void Deflate(const std::string& path, std::vector<unsigned char>& packed, std::size_t& plainSize)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plainSize = bytes.size();
    z_stream deflater{};
    deflateInit2(&deflater, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    packed.assign(deflateBound(&deflater, uLong(bytes.size())), 0);
    deflater.next_in = reinterpret_cast<Bytef*>(bytes.data());
    deflater.avail_in = uInt(bytes.size());
    deflater.next_out = packed.data();
    deflater.avail_out = uInt(packed.size());
    deflate(&deflater, Z_FINISH);
    packed.resize(deflater.total_out);
    deflateEnd(&deflater);
}

// Yardsticks over the file's bytes: a bare inflate of them (deflated in memory first, not
// timed) and one memchr pass. Milliseconds.
void Yardsticks(const std::string& path, double* inflateMs, double* memchrMs)
{
    // Deflated once for the repeated runs.
    static std::string packedPath;
    static std::vector<unsigned char> packed;
    static std::size_t plainSize = 0;
    if (packedPath != path) Deflate(path, packed, plainSize), packedPath = path;
    using Clock = std::chrono::steady_clock;
    // The output buffer is made once and kept: cleared and mapped in again for every repeat, it
    // cost the process as much as a bare inflate between the engine's runs (untimed, but in
    // every profile of the benchmark). Its pages are in when the inflate is timed, then as now.
    static std::vector<unsigned char> plain;
    if (plain.size() != plainSize + 1) plain.assign(plainSize + 1, 0);
    auto t0 = Clock::now();
    z_stream inflater{};
    inflateInit2(&inflater, -15);
    inflater.next_in = packed.data();
    inflater.avail_in = uInt(packed.size());
    inflater.next_out = plain.data();
    inflater.avail_out = uInt(plain.size());
    inflate(&inflater, Z_FINISH);
    inflateEnd(&inflater);
    *inflateMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (inflater.total_out != plainSize) std::fprintf(stderr, "inflate gave %lu bytes\n", inflater.total_out);

    t0 = Clock::now();
    const void* hit = std::memchr(plain.data(), 0x01, plain.size());
    *memchrMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (hit) std::printf("(a 0x01 byte at %td)\n", static_cast<const unsigned char*>(hit) - plain.data());
}

// Sets the engine's thresholds from the environment: QD_BENCH_PARTS=N walks pass 5 in N parts
// from any size on (1: in one walk); QD_BENCH_FROM="scan=S,extract=S,warm=S,join=S,writer=S"
// (any of them; S in bytes, or with K or M) sets the file sizes from which the engine starts
// its threads: pass 1 in parts, pass 5 in parts, the page warmers, pass 6 beside the page, the
// page's writing thread.
void ApplyKnobs(ContentParser& engine)
{
    if (const char* from = std::getenv("QD_BENCH_FROM")) {
        using Road = ContentParser::ThreadRoad;
        const std::pair<const char*, Road> knobs[] = {{"scan", Road::ScanInParts},     {"extract", Road::ExtractInParts},
                                                      {"warm", Road::WarmAhead},       {"join", Road::JoinBesidePage},
                                                      {"writer", Road::PageWriter}};
        std::string list = from;
        for (std::size_t at = 0; at < list.size();) {
            std::size_t end = list.find(',', at);
            if (end == std::string::npos) end = list.size();
            const std::string item = list.substr(at, end - at);
            at = end + 1;
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos) continue;
            char* unit = nullptr;
            double value = std::strtod(item.c_str() + eq + 1, &unit);
            if (unit && (*unit == 'K' || *unit == 'k')) value *= 1024;
            if (unit && (*unit == 'M' || *unit == 'm')) value *= 1024 * 1024;
            for (const auto& knob : knobs)
                if (item.compare(0, eq, knob.first) == 0) engine.SetThreadsFrom(knob.second, std::int64_t(value));
        }
    }
    if (const char* parts = std::getenv("QD_BENCH_PARTS")) {
        const int n = std::atoi(parts);
        engine.SetExtractParts(n);
        engine.SetThreadsFrom(ContentParser::ThreadRoad::ExtractInParts, n == 1 ? std::numeric_limits<std::int64_t>::max() : 0);
    }
}

// The whole engine once, as a run calls it, untimed steps (the earlier page's removal) left out.
// Milliseconds; negative when a pass failed.
// With `stepMs` (8 slots), the time of each step: OpenContent, passes 1 to 5, pass 6 with the
// page, and the engine's end (FreeBuffers and its destruction).
double EngineOnce(const std::string& contentXml, const std::string& outputHtml, double* stepMs = nullptr)
{
    std::error_code removeError;
    std::filesystem::remove(outputHtml, removeError);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    bool ok;
    // Where each step ends, for the steps' medians (PassMedians).
    Clock::time_point ends[8];
    int step = 0;
    auto mark = [&](int result) {
        ends[step++] = Clock::now();
        return result != 0;
    };
    {
        ContentParser engine;
        ApplyKnobs(engine);
        ok = mark(engine.OpenContent(FsPathToWide(contentXml))) && mark(engine.ScanStyleMarkers()) &&
             mark(engine.ScanBodyMarkers()) && mark(engine.PruneNestedMarkers()) && mark(engine.ParseStyles()) &&
             mark(engine.ExtractItems()) && mark(engine.JoinStylesAndWriteHtml(FsPathToWide(outputHtml)));
        engine.FreeBuffers();
    }
    const auto end = Clock::now();
    if (ok && stepMs) {
        Clock::time_point from = t0;
        for (int k = 0; k < step; ++k) {
            stepMs[k] = std::chrono::duration<double, std::milli>(ends[k] - from).count();
            from = ends[k];
        }
        stepMs[step] = std::chrono::duration<double, std::milli>(end - from).count();
    }
    const double ms = std::chrono::duration<double, std::milli>(end - t0).count();
    return ok ? ms : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// QD_BENCH_REPEATS=N: the whole engine and the bare inflate N times each, in turn, in this
// process; prints the medians and the median of the ratios pair by pair. On a small document a
// single run is too short to tell the engine's time from the machine's noise.
void RepeatedRuns(const std::string& contentXml, const std::string& outputHtml, int repeats)
{
    // Without the yardsticks (QD_BENCH_YARDSTICKS=0) the engine alone, for a profiler.
    const char* yardsticks = std::getenv("QD_BENCH_YARDSTICKS");
    const bool alone = yardsticks && std::string(yardsticks) == "0";
    std::vector<double> engine, inflate, ratio;
    std::vector<double> steps[8];
    for (int i = 0; i < repeats; ++i) {
        double inflateMs = alone ? 1 : 0, memchrMs = 0;
        double stepMs[8] = {};
        const double engineMs = EngineOnce(contentXml, outputHtml, stepMs);
        if (engineMs >= 0)
            for (int k = 0; k < 8; ++k) steps[k].push_back(stepMs[k]);
        if (!alone) Yardsticks(contentXml, &inflateMs, &memchrMs);
        if (engineMs < 0 || inflateMs <= 0) continue;
        engine.push_back(engineMs);
        inflate.push_back(inflateMs);
        ratio.push_back(engineMs / inflateMs);
    }
    std::printf("repeated x%zu: engine median %.3f ms (min %.3f), bare inflate median %.3f ms; engine / bare inflate "
                "median %.2fx\n",
                engine.size(), Median(engine), engine.empty() ? 0 : *std::min_element(engine.begin(), engine.end()),
                Median(inflate), Median(ratio));
    static const char* const kSteps[8] = {"open", "1", "2", "3", "4", "5", "6+page", "end"};
    std::printf("  step medians (ms):");
    for (int k = 0; k < 8; ++k) std::printf(" %s %.3f", kSteps[k], Median(steps[k]));
    std::printf("\n");
}

int Run(const std::string& contentXml, const std::string& outputHtml)
{
    double inflateMs = 0, memchrMs = 0;
    // A run writes a new page, as the preview run does in its fresh work folder: the page of an
    // earlier run goes first, so that freeing its cached pages (O_TRUNC) is not timed.
    std::error_code removeError;
    std::filesystem::remove(outputHtml, removeError);
    const double sizeMB = double(std::filesystem::file_size(contentXml)) / 1e6;
    const double rssBefore = PeakRssMiB();
    auto* engine = new ContentParser;
    ApplyKnobs(*engine);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto timed = [&](const char* name, const std::function<int()>& step) {
        auto t0 = Clock::now();
        int result = step();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("  %-26s %9.1f ms  result %d\n", name, ms, result);
        return result;
    };
    bool ok = timed("OpenContent", [&] { return engine->OpenContent(FsPathToWide(contentXml)); }) &&
              timed("1 ScanStyleMarkers", [&] { return engine->ScanStyleMarkers(); }) &&
              timed("2 ScanBodyMarkers", [&] { return engine->ScanBodyMarkers(); }) &&
              timed("3 PruneNestedMarkers", [&] { return engine->PruneNestedMarkers(); }) &&
              timed("4 ParseStyles", [&] { return engine->ParseStyles(); }) &&
              timed("5 ExtractItems", [&] { return engine->ExtractItems(); });
    if (ok) {
        // As the runs do: the page written while pass 6 joins the items. Apart (for a figure
        // of each) with QD_BENCH_APART=1, and when the page is written again.
        const char* apart = std::getenv("QD_BENCH_APART");
        if ((apart && std::string(apart) == "1") || std::getenv("QD_BENCH_WRITE_REPEATS")) {
            timed("6 JoinStyles", [&] { return int(engine->JoinStyles().size() > 0); });
            timed("WriteHtml", [&] { return engine->WriteHtml(FsPathToWide(outputHtml)); });
        } else {
            timed("6 JoinStyles + WriteHtml", [&] { return engine->JoinStylesAndWriteHtml(FsPathToWide(outputHtml)); });
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The page written again a given number of times over the same styled list, which shows
    // the writer's own speed on a machine too busy for single runs to tell.
    const char* repeats = std::getenv("QD_BENCH_WRITE_REPEATS");
    if (ok && repeats && std::atoi(repeats) > 0) {
        std::vector<double> times;
        for (int i = 0; i < std::atoi(repeats); ++i) {
            std::filesystem::remove(outputHtml, removeError);
            const auto t0 = Clock::now();
            engine->WriteHtml(FsPathToWide(outputHtml));
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("  WriteHtml again x%zu: min %.1f ms, median %.1f ms\n", times.size(), times.front(),
                    times[times.size() / 2]);
    }
    const std::size_t items = engine->StyledItems().size(), styles = engine->Styles().size();
    timed("FreeBuffers + delete", [&] {
        engine->FreeBuffers();
        delete engine;
        return 1;
    });
    const double peak = PeakRssMiB();
    // After the engine's peak was read: the yardsticks hold the file twice over. Leave them out
    // (QD_BENCH_YARDSTICKS=0) when the whole process's peak is measured from outside.
    const char* yardsticks = std::getenv("QD_BENCH_YARDSTICKS");
    if (!(yardsticks && std::string(yardsticks) == "0")) Yardsticks(contentXml, &inflateMs, &memchrMs);
    std::printf("content.xml %.1f MB, %zu styles, %zu items\n", sizeMB, styles, items);
    std::printf("whole engine (OpenContent to WriteHtml): %.3f s, %.0f MB/s\n", seconds, sizeMB / seconds);
    if (inflateMs > 0) {
        std::printf("bare inflate of the same bytes: %.1f ms (%.0f MB/s); one memchr pass: %.1f ms\n", inflateMs,
                    sizeMB / (inflateMs / 1000), memchrMs);
        std::printf("engine / bare inflate: %.2fx (target at most 2x)\n", seconds * 1000 / inflateMs);
    }
    std::printf("peak RSS of the engine run %.1f MiB (%.1f MiB before it); design figure 3 x file + 32 MiB = %.1f MiB\n", peak,
                rssBefore, 3 * sizeMB * 1e6 / 1048576.0 + 32);
    if (const char* repeats = std::getenv("QD_BENCH_REPEATS"); ok && repeats && std::atoi(repeats) > 0)
        RepeatedRuns(contentXml, outputHtml, std::atoi(repeats));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "--write-shape" && argc == 5) {
        return WriteShape(argv[2], argv[4], std::size_t(std::atoi(argv[3]))) ? 0 : 2;
    }
    if (mode == "--synthetic" || (mode == "--shape" && argc >= 3)) {
        const bool shape = mode == "--shape";
        const int mbArg = shape ? 3 : 2;
        std::size_t megabytes = argc > mbArg ? std::size_t(std::atoi(argv[mbArg])) : 100;
        if (megabytes == 0) megabytes = 100;
        std::string folder = (std::filesystem::temp_directory_path() / "qd-engine-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return 2;
        std::string xml = folder + "/content.xml", html = folder + "/output.html";
        if (!WriteShape(shape ? argv[2] : "ordinary", xml, megabytes)) {
            std::fprintf(stderr, "unknown shape %s\n", argv[2]);
            std::filesystem::remove_all(folder);
            return 2;
        }
        int result = Run(xml, html);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return result;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine_bench CONTENT_XML OUTPUT_HTML | --synthetic [MB] | --shape NAME [MB] | "
                             "--write-shape NAME MB PATH\n");
        return 2;
    }
    return Run(argv[1], argv[2]);
}
