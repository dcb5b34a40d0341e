// Speed and memory of the package salvage. Figures are printed, never asserted.
//
//   salvage_bench PACKAGE DESTDIR   one ExtractPackage: wall time, MB/s, resident memory
//   salvage_bench --synthetic       builds a package of about 200 MB (stored and deflated
//                                   entries, some with data descriptors) in a temporary folder
//                                   and prints the scan's MB/s, the whole run's MB/s and the
//                                   time of a bare zlib inflate of the same entries
//   salvage_bench --make-synthetic PATH   only writes that package to PATH
//   salvage_bench --bomb            a package of 1 MB whose one entry inflates to 1 GB, alone and
//                                   padded with 12 MB of random bytes: seconds, bytes written
//                                   (and the peak of the destination's used space), bytes kept
//   salvage_bench --assume-free BYTES PACKAGE DESTDIR   one run that takes BYTES as the
//                                   destination's free space (to reach a small file system's
//                                   real end of room by hand)
//   salvage_bench --against UNDAMAGED DAMAGED...   the salvage of each damaged copy beside that
//                                   of the undamaged document, in one run: the best wall time of
//                                   three runs each (in turn, each in a child process) and the
//                                   damaged one's ratio to the undamaged one's
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <atomic>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/FsPath.h"
#include "core/ProgressSink.h"
#include "core/RunState.h"
#include "package/Zip.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A short English name of why the salvage ended early, for the report.
const char* SalvageFailureName(SalvageFailure failure)
{
    // Any value the switch does not list prints as "unknown".
    switch (failure) {
    case SalvageFailure::None: return "none";
    case SalvageFailure::Stopped: return "stopped";
    case SalvageFailure::OpenFailed: return "package cannot be opened";
    case SalvageFailure::ReadFailed: return "package cannot be read";
    case SalvageFailure::WriteFailed: return "output cannot be written";
    case SalvageFailure::OutputLimit: return "output limit reached";
    case SalvageFailure::OutOfMemory: return "out of memory";
    case SalvageFailure::NoDestination: return "destination folder missing";
    case SalvageFailure::WorkFolderFull: return "work folder full";
    }
    return "unknown";
}

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// VmRSS or VmHWM of this process in KiB.
long StatusKiB(const char* field)
{
    // The field is given without its colon: atol starts one past the name, on the colon, skips the
    // spaces that follow it and stops at " kB". Returns -1 when no line starts with the field.
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    return -1;
}

