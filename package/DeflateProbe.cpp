/*
 * Trial-inflates raw deflate data while keeping none of its output, reporting whether it decodes,
 * where it stops, how much it produced and the CRC-32 of that output. Try works on bytes already
 * in memory and caps the output. Measure reads the package from an offset in 64 KiB pieces up to a
 * limit. Both reuse one zlib stream per probe: Reset opens it on first use and resets it before
 * each run, and the destructor ends it.
 */
#include "package/DeflateProbe.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "package/Crc32.h"

namespace {

constexpr std::size_t kOutputChunk = 0x8000;
constexpr std::size_t kInputChunk = 0x10000;

} // namespace

DeflateProbe::DeflateProbe() { std::memset(&m_stream, 0, sizeof m_stream); }

DeflateProbe::~DeflateProbe()
{
    if (m_open) inflateEnd(&m_stream);
}

bool DeflateProbe::Reset()
{
    // Once opened, the stream is only reset, so repeated probes skip zlib's setup and allocation.
    if (m_open) return inflateReset(&m_stream) == Z_OK;
    m_open = inflateInit2(&m_stream, -15) == Z_OK;   // raw deflate: no header, no trailer
    return m_open;
}

ProbeResult DeflateProbe::Try(const unsigned char* data, std::size_t size, std::size_t maxOutput,
                              std::size_t headBytes)
{
    ProbeResult result;
    if (!Reset()) return result;
    result.opened = true;
    // Output goes to a 32 KiB stack buffer that is overwritten each round; only the CRC, the count
    // and the head outlast it.
    unsigned char out[kOutputChunk];
    m_stream.next_in = const_cast<unsigned char*>(data);
    m_stream.avail_in = static_cast<uInt>(size);
    while (result.produced < maxOutput) {
        // room keeps produced from passing maxOutput: with maxOutput 40000 the first round gets
        // 32768 and the second 7232.
        const std::size_t room = std::min(sizeof out, static_cast<std::size_t>(maxOutput - result.produced));
        m_stream.next_out = out;
        m_stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        const std::size_t got = room - m_stream.avail_out;
        if (result.head.size() < headBytes)
            result.head.append(reinterpret_cast<const char*>(out), std::min(got, headBytes - result.head.size()));
        result.crc = Crc32(result.crc, out, got);
        result.produced += got;
        if (status == Z_STREAM_END) {
            result.ended = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result.failed = true;
            break;
        }
        // A Z_BUF_ERROR that produced nothing means inflate wants input it was not given, so
        // looping again would make no progress.
        if (m_stream.avail_in == 0 || (status == Z_BUF_ERROR && got == 0)) break;
    }
    result.consumed = size - m_stream.avail_in;
    return result;
}

ProbeResult DeflateProbe::Measure(const PackageFile& package, std::uint64_t offset, std::uint64_t limit)
{
    ProbeResult result;
    // With nothrow, a failed allocation returns an unopened result instead of throwing.
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[kInputChunk]);
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kOutputChunk]);
    if (!input || !out || !Reset()) return result;
    result.opened = true;
    std::uint64_t position = offset;
    while (position < limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, limit - position));
        const long long got = package.ReadAt(position, input.get(), want);
        // A short or failed read ends the run like input running out, so neither ended nor failed
        // is set.
        if (got <= 0) break;
        m_stream.next_in = input.get();
        m_stream.avail_in = static_cast<uInt>(got);
        int status = Z_OK;
        do {
            m_stream.next_out = out.get();
            m_stream.avail_out = kOutputChunk;
            status = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t made = kOutputChunk - m_stream.avail_out;
            result.crc = Crc32(result.crc, out.get(), made);
            result.produced += made;
        } while (status == Z_OK && m_stream.avail_out == 0);
        // Only the input inflate actually used is counted, so at the stream's end consumed is the
        // exact length of the deflate data.
        position += static_cast<std::uint64_t>(got) - m_stream.avail_in;
        if (status == Z_STREAM_END) {
            result.ended = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            result.failed = true;
            break;
        }
    }
    result.consumed = position - offset;
    return result;
}
