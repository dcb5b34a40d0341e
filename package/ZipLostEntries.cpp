// The salvage's second walk: entries whose local header is lost. After the entries whose
// headers survived are written, the central directory's records name the entries no surviving
// header gave (their data found after the lost header, their CRC-32 saying whether they came out
// whole), and deflate streams in bytes that no entry claims are named by what they hold. They
// are found once, after the walk of the text parts, and written in the same two groups as the
// entries whose header survived (text parts first). A surviving local header always wins: a
// lost entry is only taken under a name that no surviving header carries.
#include "package/Zip.h"

#include <algorithm>
#include <set>

#include "package/CentralDirectory.h"
#include "package/EntryData.h"
#include "package/OrphanStreams.h"

namespace {

constexpr std::size_t kHeaderSize = 30;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kZip64Mark = 0xFFFFFFFF;
constexpr int kMaxNameLength = 1024;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint64_t kResumeSlack = 1024;   // as for entries whose header survived
constexpr std::uint64_t kMinUnclaimed = 64;    // fewer unclaimed bytes hold no entry worth a search

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The bytes an entry whose local header survived takes: its header, name, extra field and
// data, as far as its sizes can be trusted (else up to the next header); an entry written before its sizes were known and
// whose descriptor is not just before the next header takes its header only, its stream
// following (see ByteSpan).
ByteSpan LocalEntrySpan(const PackageFile& package, std::uint64_t offset, const unsigned char* header,
                        std::uint64_t next)
{
    const std::uint64_t dataStart = offset + kHeaderSize + U16(header + 26) + U16(header + 28);
    const std::uint64_t compressed = U32(header + 18);
    if (compressed != 0 && compressed != kZip64Mark && dataStart + compressed <= next)
        return {offset, dataStart + compressed, false};
    const bool descriptor = (U16(header + 6) & kFlagDescriptor) && compressed == 0 && U32(header + 22) == 0;
    if (compressed == 0 && !descriptor) return {offset, std::min(dataStart, next), false};   // a folder, an empty file
    if (descriptor && next >= 16) {
        unsigned char descriptor[16];
        if (package.ReadAt(next - 16, descriptor, sizeof descriptor) == static_cast<long long>(sizeof descriptor)) {
            const std::uint64_t size = U32(descriptor + 8);
            if (dataStart + size + 16 == next || dataStart + size + 12 == next) return {offset, next, false};
        }
        return {offset, std::min(dataStart, next), U16(header + 8) == kMethodDeflate};
    }
    return {offset, next, false};
}

} // namespace

SalvageFailure Zip::WriteLostEntry(const LostEntry& entry, const EntryPath& path, int destFolderFd)
{
    WideString name;
    for (unsigned char c : entry.name) name.push_back(static_cast<wchar_t>(c));
    int fd = -1;
    const SalvageFailure created = CreateEntryOutput(destFolderFd, path, name, fd);
    if (fd < 0) return created;

    // Output up to the package bytes the data may span costs no expansion (see ExtractEntry).
    const std::uint64_t inputSpan =
        std::max(entry.resumeEnd > entry.dataStart ? entry.resumeEnd - entry.dataStart : 0, entry.compressed);
    OutputFile output(fd, &m_allowance, m_writer.get(), entry.deflated ? inputSpan : UINT64_MAX);
    const DataResult result = entry.deflated ? InflateRawData(m_inputFile, entry.dataStart, entry.compressed, entry.uncompressed,
                                                        entry.resumeEnd, entry.hasCrc ? &entry.crc : nullptr, output)
                                       : CopyStoredData(m_inputFile, entry.dataStart, entry.compressed, output);
    return FinishEntryOutput(result, output, destFolderFd);
}

SalvageFailure Zip::WriteLostEntries(EntryGroup group, std::uint64_t length, int destFolderFd, bool& stopped)
{
    if (group == EntryGroup::TextParts) {
        m_lostEntries.clear();
        const SalvageFailure found = FindLostEntries(length);
        if (found != SalvageFailure::None) return found;
        if (m_stop.StopRequested()) {
            stopped = true;   // the search may have been cut short
            return SalvageFailure::None;
        }
    }
    for (const LostEntry& entry : m_lostEntries) {
        WideString name;
        for (unsigned char c : entry.name) name.push_back(static_cast<wchar_t>(c));
        EntryPath path;
        if (!SplitEntryName(name, m_pathParts, path)) continue;   // would leave the folder
        if (IsTextPart(path) != (group == EntryGroup::TextParts)) continue;
        if (m_stop.StopRequested()) {
            stopped = true;
            return SalvageFailure::None;
        }
        const SalvageFailure failure = WriteLostEntry(entry, path, destFolderFd);
        if (failure != SalvageFailure::None) return failure;
    }
    return SalvageFailure::None;
}

