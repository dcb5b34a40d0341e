#include "package/EntryData.h"

#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

constexpr std::size_t kInflateBufferSize = 0x4000;   // input pieces of 16 KiB
// Output is written in larger slices: fewer, bigger writes cost the system less per byte. How
// much output a piece makes does not depend on it.
constexpr std::size_t kOutputBufferSize = 0x40000;
constexpr std::size_t kCopyBufferSize = 0x10000;     // 64 KiB per stored-copy read

// Ends the inflate stream however the entry ends.
class RawInflater {
public:
    RawInflater() { std::memset(&m_stream, 0, sizeof m_stream); }
    ~RawInflater()
    {
        if (m_open) inflateEnd(&m_stream);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool Open()
    {
        m_open = inflateInit2(&m_stream, -15) == Z_OK;   // raw deflate: no header, no trailer
        return m_open;
    }
    z_stream& Stream() { return m_stream; }

private:
    z_stream m_stream;
    bool m_open = false;
};

} // namespace

DataResult CopyStoredData(const PackageFile& package, std::uint64_t offset, std::uint64_t count,
                          OutputFile& output)
{
    const std::uint64_t length = package.GetLength();
    if (offset >= length) return DataResult::Done;
    if (count > length - offset) count = length - offset;   // cut short: keep what is there

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyBufferSize]);
    if (!buffer) return DataResult::Done;
    while (count > 0) {
        const std::size_t want = count < kCopyBufferSize ? static_cast<std::size_t>(count) : kCopyBufferSize;
        const long long got = package.ReadAt(offset, buffer.get(), want);
        if (got < 0) return DataResult::ReadFailed;
        if (got == 0) break;
        if (!output.Write(buffer.get(), static_cast<std::size_t>(got))) return DataResult::WriteFailed;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return DataResult::Done;
}

DataResult InflateRawData(const PackageFile& package, std::uint64_t offset,
                          std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                          OutputFile& output)
{
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[kInflateBufferSize]);
    std::unique_ptr<unsigned char[]> produced(new (std::nothrow) unsigned char[kOutputBufferSize]);
    RawInflater inflater;
    if (!input || !produced || !inflater.Open()) return DataResult::Done;
    z_stream& stream = inflater.Stream();

    const std::size_t pieceSize = compressedSize >= kInflateBufferSize
                                      ? kInflateBufferSize
                                      : static_cast<std::size_t>(compressedSize);
    std::uint64_t fed = 0;
    std::uint64_t written = 0;
    for (;;) {
        // A piece never reaches past the end of the package: a cut-short copy inflates only the
        // bytes the file still holds.
        const long long got = package.ReadAt(offset + fed, input.get(), pieceSize);
        if (got < 0) return DataResult::ReadFailed;
        if (got == 0) return DataResult::Done;

        stream.next_in = input.get();
        stream.avail_in = static_cast<uInt>(got);
        bool finished = false;
        int status;
        do {
            stream.next_out = produced.get();
            stream.avail_out = static_cast<uInt>(kOutputBufferSize);
            status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t count = kOutputBufferSize - stream.avail_out;
            if (status == Z_OK || status == Z_STREAM_END || status == Z_NEED_DICT ||
                status == Z_DATA_ERROR) {
                if (count > 0 && !output.Write(produced.get(), count)) return DataResult::WriteFailed;
                written += count;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) finished = true;   // end, damage or no memory
        } while (status == Z_OK && stream.avail_out == 0);

        fed += static_cast<std::uint64_t>(got);
        if (finished || written >= uncompressedSize || fed >= compressedSize) return DataResult::Done;
        if (static_cast<std::size_t>(got) < pieceSize) return DataResult::Done;   // end of file
    }
}
