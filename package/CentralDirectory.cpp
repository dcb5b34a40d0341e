#include "package/CentralDirectory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "package/Crc32.h"
#include "package/DeflateProbe.h"

namespace {

constexpr std::size_t kRecordSize = 46;                 // fixed part of a central-directory record
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint32_t kRecordSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Mark = 0xFFFFFFFF;
constexpr std::size_t kMaxNameLength = 1023;
constexpr std::uint16_t kMethodDeflate = 8;
// Extra-field lengths that local headers commonly carry: none, a ZIP64 record, Info-ZIP's
// time stamp and Unix ids in their usual combinations.
constexpr std::uint16_t kCommonExtraLengths[] = {0, 20, 4, 9, 13, 15, 24, 28, 32, 36};
// The extra field is searched this far after the name when nothing better is known.
constexpr std::uint64_t kExtraWindow = 64;
// Data descriptors that may follow the data: none, with or without signature, ZIP64 or not.
constexpr std::uint64_t kDescriptorLengths[] = {0, 16, 12, 24, 20};
// Deflate data that decodes this far (or to its end) counts as a place where the data begins.
constexpr std::uint64_t kPlausibleOutput = 1024;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t U64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

// The ZIP64 record of an extra field holds, in this order, each of the uncompressed size,
// compressed size and local-header offset whose 32-bit field is 0xFFFFFFFF.
void ApplyZip64(const unsigned char* extra, std::size_t length, CentralRecord& record, bool bigU, bool bigC,
                bool bigOffset)
{
    std::size_t at = 0;
    while (at + 4 <= length) {
        const std::uint16_t id = U16(extra + at);
        const std::size_t size = U16(extra + at + 2);
        if (at + 4 + size > length) return;
        if (id == kZip64ExtraId) {
            const unsigned char* field = extra + at + 4;
            std::size_t used = 0;
            if (bigU && used + 8 <= size) record.uncompressed = U64(field + used), used += 8;
            if (bigC && used + 8 <= size) record.compressed = U64(field + used), used += 8;
            if (bigOffset && used + 8 <= size) record.localHeaderOffset = U64(field + used), used += 8;
            return;
        }
        at += 4 + size;
    }
}

// The CRC-32 of count stored bytes at offset; false when the package holds fewer.
bool StoredCrc(const PackageFile& package, std::uint64_t offset, std::uint64_t count, std::uint32_t& crc)
{
    constexpr std::size_t kChunk = 0x10000;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
    if (!buffer) return false;
    crc = 0;
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, count));
        if (package.ReadAt(offset, buffer.get(), want) != static_cast<long long>(want)) return false;
        crc = Crc32(crc, buffer.get(), want);
        offset += want;
        count -= want;
    }
    return true;
}

} // namespace

std::optional<CentralRecord> ReadCentralRecord(const PackageFile& package, std::uint64_t offset)
{
    unsigned char fixed[kRecordSize];
    if (package.ReadAt(offset, fixed, kRecordSize) != static_cast<long long>(kRecordSize)) return std::nullopt;
    if (U32(fixed) != kRecordSignature) return std::nullopt;
    const std::size_t nameLength = U16(fixed + 28);
    const std::size_t extraLength = U16(fixed + 30);
    const std::size_t commentLength = U16(fixed + 32);
    if (nameLength == 0 || nameLength > kMaxNameLength) return std::nullopt;

    std::string variable(nameLength + extraLength, '\0');
    if (package.ReadAt(offset + kRecordSize, &variable[0], variable.size()) != static_cast<long long>(variable.size()))
        return std::nullopt;
    CentralRecord record;
    record.recordOffset = offset;
    record.recordEnd = offset + kRecordSize + nameLength + extraLength + commentLength;
    record.name = variable.substr(0, nameLength);
    if (record.name.find('\0') != std::string::npos) return std::nullopt;
    record.flags = U16(fixed + 8);
    record.method = U16(fixed + 10);
    record.crc = U32(fixed + 16);
    record.compressed = U32(fixed + 20);
    record.uncompressed = U32(fixed + 24);
    record.localHeaderOffset = U32(fixed + 42);
    ApplyZip64(reinterpret_cast<const unsigned char*>(variable.data()) + nameLength, extraLength, record,
               U32(fixed + 24) == kZip64Mark, U32(fixed + 20) == kZip64Mark, U32(fixed + 42) == kZip64Mark);
    return record;
}