SalvageFailure Zip::FindLostEntries(std::uint64_t length)
{
    // What the scan found: local headers with their names, directory records, and the bytes
    // each takes.
    std::vector<LocalHeaderSeen> headers;
    std::vector<CentralRecord> records;
    std::vector<ByteSpan> claimed;
    std::vector<std::uint64_t> localOffsets;   // every surviving local-header signature
    for (std::size_t k = 0; k < m_entryOffsets.size(); ++k) {
        const std::uint64_t offset = m_entryOffsets[k];
        const std::uint64_t next = k + 1 < m_entryOffsets.size() ? m_entryOffsets[k + 1] : length;
        unsigned char header[kHeaderSize];
        const long long got = m_inputFile.ReadAt(offset, header, kHeaderSize);
        if (got < 0) return SalvageFailure::ReadFailed;
        if (got < static_cast<long long>(kHeaderSize)) continue;
        if (U32(header) == kCentralSignature) {
            if (auto record = ReadCentralRecord(m_inputFile, offset)) {
                claimed.push_back({record->recordOffset, record->recordEnd, false});
                records.push_back(std::move(*record));
            }
            continue;
        }
        if (U32(header) != kLocalHeaderSignature) continue;
        localOffsets.push_back(offset);
        claimed.push_back(LocalEntrySpan(m_inputFile, offset, header, next));
        const int nameLength = static_cast<std::int16_t>(U16(header + 26));
        if (nameLength < 1 || nameLength >= kMaxNameLength) continue;
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        const long long nameRead = m_inputFile.ReadAt(offset + kHeaderSize, &name[0], name.size());
        if (nameRead < 0) return SalvageFailure::ReadFailed;
        name.resize(static_cast<std::size_t>(nameRead));
        headers.push_back({offset, name.substr(0, name.find('\0'))});
    }

    // Records whose entry no surviving local header gave.
    std::set<std::string> given;
    for (const LocalHeaderSeen& header : headers) given.insert(header.name);
    bool headerLost = false;
    const std::int64_t shift = records.empty() ? 0 : LocalHeaderShift(m_inputFile, records, headers);
    for (const CentralRecord& record : records) {
        if (given.count(record.name) || record.name.back() == '/') continue;
        if (record.compressed == 0 && record.uncompressed == 0) continue;   // an empty file: nothing to write
        if (record.method != 0 && record.method != kMethodDeflate) continue;  // nothing else can be decoded here
        headerLost = true;
        const std::uint64_t headerOffset = record.localHeaderOffset + static_cast<std::uint64_t>(shift);
        // A header there survived and gave the entry, under whatever name it carries.
        if (headerOffset >= length || std::binary_search(localOffsets.begin(), localOffsets.end(), headerOffset))
            continue;
        const auto after = std::upper_bound(m_entryOffsets.begin(), m_entryOffsets.end(), headerOffset);
        const std::uint64_t next = after != m_entryOffsets.end() ? *after : length;
        const auto place = LocateEntryData(m_inputFile, record, headerOffset, next);
        if (!place) continue;
        const std::uint64_t dataStart = place->dataStart;
        const auto afterData = std::upper_bound(m_entryOffsets.begin(), m_entryOffsets.end(), dataStart);
        std::uint64_t resumeEnd = afterData != m_entryOffsets.end() ? *afterData : length;
        if (record.compressed <= length && dataStart + record.compressed + kResumeSlack < resumeEnd)
            resumeEnd = dataStart + record.compressed + kResumeSlack;
        resumeEnd = std::min(resumeEnd, length);
        claimed.push_back({headerOffset, std::min(dataStart + record.compressed, length), false});
        given.insert(record.name);
        const bool deflated = record.method == kMethodDeflate || record.compressed != record.uncompressed;
        m_lostEntries.push_back({record.name, dataStart, record.compressed, record.uncompressed, deflated, true,
                                 record.crc, resumeEnd});
    }

    // Streams no entry claims, searched only where the directory is gone or lacks headers the
    // package should have: an intact package pays nothing for it.
    if (!records.empty() && !headerLost) return SalvageFailure::None;
    const std::vector<ByteSpan> unclaimed = UnclaimedSpans(claimed, length, kMinUnclaimed);
    if (unclaimed.empty()) return SalvageFailure::None;
    for (const OrphanStream& stream : FindOrphanStreams(m_inputFile, unclaimed, m_stop)) {
        if (given.count(stream.name)) continue;
        std::uint64_t spanEnd = length;
        for (const ByteSpan& span : unclaimed)
            if (stream.offset >= span.start && stream.offset < span.end) spanEnd = span.end;
        const std::uint64_t compressed = (stream.ended ? stream.end : spanEnd) - stream.offset;
        given.insert(stream.name);
        m_lostEntries.push_back({stream.name, stream.offset, compressed, UINT64_MAX, true, false, 0, spanEnd});
    }
    return SalvageFailure::None;
}
