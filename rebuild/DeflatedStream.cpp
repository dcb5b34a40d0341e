/*
 * Makes and checks raw deflate streams and wraps one into a one-entry ZIP archive held in memory
 * and opened with libzip. DeflateInBlocks cuts the input into 1 MiB blocks and deflates up to
 * eight at a time on several threads, each block primed with the 32 KiB before it; it joins the
 * pieces and their CRC-32 values into one stream. InflatesTo accepts a stream only when it
 * inflates to exactly the expected size and CRC-32. OneEntryArchive lays a local header before a
 * stream and a central directory after it, so that libzip can read it.
 */
#include "rebuild/DeflatedStream.h"

#include "core/ThreadStart.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// OneEntryArchive writes no ZIP64 records, so it opens nothing when a size or the directory's
// offset reaches this.
constexpr std::uint64_t kLimit = 0xFFFFFFFFu;   // sizes beyond need ZIP64 records

void Put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

bool IsAscii(const std::string& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The fields local header and central directory record share, from "version needed" to the
// name's length.
void PutCommon(std::string& out, const std::string& name, std::uint64_t compressedSize,
               std::uint64_t size, std::uint32_t crc)
{
    Put16(out, 20);                                // version needed: deflate
    Put16(out, IsAscii(name) ? 0 : 0x0800);        // names beyond ASCII are UTF-8
    Put16(out, 8);                                 // deflated
    Put16(out, 0);                                 // time and date: libzip sets its own
    Put16(out, 1 << 5 | 1);
    Put32(out, crc);
    // These casts truncate; OneEntryArchive has already checked both sizes against kLimit.
    Put32(out, static_cast<std::uint32_t>(compressedSize));
    Put32(out, static_cast<std::uint32_t>(size));
    Put16(out, static_cast<std::uint32_t>(name.size()));
    Put16(out, 0);                                 // extra field
}

constexpr size_t kBlock = 1u << 20;        // deflated on its own, beside the others
constexpr size_t kWindow = 32u << 10;      // deflate's window: the bytes a block may refer back to
constexpr size_t kBlocksAtOnce = 8;        // blocks deflated side by side between two polls

// Deflates block into out as a piece of a longer stream: primed with the window before it, so
// that it compresses as well as in one stream, and ended on a byte boundary without ending the
// stream, unless it is the last.
bool DeflateBlock(std::string_view window, std::string_view block, bool last, int level,
                  std::string& out, std::uint32_t& crc)
{
    // The CRC covers this block alone; DeflateInBlocks combines the blocks' values.
    crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(block.data()), block.size()));
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, as a ZIP entry's data
    // is.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    bool ok = window.empty() ||
              deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()),
                                   static_cast<uInt>(window.size())) == Z_OK;
    // Room for the worst case plus the bytes a sync flush adds, so one deflate call must take the
    // whole block; the avail_out check below rejects a buffer that filled up.
    out.resize(deflateBound(&z, block.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(block.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends on a byte boundary without a final block, so the next block's bytes can be
    // appended unchanged.
    const int status = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    // A dictionary that failed skips deflate and fails here through Z_STREAM_ERROR.
    ok = ok && z.avail_out > 0 &&
         (last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

}  // namespace

bool InflatesTo(std::string_view deflated, std::uint64_t size, std::uint32_t crc,
                const std::function<bool()>& stopped)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<unsigned char> scratch(1u << 18);
    std::uint32_t sum = 0;
    std::uint64_t produced = 0;
    int status = Z_OK;
    size_t at = 0;
    unsigned pieces = 0;
    while (status == Z_OK) {
        // zlib counts its input in 32 bits: the stream is given a slice at a time.
        if (z.avail_in == 0 && at < deflated.size()) {
            const size_t n = std::min<size_t>(deflated.size() - at, 1u << 20);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data() + at));
            z.avail_in = static_cast<uInt>(n);
            at += n;
            // A stop is checked once every four slices, that is every 4 MiB of input; breaking
            // leaves status Z_OK, so the result is false.
            if (stopped && ++pieces % 4 == 0 && stopped()) break;
        }
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&z, Z_NO_FLUSH);
        const size_t n = scratch.size() - z.avail_out;
        sum = static_cast<std::uint32_t>(crc32_z(sum, scratch.data(), n));
        produced += n;
        // Output beyond size already fails, so a stream that expands far past it is not inflated
        // to its end.
        if (produced > size) break;
        // Z_BUF_ERROR here only means the current slice ran out; the next slice lets inflate go
        // on.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && at < deflated.size()) status = Z_OK;
    }
    // Bytes after the stream's end, in this slice or in later ones, also fail it.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0 && at == deflated.size();
    inflateEnd(&z);
    return whole && produced == size && sum == crc;
}

