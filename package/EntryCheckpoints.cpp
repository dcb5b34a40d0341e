/*
 * Watches a large markup entry's output on the writer's thread and keeps the checkpoints a second
 * decoding may take up from. Take checks each written buffer as markup, saves the watch state at
 * each buffer's start and publishes how far the output reads soundly. Add drops checkpoints that a
 * later sound one makes useless. Choose stops the watch and drains the writer before reading its
 * results, then picks the latest usable checkpoint.
 */
#include "package/EntryCheckpoints.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

using deflate_resume::XmlWatch;

void MarkupBufferWatch::Take(const unsigned char* data, std::size_t count)
{
    // Offsets grow strictly, since m_taken only grows by a whole non-empty buffer until failure;
    // StateAt's binary search depends on this.
    if (m_failed || count == 0) return;
    try {
        // The state is saved before Check moves it past this buffer.
        m_starts.emplace_back(m_taken, m_watch);
    } catch (const std::bad_alloc&) {
        m_failed = true;   // no state to take up from past here: as good as a failure
        m_failedFlag.store(true, std::memory_order_release);
        return;
    }
    // Real output holds no unknown bytes, so none are allowed.
    const std::size_t sound = m_watch.Check(data, count, false);
    m_taken += sound;
    if (sound < count) m_failed = true;
    m_soundTo.store(m_taken, std::memory_order_release);
    if (m_failed) m_failedFlag.store(true, std::memory_order_release);
}

bool MarkupBufferWatch::StateAt(std::uint64_t at, XmlWatch& state) const
{
    // Only an exact buffer start has a saved state.
    const auto found = std::lower_bound(m_starts.begin(), m_starts.end(), at,
                                        [](const auto& start, std::uint64_t offset) { return start.first < offset; });
    if (found == m_starts.end() || found->first != at) return false;
    state = found->second;
    return true;
}

std::unique_ptr<EntryCheckpoints> EntryCheckpoints::Begin(OutputFile& output, std::uint64_t uncompressedSize)
{
    if (uncompressedSize < kMinimumSize) return nullptr;
    // For example, 256 MiB gives 4 MiB between checkpoints; 3 MiB gives 1 MiB, the minimum.
    const std::uint64_t interval = std::max(kMinimumInterval, uncompressedSize / kCheckpointsPerEntry);
    std::unique_ptr<EntryCheckpoints> points(new (std::nothrow) EntryCheckpoints(output, interval));
    if (!points) return nullptr;
    points->m_watch = std::make_shared<MarkupBufferWatch>();
    if (!output.Watch(points->m_watch)) return nullptr;
    return points;
}

EntryCheckpoints::~EntryCheckpoints() { Stop(); }

void EntryCheckpoints::Stop() { m_output.Watch(nullptr); }

bool EntryCheckpoints::Due(std::uint64_t written) const { return written >= m_nextAt && !m_watch->Failed(); }

void EntryCheckpoints::Add(std::unique_ptr<EntryCheckpoint> point, const unsigned char* sample, std::size_t sampled)
{
    m_nextAt = point->written + m_interval;
    // The sample is taken from the first checkpoint only.
    if (m_sampled == 0) {
        m_sampled = std::min(sampled, kSampleSize);
        std::memcpy(m_sample, sample, m_sampled);
    }
    m_points.push_back(std::move(point));
    // Only the last checkpoint before the first byte that does not read as markup is taken up
    // from: one followed by a checkpoint that already lies in output read as markup is not it.
    const std::uint64_t sound = m_watch->SoundTo();
    while (m_points.size() >= 2 && m_points[1]->written <= sound) m_points.pop_front();
}

EntryCheckpoint* EntryCheckpoints::Choose()
{
    Stop();
    m_output.Drain();
    const std::uint64_t sound = m_watch->SoundTo();
    for (auto point = m_points.rbegin(); point != m_points.rend(); ++point) {
        EntryCheckpoint& at = **point;
        if (at.written > sound) continue;
        if (!m_watch->StateAt(at.BufferStart(), at.watch)) continue;
        // The filling bytes were never written, so the watch is carried across them to reach
        // written.
        if (at.watch.Check(at.filling.get(), at.fillingCount, false) != at.fillingCount) continue;
        return &at;
    }
    return nullptr;
}