// Bytes this process has handed to write() so far.
std::uint64_t BytesWritten()
{
    // wchar counts every byte passed to write-like calls, whether or not it reached a disk; the
    // stream is read as key/value pairs and 0 comes back when the key is absent.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

std::uint64_t UsedBytes(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    // Used space is all blocks less the free ones (free includes the reserved blocks) times the
    // fragment size; 0 when statvfs fails.
    return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

// The largest rise of the used space of folder's file system while it runs (sampled each ms;
// other writers on the same file system count too).
class PeakSampler {
public:
    // The base is read before the thread starts, so only growth during the sampler's life counts;
    // the thread begins at once in the constructor.
    explicit PeakSampler(std::string folder) : m_folder(std::move(folder)), m_base(UsedBytes(m_folder))
    {
        m_thread = std::thread([this] {
            while (!m_done.load()) {
                const std::uint64_t used = UsedBytes(m_folder);
                // Only a rise above the base counts; m_peak is written by the thread alone and
                // read by Stop only after the join, which orders the two.
                if (used > m_base && used - m_base > m_peak) m_peak = used - m_base;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Call exactly once before destruction: a std::thread still joinable when destroyed calls
    // std::terminate, and a second join throws.
    std::uint64_t Stop()
    {
        m_done.store(true);
        m_thread.join();
        return m_peak;
    }

private:
    std::string m_folder;
    std::uint64_t m_base;
    std::uint64_t m_peak = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// samplePeak: follow the destination's used space on a thread of its own (which costs the run a
// little time, so the speed figures go without it).
int RunOne(const std::string& package, const std::string& dest, std::uint64_t assumeFree = 0, bool samplePeak = false)
{
    // Resident size before the Zip exists; the report's peak is VmHWM, the process's high-water
    // mark since it started, so their difference is the rise only when this is a fresh process, as
    // under RunChild.
    const long baseKiB = StatusKiB("VmRSS");
    // Sets the running flag that ScanTimer clears to stop a run, so an earlier stop does not carry
    // over into this one.
    SetProcessRunning(1);
    Zip zip;
    zip.SetFreeSpace(assumeFree);
    // The sampler starts before the written-bytes baseline and the clock, so its thread is already
    // running when the extraction begins.
    std::unique_ptr<PeakSampler> sampler(samplePeak ? new PeakSampler(dest) : nullptr);
    const std::uint64_t writtenBefore = BytesWritten();
    const auto start = Clock::now();
    const bool ok = zip.ExtractPackage(FsPathToWide(package), FsPathToWide(dest + "/"));
    const double wall = Seconds(start, Clock::now());
    // The sampler is stopped after the wall time is taken, so its join is not counted in the run's
    // time.
    const std::uint64_t written = BytesWritten() - writtenBefore;
    const std::uint64_t peak = sampler ? sampler->Stop() : 0;
    std::uint64_t kept = 0;
    // Kept bytes are the sizes of the regular files left anywhere under the destination once the
    // run is over.
    for (const auto& item : fs::recursive_directory_iterator(dest))
        if (item.is_regular_file()) kept += item.file_size();
    // MB/s is the package's size in decimal megabytes over wall time, not the size of what was
    // written.
    const double megabytes = static_cast<double>(fs::file_size(package)) / 1e6;
    // One "name value" pair per line, the form Field looks up in the parent's copy of the report.
    std::printf("result %s\nending %s\ncut %zu\nwall_s %.4f\nMB_per_s %.1f\nbase_rss_KiB %ld\npeak_rss_KiB %ld\n"
                "written_bytes %llu\npeak_used_bytes %llu\nkept_bytes %llu\n",
                ok ? "true" : "false", SalvageFailureName(zip.LastFailure()), zip.CutEntries().size(), wall,
                megabytes / wall, baseKiB, StatusKiB("VmHWM"), static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(peak), static_cast<unsigned long long>(kept));
    return ok ? 0 : 1;
}

// ---- the synthetic package -------------------------------------------------------------------

void Put16(std::string& out, std::uint32_t v) { out += char(v & 0xFF); out += char((v >> 8) & 0xFF); }
// Little-endian, low half first, as the ZIP fields need.
void Put32(std::string& out, std::uint32_t v) { Put16(out, v & 0xFFFF); Put16(out, v >> 16); }

// Same raw level-6 deflate as in the repair bench; the size is trimmed to total_out after one
// Z_FINISH.
std::string Deflate(const std::string& data)
{
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Xorshift32 bytes; the seed is mixed by a multiply and add first, so seed 0 starts at 7 rather
// than at the all-zero state xorshift never leaves.
std::string RandomBytes(std::size_t count, std::uint32_t seed)
{
    std::string out(count, '\0');
    std::uint32_t x = seed * 2654435761u + 7;
    for (char& c : out) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Markup-like text from a vocabulary of made-up words: compresses about as well as content.xml.
std::string MarkupText(std::size_t count, std::uint32_t seed)
{
    // A fixed vocabulary of 3000 words drawn from a linear congruential generator whose top 24
    // bits next returns; the same seed always gives the same text.
    std::vector<std::string> words;
    std::uint32_t x = seed + 1;
    auto next = [&x] { x = x * 1103515245u + 12345u; return x >> 8; };
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        // 2 + 0..8, so each word is 2 to 10 letters.
        const int length = 2 + static_cast<int>(next() % 9);
        for (int j = 0; j < length; ++j) w += static_cast<char>('a' + next() % 26);
        words.push_back(w);
    }
    std::string out;
    out.reserve(count + 200);
    // Paragraphs of 5 to 34 words under one of 40 style names; the final resize cuts the last
    // paragraph short so the text is exactly count bytes.
    while (out.size() < count) {
        out += "<text:p text:style-name=\"P" + std::to_string(next() % 40) + "\">";
        const int n = 5 + static_cast<int>(next() % 30);
        for (int i = 0; i < n; ++i) { out += words[next() % words.size()]; out += ' '; }
        out += "</text:p>\n";
    }
    out.resize(count);
    return out;
}

// offset is where the local header starts, dataStart where the entry's bytes start; crc and
// uncompressed describe the plain data even when the stored bytes are deflated.
struct Entry {
    std::string name;
    std::uint64_t offset, dataStart, compressed, uncompressed;
    std::uint32_t crc;
    bool deflated, descriptor;
};

// Writes each entry's local header, data and optional descriptor as Add is called, keeping offsets
// from its own byte count; Finish writes the central directory and end record from m_entries and
// closes the file, so it comes once, after the last Add. All sizes and offsets go into 32-bit
// fields.
class PackageWriter {
public:
    explicit PackageWriter(const std::string& path) : m_out(path, std::ios::binary) {}
    void Add(const std::string& name, const std::string& plain, const std::string* deflated, bool descriptor)
    {
        // The entry's offset is the byte count before its header is written.
        Entry e{name, m_size, 0, deflated ? deflated->size() : plain.size(), plain.size(),
                static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.data()),
                                                 static_cast<uInt>(plain.size()))),
                deflated != nullptr, descriptor};
        std::string h;
        // Flag bit 8 marks a trailing data descriptor; method 8 is deflate and 0 stored; the next
        // four bytes, time and date, stay 0.
        Put32(h, 0x04034B50); Put16(h, 20); Put16(h, descriptor ? 8 : 0); Put16(h, deflated ? 8 : 0);
        Put32(h, 0);
        // With a descriptor the CRC and both sizes are left 0 here and given after the data
        // instead.
        Put32(h, descriptor ? 0 : e.crc);
        Put32(h, descriptor ? 0 : static_cast<std::uint32_t>(e.compressed));
        Put32(h, descriptor ? 0 : static_cast<std::uint32_t>(e.uncompressed));
        Put16(h, static_cast<std::uint32_t>(name.size())); Put16(h, 0);
        h += name;
        Write(h);
        // The data starts right after the header and name, since no extra field is written.
        e.dataStart = m_size;
        Write(deflated ? *deflated : plain);
        // The descriptor is written with its optional signature, then the CRC and both sizes.
        if (descriptor) {
            std::string d;
            Put32(d, 0x08074B50); Put32(d, e.crc);
            Put32(d, static_cast<std::uint32_t>(e.compressed)); Put32(d, static_cast<std::uint32_t>(e.uncompressed));
            Write(d);
        }
        m_entries.push_back(e);
    }
    void Finish()
    {
        // The central directory begins where the last entry ended; the end record needs this
        // offset and the directory's length.
        const std::uint64_t start = m_size;
        for (const Entry& e : m_entries) {
            std::string c;
            // Central header: version made by and needed, the same flags and method, zero time and
            // date, the real CRC and sizes even for descriptor entries, empty extra and comment,
            // disk 0, zero attributes, then the local header's offset.
            Put32(c, 0x02014B50); Put16(c, 20); Put16(c, 20); Put16(c, e.descriptor ? 8 : 0);
            Put16(c, e.deflated ? 8 : 0); Put32(c, 0); Put32(c, e.crc);
            Put32(c, static_cast<std::uint32_t>(e.compressed)); Put32(c, static_cast<std::uint32_t>(e.uncompressed));
            Put16(c, static_cast<std::uint32_t>(e.name.size())); Put16(c, 0); Put16(c, 0); Put16(c, 0); Put16(c, 0);
            Put32(c, 0); Put32(c, static_cast<std::uint32_t>(e.offset));
            c += e.name;
            Write(c);
        }
        std::string end;
        // End record: both disk numbers 0, the entry count twice (this disk and total), the
        // directory's size and offset, and an empty comment.
        Put32(end, 0x06054B50); Put16(end, 0); Put16(end, 0);
        Put16(end, static_cast<std::uint32_t>(m_entries.size())); Put16(end, static_cast<std::uint32_t>(m_entries.size()));
        Put32(end, static_cast<std::uint32_t>(m_size - start)); Put32(end, static_cast<std::uint32_t>(start)); Put16(end, 0);
        Write(end);
        m_out.close();
    }
    // Bytes written so far, which BuildSynthetic uses to know when to stop adding entries.
    std::uint64_t Size() const { return m_size; }
    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    // Every byte goes through here, so m_size always equals the file offset the next header will
    // get.
    void Write(const std::string& bytes)
    {
        m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        m_size += bytes.size();
    }
    std::ofstream m_out;
    std::uint64_t m_size = 0;
    std::vector<Entry> m_entries;
};

// Stored mimetype first, 24 stored random pictures of 2 MiB, a 64 MiB markup entry and an 8 MiB
// random entry both deflated with descriptors, then copies of four 6 MiB markup texts; returns the
// entries for the bare inflate.
std::vector<Entry> BuildSynthetic(const std::string& path)
{
    PackageWriter writer(path);
    writer.Add("mimetype", "application/vnd.oasis.opendocument.text", nullptr, false);
    for (int i = 0; i < 24; ++i)
        writer.Add("Pictures/picture" + std::to_string(i) + ".png", RandomBytes(2 << 20, 100 + i), nullptr, false);
    const std::string big = MarkupText(64 << 20, 1);
    const std::string bigDeflated = Deflate(big);
    writer.Add("Object 1/content.xml", big, &bigDeflated, true);
    const std::string noise = RandomBytes(8 << 20, 2);
    const std::string noiseDeflated = Deflate(noise);   // larger than the data: C > U
    writer.Add("Pictures/raw.bmp", noise, &noiseDeflated, true);

    std::vector<std::string> texts, deflated;
    for (int i = 0; i < 4; ++i) {
        texts.push_back(MarkupText(6 << 20, 10 + i));
        deflated.push_back(Deflate(texts.back()));
    }
    // Size is checked before each Add, so the package ends a little over 200,000,000 bytes; every
    // third of these entries, starting with the first, has a descriptor.
    for (int i = 0; writer.Size() < 200000000u; ++i)
        writer.Add("Object " + std::to_string(i + 2) + "/content.xml", texts[i % 4], &deflated[i % 4], i % 3 == 0);
    writer.Finish();
    return writer.Entries();
}

// Inflates every deflated entry in memory into a 256 KiB output buffer whose contents are
// discarded, given its input in pieces of pieceSize bytes (SIZE_MAX: all at once): the least
// work any salvage of these entries must do.
double BareInflateSeconds(const std::string& path, const std::vector<Entry>& entries, std::size_t pieceSize,
                          std::uint64_t& producedBytes)
{
    // All compressed inputs are read into memory before the clock starts, so file reads stay out
    // of the bare inflate's time.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> inputs;
    for (const Entry& e : entries) {
        if (!e.deflated) continue;
        std::string data(e.compressed, '\0');
        in.seekg(static_cast<std::streamoff>(e.dataStart));
        in.read(&data[0], static_cast<std::streamsize>(data.size()));
        inputs.push_back(std::move(data));
    }
    std::vector<unsigned char> out(0x40000);
    producedBytes = 0;
    const auto start = Clock::now();
    for (const std::string& data : inputs) {
        z_stream s{};
        inflateInit2(&s, -15);
        std::size_t fed = 0;
        int status = Z_OK;
        // Each pass hands inflate the next piece (with SIZE_MAX, all that is left) and drains it
        // while the 256 KiB output keeps filling; a 6 MiB input in 0x4000-byte pieces takes 384
        // passes. The entry ends at Z_STREAM_END or any error.
        while (status == Z_OK && fed < data.size()) {
            const std::size_t piece = std::min(pieceSize, data.size() - fed);
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
            s.avail_in = static_cast<uInt>(piece);
            fed += piece;
            do {
                s.next_out = out.data();
                s.avail_out = static_cast<uInt>(out.size());
                status = inflate(&s, Z_NO_FLUSH);
                // The total runs over all entries of one call and is reset at its start, so the
                // caller sees the last call's sum.
                producedBytes += out.size() - s.avail_out;
            } while (status == Z_OK && s.avail_out == 0);
        }
        inflateEnd(&s);
    }
    return Seconds(start, Clock::now());
}

// Stops the run where the scan hands over to the extraction, which starts again at position 0.
class ScanTimer : public ProgressSink {
public:
    void SetRange(int, int) override {}
    // Marks the first return to position 0 after any positive position, once only (an unset time
    // is the default value), and clears the running flag so the extraction stops there.
    void SetPos(int position) override
    {
        if (position == 0 && m_last > 0 && m_scanEnd == Clock::time_point()) {
            m_scanEnd = Clock::now();
            SetProcessRunning(0);
        }
        m_last = position;
    }
    // Left at its default value when the position never goes back to 0.
    Clock::time_point m_scanEnd;

private:
    int m_last = 0;
};

// Times only the scan: the timer stops the extraction at the handover, its output is removed, and
// the result is measured up to the recorded scan end, not to ExtractPackage's return.
double ScanSeconds(const std::string& package, const std::string& dest)
{
    fs::create_directories(dest);
    SetProcessRunning(1);
    ScanTimer timer;
    Zip zip;
    zip.m_hProgressWnd = &timer;
    const auto start = Clock::now();
    zip.ExtractPackage(FsPathToWide(package), FsPathToWide(dest + "/"));
    fs::remove_all(dest);
    return Seconds(start, timer.m_scanEnd);
}

// Runs "salvage_bench PACKAGE DEST" as a child, so its memory figures are its own (with
// samplePeak, "salvage_bench --peak PACKAGE DEST").
std::string RunChild(const std::string& package, const std::string& dest, const std::string& outputFile,
                     bool samplePeak = false)
{
    // Flushed first so text still buffered in the parent is not copied into the child, whose
    // freopen would flush it into the report file.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child sends its stdout to the report file and runs this binary again through
        // /proc/self/exe; exit code 127 when the redirect or exec fails.
        std::FILE* out = std::freopen(outputFile.c_str(), "w", stdout);
        if (!out) _exit(127);
        if (samplePeak)
            execl("/proc/self/exe", "salvage_bench", "--peak", package.c_str(), dest.c_str(), static_cast<char*>(nullptr));
        else
            execl("/proc/self/exe", "salvage_bench", package.c_str(), dest.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // The child's exit status is not used; the report file's text alone carries the result, and a
    // missing field reads as -1 through Field.
    waitpid(pid, &status, 0);
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the number after the first "name " in the report; -1 when the name does not appear.
double Field(const std::string& report, const std::string& name)
{
    const std::size_t at = report.find(name + " ");
    return at == std::string::npos ? -1 : std::atof(report.c_str() + at + name.size() + 1);
}

// In a fresh temporary folder under TMPDIR (or /tmp), builds the package, then three times runs
// the scan in this process, the whole salvage in a child, and the bare inflate whole and in 16 KiB
// pieces, keeping each one's best time and the largest rise in resident memory.
int RunSynthetic()
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/qd-salvage-bench-XXXXXX";
    if (!mkdtemp(&folder[0])) return 1;
    const std::string package = folder + "/synthetic.odt";
    std::printf("building %s ...\n", package.c_str());
    std::fflush(stdout);
    const std::vector<Entry> entries = BuildSynthetic(package);
    const double megabytes = static_cast<double>(fs::file_size(package)) / 1e6;
    std::size_t deflatedCount = 0, descriptorCount = 0;
    for (const Entry& e : entries) { deflatedCount += e.deflated; descriptorCount += e.descriptor; }
    std::printf("package: %.1f MB, %zu entries (%zu deflated, %zu with descriptors)\n", megabytes,
                entries.size(), deflatedCount, descriptorCount);

    const int repeats = 3;
    // Each best starts at 1e9 seconds so the first measured time replaces it.
    double bestScan = 1e9, bestWhole = 1e9, bestBare = 1e9, bestBarePieces = 1e9;
    long peakAbove = 0;
    std::uint64_t produced = 0;
    std::string lastReport;
    for (int r = 0; r < repeats; ++r) {
        const double scan = ScanSeconds(package, folder + "/scan-only");
        if (scan < bestScan) bestScan = scan;
        const std::string dest = folder + "/out";
        fs::create_directories(dest);
        lastReport = RunChild(package, dest, folder + "/child.txt");
        fs::remove_all(dest);
        const double whole = Field(lastReport, "wall_s");
        if (whole > 0 && whole < bestWhole) bestWhole = whole;
        // The rise is the child's VmHWM less its own base, in KiB.
        const long above = static_cast<long>(Field(lastReport, "peak_rss_KiB") - Field(lastReport, "base_rss_KiB"));
        if (above > peakAbove) peakAbove = above;
        // produced is rewritten by each call; the last call's total is what gets printed.
        const double bare = BareInflateSeconds(package, entries, SIZE_MAX, produced);
        if (bare < bestBare) bestBare = bare;
        const double barePieces = BareInflateSeconds(package, entries, 0x4000, produced);
        if (barePieces < bestBarePieces) bestBarePieces = barePieces;
    }
    std::printf("scan:        %.3f s  %.0f MB/s\n", bestScan, megabytes / bestScan);
    std::printf("whole run:   %.3f s  %.0f MB/s (result %s)\n", bestWhole, megabytes / bestWhole,
                lastReport.find("result true") != std::string::npos ? "true" : "false");
    std::printf("bare inflate of the %zu deflated entries: %.3f s (%.0f MB out)\n", deflatedCount, bestBare,
                static_cast<double>(produced) / 1e6);
    std::printf("bare inflate fed in 16 KiB input pieces (the salvage feeds whole blocks): %.3f s\n", bestBarePieces);
    std::printf("whole run / bare inflate: %.2fx\n", bestWhole / bestBare);
    std::printf("peak RSS above the program's base during the run: %.1f MiB (base %.1f MiB)\n",
                static_cast<double>(peakAbove) / 1024.0, Field(lastReport, "base_rss_KiB") / 1024.0);
    // Removes the package and every output with the folder.
    fs::remove_all(folder);
    return 0;
}

// A local header (no descriptor) and its data.
std::string LocalEntry(const std::string& name, const std::string& data, std::uint32_t crc, std::uint32_t uncompressed)
{
    // Always declares deflate with no descriptor and takes the uncompressed size from the caller,
    // so it can differ from what the data inflates to; packages built from these have local
    // headers only, with no central directory.
    std::string out;
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 8);
    Put32(out, 0);
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(data.size()));
    Put32(out, uncompressed);
    Put16(out, static_cast<std::uint32_t>(name.size()));
    Put16(out, 0);
    return out + name + data;
}

int RunBomb()
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/qd-salvage-bomb-XXXXXX";
    if (!mkdtemp(&folder[0])) return 1;
    // 1 GiB of zeros deflated, fed a piece at a time: about 1 MB.
    std::string packed;
    {
        // 1 MiB of zeros is fed 1024 times at level 9, with Z_FINISH on the last piece only; each
        // piece's output is drained while the 64 KiB buffer fills, so the 1 GiB input never exists
        // in memory at once.
        const std::string zeros(1 << 20, '\0');
        z_stream s{};
        deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<unsigned char> out(1 << 16);
        for (int i = 0; i < 1024; ++i) {
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            s.avail_in = static_cast<uInt>(zeros.size());
            const int flush = i == 1023 ? Z_FINISH : Z_NO_FLUSH;
            do {
                s.next_out = out.data();
                s.avail_out = static_cast<uInt>(out.size());
                deflate(&s, flush);
                packed.append(reinterpret_cast<char*>(out.data()), out.size() - s.avail_out);
            } while (s.avail_out == 0);
        }
        deflateEnd(&s);
    }
    // 12 MiB of bytes taken from the top byte of a linear congruential generator, so the padding
    // does not compress.
    std::string padding(12u << 20, '\0');
    std::uint32_t state = 7;
    for (char& c : padding) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const std::uint32_t gib = 1u << 30;
    const std::string content = "<office:document-content><office:body><office:text><text:p>kept</text:p>"
                                "</office:text></office:body></office:document-content>";
    const std::string contentPacked = Deflate(content);
    const std::uint32_t contentCrc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    // A small valid content.xml precedes the bomb, so a salvage has something to keep; the bomb
    // declares 1 GiB uncompressed and CRC 0.
    const std::string bomb = LocalEntry("content.xml", contentPacked, contentCrc, static_cast<std::uint32_t>(content.size())) +
                             LocalEntry("Pictures/bomb.bmp", packed, 0, gib);
    // The padded package appends the random bytes to the bomb's own data, past the end of its
    // deflate stream, and the local header's compressed size covers them.
    const struct {
        const char* kind;
        std::string bytes;
    } packages[] = {
        {"bomb", bomb},
        // The padding inside the bomb's own data, where it counts most.
        {"bomb padded with 12 MB of random bytes",
         LocalEntry("content.xml", contentPacked, contentCrc, static_cast<std::uint32_t>(content.size())) +
             LocalEntry("Pictures/bomb.bmp", packed + padding, 0, gib)},
    };
    for (const auto& package : packages) {
        const std::string path = folder + "/bomb.odt";
        std::ofstream(path, std::ios::binary) << package.bytes;
        const std::string dest = folder + "/out";
        fs::create_directories(dest);
        // Runs the child with --peak, so the destination's peak used space is sampled.
        const std::string report = RunChild(path, dest, folder + "/child.txt", true);
        fs::remove_all(dest);
        std::printf("%s (%.2f MB, 1 GiB inside): %s, %.3f s, %.1f MiB written, peak used %.1f MiB, "
                    "%.1f KiB kept, %d cut, peak RSS above base %.1f MiB\n",
                    package.kind, static_cast<double>(package.bytes.size()) / 1e6,
                    report.find("result true") != std::string::npos ? "true" : "false", Field(report, "wall_s"),
                    Field(report, "written_bytes") / 1048576.0, Field(report, "peak_used_bytes") / 1048576.0,
                    Field(report, "kept_bytes") / 1024.0, static_cast<int>(Field(report, "cut")),
                    (Field(report, "peak_rss_KiB") - Field(report, "base_rss_KiB")) / 1024.0);
    }
    fs::remove_all(folder);
    return 0;
}

// The undamaged package goes first, so best[0] is every ratio's denominator; the result shown is
// that of the last round.
int RunAgainst(const std::string& undamaged, const std::vector<std::string>& damaged)
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/qd-salvage-against-XXXXXX";
    if (!mkdtemp(&folder[0])) return 1;
    std::vector<std::string> packages{undamaged};
    packages.insert(packages.end(), damaged.begin(), damaged.end());
    std::vector<double> best(packages.size(), 1e9);
    std::vector<std::string> results(packages.size(), "?");
    // In turn, so that a change in the machine's load falls on every package alike.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const std::string dest = folder + "/out";
            fs::create_directories(dest);
            const std::string report = RunChild(packages[i], dest, folder + "/child.txt");
            fs::remove_all(dest);
            const double wall = Field(report, "wall_s");
            if (wall > 0 && wall < best[i]) best[i] = wall;
            results[i] = report.find("result true") != std::string::npos ? "true" : "false";
        }
    }
    std::printf("%-60s %10s %8s  result\n", "package", "wall_s", "ratio");
    for (std::size_t i = 0; i < packages.size(); ++i)
        std::printf("%-60s %10.4f %7.2fx  %s\n", fs::path(packages[i]).filename().string().c_str(), best[i],
                    best[i] / best[0], results[i].c_str());
    fs::remove_all(folder);
    return 0;
}

} // namespace

