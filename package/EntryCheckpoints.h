// Places in a large markup entry's first decoding (the one that takes the CRC in place of the
// markup watch) from which a second decoding, with the watch, can take up instead of starting
// again from the entry's first byte. While the first decoding runs, its output is watched as
// markup on the output writer's thread; when the CRC then fails, the second decoding starts
// from the last place before the output stopped reading as markup, with the output before it
// kept as written. Up to that place both decodings make the same bytes by the same inflate
// calls, so what the second one writes is what it would have written from the start.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "package/DeflateResume.h"
#include "package/EntryInflater.h"
#include "package/OutputWriter.h"
#include "package/PackageFile.h"

// Watches an entry's output as markup, buffer by buffer, on the writer's thread; it remembers
// the watch at the start of each buffer, up to the first byte that does not read as markup.
class MarkupBufferWatch : public BufferWatcher {
public:
    void Take(const unsigned char* data, std::size_t count) override;
    // Output read as markup so far (read while the writer runs).
    std::uint64_t SoundTo() const { return m_soundTo.load(std::memory_order_acquire); }
    bool Failed() const { return m_failedFlag.load(std::memory_order_acquire); }
    // Once the writer has drained: the watch as it stood at output offset at, the start of a
    // buffer it took before any failure; false when it has none there.
    bool StateAt(std::uint64_t at, deflate_resume::XmlWatch& state) const;

private:
    deflate_resume::XmlWatch m_watch;
    std::uint64_t m_taken = 0;
    bool m_failed = false;
    std::vector<std::pair<std::uint64_t, deflate_resume::XmlWatch>> m_starts;
    std::atomic<std::uint64_t> m_soundTo{0};
    std::atomic<bool> m_failedFlag{false};
};

// Where the first decoding stood at the start of a refill: the stream (its input used up), the
// next package byte, the output so far and the part of it still in the output buffer being
// filled (not yet written), whose start is where the file is cut when decoding takes up here.
struct EntryCheckpoint {
    RawInflater stream;
    std::uint64_t position = 0;
    std::uint64_t written = 0;
    std::unique_ptr<unsigned char[]> filling;
    std::size_t fillingCount = 0;
    deflate_resume::XmlWatch watch;   // the markup watch at written (set by Choose)
    std::uint64_t BufferStart() const { return written - fillingCount; }
};

class EntryCheckpoints {
public:
    // Entries whose output is at least this large get checkpoints and a watch on the writer's
    // thread; a smaller one decodes again quickly enough.
    static constexpr std::uint64_t kMinimumSize = 0x200000;
    // Output between checkpoints: a second decoding does at most this much again, and at most
    // some 64 checkpoints are taken (each copies the decoding's state and window).
    static constexpr std::uint64_t kMinimumInterval = 0x100000;
    static constexpr std::uint64_t kCheckpointsPerEntry = 64;

    // Starts watching output's bytes from now on; null when output has no writer thread.
    static std::unique_ptr<EntryCheckpoints> Begin(OutputFile& output, std::uint64_t uncompressedSize);
    ~EntryCheckpoints();
    EntryCheckpoints(const EntryCheckpoints&) = delete;
    EntryCheckpoints& operator=(const EntryCheckpoints&) = delete;

    // Whether the first decoding, with written bytes of output, should take a checkpoint now.
    bool Due(std::uint64_t written) const;
    // Keeps point, and the sample of the entry's first output; drops the checkpoints a later one
    // known to lie before any damage makes useless.
    void Add(std::unique_ptr<EntryCheckpoint> point, const unsigned char* sample, std::size_t sampled);
    // Ends the watch (the first decoding is over).
    void Stop();
    // After the first decoding failed its check: waits for the watch, and gives the last
    // checkpoint that lies before the first byte it found not to read as markup, with its watch
    // set; null when there is none.
    EntryCheckpoint* Choose();

    const unsigned char* Sample() const { return m_sample; }
    std::size_t Sampled() const { return m_sampled; }

private:
    EntryCheckpoints(OutputFile& output, std::uint64_t interval)
        : m_output(output), m_interval(interval), m_nextAt(interval) {}

    OutputFile& m_output;
    std::shared_ptr<MarkupBufferWatch> m_watch;
    std::deque<std::unique_ptr<EntryCheckpoint>> m_points;
    const std::uint64_t m_interval;
    std::uint64_t m_nextAt;
    static constexpr std::size_t kSampleSize = 4096;
    unsigned char m_sample[kSampleSize];
    std::size_t m_sampled = 0;
};
