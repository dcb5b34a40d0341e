// Deflated streams handed to libzip as they are, so that it writes them into a package without
// inflating and deflating them again: a stream another package holds (its bytes checked first),
// or one deflated here in blocks side by side.
//
// libzip copies an entry's compressed bytes unchanged only from another open archive; a
// OneEntryArchive is that archive, assembled in memory around the stream's bytes (which it does
// not copy) and opened with zip_open_from_source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct zip;

// A deflated stream inside another file: where its bytes start and what they inflate to.
struct DeflatedStream {
    std::uint64_t offset = 0;          // first byte of the compressed data
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;            // inflated
    std::uint32_t crc = 0;             // CRC-32 of the inflated bytes
};

// True when deflated is one whole raw deflate stream, nothing after it, that inflates to
// exactly size bytes of checksum crc. stopped, when given, is asked every few mebibytes; true
// ends the check as a failure.
bool InflatesTo(std::string_view deflated, std::uint64_t size, std::uint32_t crc,
                const std::function<bool()>& stopped = {});

// Deflates bytes as one raw deflate stream into out, a mebibyte at a time on up to threads
// threads, each block primed with the 32 KiB before it so that the stream compresses all but as
// well as one deflate would; crc receives the bytes' CRC-32. stopped is asked between rounds of
// blocks. False when deflating fails or a stop was asked for.
bool DeflateInBlocks(std::string_view bytes, int level, int threads, std::string& out,
                     std::uint32_t& crc, const std::function<bool()>& stopped = {});

// An archive in memory that holds one deflated entry, name, whose data are the bytes of
// deflated (referred to, not copied: they must outlive the archive). Archive() is null when
// it could not be opened (or the sizes need ZIP64 records, which it does not write).
class OneEntryArchive {
public:
    OneEntryArchive(const std::string& name, std::string_view deflated, std::uint64_t size,
                    std::uint32_t crc);
    ~OneEntryArchive();
    OneEntryArchive(const OneEntryArchive&) = delete;
    OneEntryArchive& operator=(const OneEntryArchive&) = delete;

    zip* Archive() const { return m_archive; }

private:
    std::string m_head;   // the local header
    std::string m_tail;   // the central directory and its end record
    zip* m_archive = nullptr;
};