// The option forms are tried before the bare PACKAGE DESTDIR form, so "--make-synthetic PATH" with
// its three arguments is not read as a package and a destination; --peak is the form RunChild uses
// and is not in the usage text.
int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--against") == 0)
        return RunAgainst(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 2 && std::strcmp(argv[1], "--synthetic") == 0) return RunSynthetic();
    if (argc == 3 && std::strcmp(argv[1], "--make-synthetic") == 0) {
        BuildSynthetic(argv[2]);   // only writes the package, for profiling by hand
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--bomb") == 0) return RunBomb();
    // BYTES is read as a base-10 unsigned number, and this form also samples the destination's
    // peak used space.
    if (argc == 5 && std::strcmp(argv[1], "--assume-free") == 0)
        return RunOne(argv[3], argv[4], std::strtoull(argv[2], nullptr, 10), true);
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return RunOne(argv[2], argv[3], 0, true);
    // Any other pair of arguments is PACKAGE DESTDIR, run without sampling.
    if (argc == 3) return RunOne(argv[1], argv[2]);
    std::fprintf(stderr, "usage: salvage_bench PACKAGE DESTDIR | --synthetic | --bomb | "
                         "--assume-free BYTES PACKAGE DESTDIR | --against UNDAMAGED DAMAGED...\n");
    return 2;
}
