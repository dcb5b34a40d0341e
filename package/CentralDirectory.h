// Entries whose local header is lost, taken from the central directory: its records name each
// entry with its method, sizes, CRC-32 and the offset of its local header, so an entry whose
// local header was overwritten can still be found, and its CRC-32 says whether it came out whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageFile.h"

struct CentralRecord {
    std::uint64_t recordOffset = 0;   // where the record itself is in the package
    std::uint64_t recordEnd = 0;      // just past its name, extra field and comment
    std::string name;                 // raw bytes
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t localHeaderOffset = 0;   // as recorded; junk before the package shifts it
};

// Reads the central-directory record at offset (its signature there). Empty when it does not
// hold up: cut by the end of the package, a name that is empty, longer than 1023 bytes or holds
// a zero byte. ZIP64 sizes and offset come from its extra field.
std::optional<CentralRecord> ReadCentralRecord(const PackageFile& package, std::uint64_t offset);

// A local header the scan found, with the name it carries.
struct LocalHeaderSeen {
    std::uint64_t offset;
    std::string name;
};

// How far the package's bytes lie from where its central directory says they are (junk put
// before the package moves everything): the shift that most records share with a local header
// of their name; without any such pair, the one the end record gives (where the first record
// really is, against the offset it records), else 0.
std::int64_t LocalHeaderShift(const PackageFile& package, const std::vector<CentralRecord>& records,
                              const std::vector<LocalHeaderSeen>& headers);

// Where the data of the entry of record begins, its local header (at headerOffset) being
// damaged or gone. The header's fixed 30 bytes and the name come first; the extra field's
// length is taken from the header where its name survived, else from where the data must
// begin so that it ends at nextOffset (the next header the scan found), else the common
// lengths and then a small window are tried. A place is taken at once when its data matches
// the record's CRC-32; otherwise the first place where deflate data decodes, or, where the
// header's name survived, the likeliest place; else none (a record read from stray bytes).
struct EntryDataPlace {
    std::uint64_t dataStart = 0;
    bool crcConfirmed = false;
};
std::optional<EntryDataPlace> LocateEntryData(const PackageFile& package, const CentralRecord& record,
                                              std::uint64_t headerOffset, std::uint64_t nextOffset);