bool DeflateInBlocks(std::string_view bytes, int level, int threads, std::string& out,
                     std::uint32_t& crc, const std::function<bool()>& stopped)
{
    out.clear();
    crc = 0;
    // An empty input still gets one block, finished into a valid empty stream. Example: 2.5 MiB
    // gives blocks of 1, 1 and 0.5 MiB.
    const size_t blocks = std::max<size_t>(1, (bytes.size() + kBlock - 1) / kBlock);
    std::vector<std::string> done(kBlocksAtOnce);
    std::vector<std::uint32_t> crcs(kBlocksAtOnce);
    for (size_t first = 0; first < blocks; first += kBlocksAtOnce) {
        // Stops are polled between batches only, so a request waits for at most eight blocks.
        if (stopped && stopped()) return false;
        const size_t count = std::min(kBlocksAtOnce, blocks - first);
        std::atomic<size_t> next{0};
        std::atomic<bool> ok{true};
        auto work = [&] {
            // Threads take block indices from the shared counter until the batch runs out; each
            // writes only its own slot of done and crcs.
            for (size_t k; (k = next++) < count;) {
                const size_t at = (first + k) * kBlock;
                // The window comes from the input, not from another block's output, so no block
                // waits on another; the first block has none.
                const size_t from = at >= kWindow ? at - kWindow : 0;
                if (!DeflateBlock(bytes.substr(from, at - from), bytes.substr(at, kBlock),
                                  first + k + 1 == blocks, level, done[k], crcs[k]))
                    ok = false;
            }
        };
        std::vector<std::thread> helpers;
        try {
            // This thread works too, so at most threads-1 helpers start, and no more than the
            // batch has blocks.
            for (int t = 1; t < threads && t < static_cast<int>(count); ++t)
                helpers.push_back(StartThread(work));
        } catch (const std::system_error&) {
            // Fewer hands: this thread does what is left.
        }
        work();
        for (std::thread& t : helpers) t.join();
        if (!ok) return false;
        for (size_t k = 0; k < count; ++k) {
            // Only the last block can be shorter; crc32_combine needs the second part's length,
            // and combining onto 0 gives the first block's CRC.
            const size_t length = std::min(kBlock, bytes.size() - (first + k) * kBlock);
            crc = static_cast<std::uint32_t>(
                crc32_combine(crc, crcs[k], static_cast<z_off_t>(length)));
            // Appending in block order keeps the stream in input order, whichever thread finished
            // first.
            out += done[k];
        }
    }
    return true;
}

OneEntryArchive::OneEntryArchive(const std::string& name, std::string_view deflated,
                                 std::uint64_t size, std::uint32_t crc)
{
    if (name.empty() || name.size() > 0xFFFF || deflated.size() >= kLimit || size >= kLimit)
        return;
    Put32(m_head, 0x04034b50);
    PutCommon(m_head, name, deflated.size(), size, crc);
    m_head += name;
    // The directory's offset, head plus stream, must fit in 32 bits as well.
    if (m_head.size() + deflated.size() >= kLimit) return;

    Put32(m_tail, 0x02014b50);
    // High byte 3 marks Unix, so the external attributes below are read as a Unix mode.
    Put16(m_tail, 3 << 8 | 20);                    // made on Unix, version 2.0
    PutCommon(m_tail, name, deflated.size(), size, crc);
    Put16(m_tail, 0);                              // comment
    Put16(m_tail, 0);                              // disk
    Put16(m_tail, 0);                              // internal attributes
    Put32(m_tail, 0100644u << 16);                 // a plain file, rw-r--r--
    Put32(m_tail, 0);                              // the local header's offset
    m_tail += name;
    const size_t directorySize = m_tail.size();
    Put32(m_tail, 0x06054b50);
    // End of central directory: both disk numbers 0, one entry on this disk and in all, then the
    // directory's size and its offset just after the stream.
    Put16(m_tail, 0);
    Put16(m_tail, 0);
    Put16(m_tail, 1);
    Put16(m_tail, 1);
    Put32(m_tail, static_cast<std::uint32_t>(directorySize));
    Put32(m_tail, static_cast<std::uint32_t>(m_head.size() + deflated.size()));
    Put16(m_tail, 0);                              // comment

    zip_buffer_fragment_t pieces[3] = {
        {reinterpret_cast<zip_uint8_t*>(&m_head[0]), m_head.size()},
        {reinterpret_cast<zip_uint8_t*>(const_cast<char*>(deflated.data())), deflated.size()},
        {reinterpret_cast<zip_uint8_t*>(&m_tail[0]), m_tail.size()},
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_fragment_create(pieces, 3, 0, &error);
    if (source) {
        m_archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        // When opening fails, the source is still this code's to free.
        if (!m_archive) zip_source_free(source);
    }
    zip_error_fini(&error);
}

OneEntryArchive::~OneEntryArchive()
{
    if (m_archive) zip_discard(m_archive);
}
