/*
 * Builds ZIP packages byte by byte for the package tests and supplies the test scaffolding:
 * deterministic data, a self-removing scratch folder, file reading and listing, and a wrapper that
 * runs one salvage. All multi-byte fields are written little-endian through the Put helpers, and
 * deflated data is a raw zlib stream. ZipBuilder::Add appends a local header, the data and an
 * optional descriptor to m_bytes and remembers a central record for each entry. Finish then writes
 * the central directory and end record from those records, so entries added after it, and bytes
 * added raw, are left out of the directory.
 */
#include "PackageTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <zlib.h>

#include "core/FsPath.h"
#include "package/Zip.h"

namespace fs = std::filesystem;

// Low byte first, so 0x1234 appends 0x34 then 0x12; the wider Put helpers are built from this one.
void PutU16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, std::uint32_t value)
{
    PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

void PutU64(std::string& out, std::uint64_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

// The compressed size is taken from data while the uncompressed size and CRC are passed in, so a
// test can declare sizes that do not match the data.
std::string EntryWithSizes(const std::string& name, std::uint16_t method, const std::string& data,
                           std::uint32_t uncompressed, std::uint32_t crc)
{
    std::string bytes;
    PutU32(bytes, 0x04034B50);
    PutU16(bytes, 20);
    PutU16(bytes, 0);
    PutU16(bytes, method);
    PutU32(bytes, 0);
    PutU32(bytes, crc);
    PutU32(bytes, static_cast<std::uint32_t>(data.size()));
    PutU32(bytes, uncompressed);
    PutU16(bytes, static_cast<std::uint16_t>(name.size()));
    PutU16(bytes, 0);
    return bytes + name + data;
}

std::string DeflateRaw(const std::string& data)
{
    z_stream stream{};
    // windowBits -15 yields raw deflate with no zlib header or Adler checksum, as ZIP method 8
    // stores it.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives enough room for one Z_FINISH call to finish the stream; the string is
    // then cut to total_out.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // The stream is released before the status check so a failed deflate still frees it.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string PseudoRandomBytes(std::size_t count, std::uint32_t seed)
{
    std::string out(count, '\0');
    // Xorshift over a state derived from the seed, keeping the low byte of each step; the same
    // count and seed always give the same bytes.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xFF);
    }
    return out;
}

std::string TextBytes(std::size_t count)
{
    static const char* const words[] = {"salvage ", "package ", "entry ", "deflate ", "header ",
                                        "paragraph ", "style ", "table\n", "recovered ", "text "};
    std::string out;
    // A fixed linear congruential state makes the text the same on every call; each word is
    // followed by the current length mod 997, and the final resize may cut mid-word.
    std::uint32_t state = 12345;
    while (out.size() < count) {
        state = state * 1103515245u + 12345u;
        out += words[(state >> 16) % 10];
        out += std::to_string(out.size() % 997);
    }
    out.resize(count);
    return out;
}

std::size_t ZipBuilder::Add(const EntrySpec& entry)
{
    const std::size_t offset = m_bytes.size();
    const bool deflate = entry.deflate;
    const std::string data = deflate ? DeflateRaw(entry.data) : entry.data;
    // The CRC covers the uncompressed entry.data, while the sizes below distinguish the stored or
    // deflated data from entry.data.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    const std::uint16_t method = deflate ? 8 : 0;
    std::uint16_t flags = entry.extraFlags;
    // Bit 3 announces a data descriptor, which is why the header's CRC and sizes are written as
    // zeros.
    if (entry.descriptor) flags |= 0x0008;

    std::string extra;
    // ZIP64 extra record: id 1, 16 bytes, uncompressed size then compressed size, both zero when a
    // descriptor carries them.
    if (entry.zip64) {
        PutU16(extra, 0x0001);
        PutU16(extra, 16);
        PutU64(extra, entry.descriptor ? 0 : entry.data.size());
        PutU64(extra, entry.descriptor ? 0 : data.size());
    }

    PutU32(m_bytes, 0x04034B50);
    PutU16(m_bytes, entry.zip64 ? 45 : 20);
    PutU16(m_bytes, flags);
    PutU16(m_bytes, method);
    PutU32(m_bytes, 0x5A210000);   // some date and time
    if (entry.descriptor) {
        PutU32(m_bytes, 0);
        PutU32(m_bytes, 0);
        PutU32(m_bytes, 0);
    } else if (entry.zip64) {
        PutU32(m_bytes, crc);
        PutU32(m_bytes, 0xFFFFFFFFu);
        PutU32(m_bytes, 0xFFFFFFFFu);
    } else {
        PutU32(m_bytes, crc);
        PutU32(m_bytes, static_cast<std::uint32_t>(data.size()));
        PutU32(m_bytes, static_cast<std::uint32_t>(entry.data.size()));
    }
    PutU16(m_bytes, static_cast<std::uint16_t>(entry.name.size()));
    PutU16(m_bytes, static_cast<std::uint16_t>(extra.size()));
    m_bytes += entry.name;
    m_bytes += extra;
    m_bytes += data;
    if (entry.descriptor) {
        // The descriptor signature is optional; ZIP64 descriptors carry 8-byte sizes, others
        // 4-byte.
        if (entry.descriptorSignature) PutU32(m_bytes, 0x08074B50);
        PutU32(m_bytes, crc);
        if (entry.zip64) {
            PutU64(m_bytes, data.size());
            PutU64(m_bytes, entry.data.size());
        } else {
            PutU32(m_bytes, static_cast<std::uint32_t>(data.size()));
            PutU32(m_bytes, static_cast<std::uint32_t>(entry.data.size()));
        }
    }
    // The central record keeps the flags, method and 64-bit sizes of this entry for Finish.
    m_central.push_back({entry.name, method, flags, crc, data.size(), entry.data.size(), offset});
    return offset;
}

ZipBuilder& ZipBuilder::Finish()
{
    // start becomes the directory offset in the end record; the directory size is measured after
    // the loop.
    const std::size_t start = m_bytes.size();
    for (const Central& c : m_central) {
        PutU32(m_bytes, 0x02014B50);
        PutU16(m_bytes, 20);
        PutU16(m_bytes, 20);
        PutU16(m_bytes, c.flags);
        PutU16(m_bytes, c.method);
        PutU32(m_bytes, 0x5A210000);
        PutU32(m_bytes, c.crc);
        // Sizes and offset are cut to 32 bits and no ZIP64 extra is written here, even for ZIP64
        // entries.
        PutU32(m_bytes, static_cast<std::uint32_t>(c.compressed));
        PutU32(m_bytes, static_cast<std::uint32_t>(c.uncompressed));
        PutU16(m_bytes, static_cast<std::uint16_t>(c.name.size()));
        PutU16(m_bytes, 0);
        PutU16(m_bytes, 0);
        PutU16(m_bytes, 0);
        PutU16(m_bytes, 0);
        PutU32(m_bytes, 0);
        PutU32(m_bytes, static_cast<std::uint32_t>(c.offset));
        m_bytes += c.name;
    }
    const std::size_t size = m_bytes.size() - start;
    PutU32(m_bytes, 0x06054B50);
    PutU16(m_bytes, 0);
    PutU16(m_bytes, 0);
    // Entries on this disk and in total are both the number of Add calls so far.
    PutU16(m_bytes, static_cast<std::uint16_t>(m_central.size()));
    PutU16(m_bytes, static_cast<std::uint16_t>(m_central.size()));
    PutU32(m_bytes, static_cast<std::uint32_t>(size));
    PutU32(m_bytes, static_cast<std::uint32_t>(start));
    PutU16(m_bytes, 0);
    return *this;
}

ScratchFolder::ScratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR falls back to /tmp like an unset one; mkdtemp replaces XXXXXX inside the
    // string itself.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qd-package-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string ScratchFolder::Write(const std::string& name, const std::string& bytes) const
{
    const std::string path = m_path + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListTree(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // is_directory follows links, so a link to a folder is still listed; real folders are only
        // descended into.
        if (!it->is_directory() || it->is_symlink())
            out.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::wstring Widen(const std::string& bytes)
{
    return FsPathToWide(bytes);
}

bool Salvage(const std::string& package, const std::string& dest, ProgressSink* sink, SalvageFailure* failure,
             StopToken stop)
{
    Zip zip;
    zip.m_hProgressWnd = sink;
    zip.SetStopToken(stop);
    const bool result = zip.ExtractPackage(Widen(package), Widen(dest + "/"));
    // LastFailure is copied whether or not the extraction succeeded.
    if (failure) *failure = zip.LastFailure();
    return result;
}

std::vector<int> RecordingSink::Positions() const
{
    std::vector<int> out;
    // Only SetPos calls are returned; SetRange calls are skipped.
    for (const Call& call : calls)
        if (!call.isRange) out.push_back(call.first);
    return out;
}