std::int64_t LocalHeaderShift(const PackageFile& package, const std::vector<CentralRecord>& records,
                              const std::vector<LocalHeaderSeen>& headers)
{
    std::multimap<std::string, std::uint64_t> byName;
    for (const LocalHeaderSeen& header : headers) byName.emplace(header.name, header.offset);
    std::map<std::int64_t, int> votes;
    for (const CentralRecord& record : records) {
        const auto range = byName.equal_range(record.name);
        for (auto it = range.first; it != range.second; ++it)
            ++votes[static_cast<std::int64_t>(it->second - record.localHeaderOffset)];
    }
    if (!votes.empty()) {
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        return best->first;
    }

    // No local header to compare with: the end record says where the directory should start.
    if (records.empty()) return 0;
    const std::uint64_t length = package.GetLength();
    const std::uint64_t tailStart = length > kEndRecordSize + kMaxComment ? length - kEndRecordSize - kMaxComment : 0;
    std::string tail(static_cast<std::size_t>(length - tailStart), '\0');
    const long long got = package.ReadAt(tailStart, &tail[0], tail.size());
    if (got < static_cast<long long>(kEndRecordSize)) return 0;
    tail.resize(static_cast<std::size_t>(got));
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        const auto* p = reinterpret_cast<const unsigned char*>(tail.data()) + at;
        if (U32(p) != kEndSignature) continue;
        const std::uint32_t directoryOffset = U32(p + 16);
        if (directoryOffset == kZip64Mark) return 0;
        std::uint64_t first = records.front().recordOffset;
        for (const CentralRecord& record : records) first = std::min(first, record.recordOffset);
        return static_cast<std::int64_t>(first - directoryOffset);
    }
    return 0;
}

std::optional<EntryDataPlace> LocateEntryData(const PackageFile& package, const CentralRecord& record,
                                              std::uint64_t headerOffset, std::uint64_t nextOffset)
{
    const std::uint64_t length = package.GetLength();
    const std::uint64_t afterName = headerOffset + kLocalHeaderSize + record.name.size();
    if (headerOffset > length || afterName > length) return std::nullopt;

    std::vector<std::uint64_t> candidates;
    auto add = [&](std::uint64_t start) {
        if (start >= afterName && start <= length &&
            std::find(candidates.begin(), candidates.end(), start) == candidates.end())
            candidates.push_back(start);
    };
    // Where only the signature is lost, the header's own lengths still hold.
    std::string header(kLocalHeaderSize + record.name.size(), '\0');
    bool nameIntact = false;
    if (package.ReadAt(headerOffset, &header[0], header.size()) == static_cast<long long>(header.size())) {
        const auto* h = reinterpret_cast<const unsigned char*>(header.data());
        nameIntact = header.compare(kLocalHeaderSize, std::string::npos, record.name) == 0;
        if (nameIntact && U16(h + 26) == record.name.size()) add(afterName + U16(h + 28));
    }
    // The data ends where the next header begins, perhaps after a descriptor.
    if (nextOffset <= length) {
        for (std::uint64_t descriptor : kDescriptorLengths)
            if (nextOffset >= record.compressed + descriptor && nextOffset - record.compressed - descriptor <= afterName + 0xFFFF)
                add(nextOffset - record.compressed - descriptor);
    }
    for (std::uint16_t extra : kCommonExtraLengths) add(afterName + extra);
    const bool deflated = record.method == kMethodDeflate || record.compressed != record.uncompressed;
    if (deflated)
        for (std::uint64_t extra = 0; extra <= kExtraWindow; ++extra) add(afterName + extra);

    std::optional<EntryDataPlace> fallback;
    DeflateProbe probe;
    for (std::uint64_t start : candidates) {
        if (start + record.compressed > length) continue;
        if (!deflated) {
            std::uint32_t crc = 0;
            if (StoredCrc(package, start, record.compressed, crc) && crc == record.crc)
                return EntryDataPlace{start, true};
            continue;
        }
        const ProbeResult result = probe.Measure(package, start, start + record.compressed);
        if (result.ended && result.produced == record.uncompressed && result.crc == record.crc)
            return EntryDataPlace{start, true};
        // Damaged data still decodes a good way before the damage; stray bytes seldom do.
        if (!fallback && result.produced > 0 &&
            ((result.ended && result.produced == record.uncompressed) ||
             result.produced >= std::min(record.uncompressed, kPlausibleOutput)))
            fallback = EntryDataPlace{start, false};
    }
    if (fallback) return fallback;
    // Nothing decodes from its start: where the header's name still stands, the record is surely
    // this entry's, and decoding may resume after the damage from the likeliest place.
    if (nameIntact && !candidates.empty()) return EntryDataPlace{candidates.front(), false};
    return std::nullopt;
}
