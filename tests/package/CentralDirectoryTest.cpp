// Reading central-directory records, the shift junk before a package puts between them and the
// local headers, and finding an entry's data after its local header was lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

#include "PackageTestSupport.h"
#include "package/CentralDirectory.h"
#include "package/PackageFile.h"

namespace {

// Builds a central-directory record: signature, versions made by and needed (45), no flags, the
// method, a zero time and date, CRC and both sizes, the name and extra lengths, a three-byte
// comment, zero disk and attributes, then the local-header offset; the 46 fixed bytes are followed
// by name, extra and comment.
std::string Record(const std::string& name, std::uint16_t method, std::uint32_t crc, std::uint32_t compressed,
                   std::uint32_t uncompressed, std::uint32_t offset, const std::string& extra = "")
{
    std::string b;
    PutU32(b, 0x02014B50);
    PutU16(b, 45);
    PutU16(b, 45);
    PutU16(b, 0);
    PutU16(b, method);
    PutU32(b, 0);
    PutU32(b, crc);
    PutU32(b, compressed);
    PutU32(b, uncompressed);
    PutU16(b, static_cast<std::uint16_t>(name.size()));
    PutU16(b, static_cast<std::uint16_t>(extra.size()));
    PutU16(b, 3);   // a comment
    PutU16(b, 0);
    PutU16(b, 0);
    PutU32(b, 0);
    PutU32(b, offset);
    // The comment bytes count toward the record, so recordEnd lies after them: "content.xml" gives
    // 46 + 11 + 0 + 3 = 60 bytes.
    return b + name + extra + "abc";
}

// Builds a 30-byte local header with version 20, no flags and a zero time and date; both sizes are
// cut to 32 bits.
std::string LocalHeader(const std::string& name, std::uint16_t method, std::uint32_t crc, std::size_t compressed,
                        std::size_t uncompressed, const std::string& extra)
{
    std::string b;
    PutU32(b, 0x04034B50);
    PutU16(b, 20);
    PutU16(b, 0);
    PutU16(b, method);
    PutU32(b, 0);
    PutU32(b, crc);
    PutU32(b, static_cast<std::uint32_t>(compressed));
    PutU32(b, static_cast<std::uint32_t>(uncompressed));
    PutU16(b, static_cast<std::uint16_t>(name.size()));
    PutU16(b, static_cast<std::uint16_t>(extra.size()));
    return b + name + extra;
}

std::uint32_t Crc(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class CentralDirectory : public ::testing::Test {
protected:
    // Closes what the fixture held before, writes the bytes to p.zip and opens that, so each case
    // of a loop can reuse the one PackageFile.
    PackageFile& Open(const std::string& bytes)
    {
        package.Close();
        EXPECT_TRUE(package.Open(scratch.Write("p.zip", bytes)));
        return package;
    }
    ScratchFolder scratch;
    PackageFile package;
};

} // namespace

TEST_F(CentralDirectory, RecordsAndTheirZip64Fields)
{
    // The extra field puts an unrelated 5-byte block before the ZIP64 block, whose three values
    // come uncompressed, compressed, offset, so the reader must skip blocks by their length and
    // take the values in that order.
    std::string zip64All;
    PutU16(zip64All, 0x5455);   // another record first
    PutU16(zip64All, 5);
    zip64All += std::string(5, 'x');
    PutU16(zip64All, 0x0001);
    PutU16(zip64All, 24);
    PutU64(zip64All, 0x123456789ULL);   // uncompressed
    PutU64(zip64All, 0x23456789AULL);   // compressed
    PutU64(zip64All, 0x3456789ABULL);   // local-header offset
    std::string zip64Offset;
    // In the far.xml record only the offset is saturated, so this ZIP64 block holds just one
    // value, and it must be read as the offset.
    PutU16(zip64Offset, 0x0001);
    PutU16(zip64Offset, 8);
    PutU64(zip64Offset, 0x500000000ULL);

    const struct {
        std::string bytes;
        bool valid;
        std::uint64_t compressed, uncompressed, offset;
    } cases[] = {
        {Record("content.xml", 8, 0xCAFE, 100, 400, 1234), true, 100, 400, 1234},
        {Record("big.bin", 8, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, zip64All), true, 0x23456789AULL, 0x123456789ULL,
         0x3456789ABULL},
        {Record("far.xml", 8, 1, 10, 20, 0xFFFFFFFF, zip64Offset), true, 10, 20, 0x500000000ULL},
        {Record("", 8, 1, 10, 20, 0), false, 0, 0, 0},
        {Record(std::string("a\0b", 3), 8, 1, 10, 20, 0), false, 0, 0, 0},
        {Record("cut.xml", 8, 1, 10, 20, 0).substr(0, 50), false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        // Seven junk bytes go before each record, so it is read at offset 7, and recordOffset and
        // recordEnd are both shifted by 7. The invalid cases are an empty name, a name holding a
        // NUL, and a record cut at 50 bytes, inside its name.
        const std::string junk = "0123456";
        const auto record = ReadCentralRecord(Open(junk + c.bytes), junk.size());
        ASSERT_EQ(record.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(record->compressed, c.compressed);
        EXPECT_EQ(record->uncompressed, c.uncompressed);
        EXPECT_EQ(record->localHeaderOffset, c.offset);
        EXPECT_EQ(record->recordOffset, junk.size());
        EXPECT_EQ(record->recordEnd, junk.size() + c.bytes.size());
    }
}

TEST_F(CentralDirectory, ShiftFromMatchingHeadersElseFromTheEndRecord)
{
    ZipBuilder zip;
    zip.Add({"mimetype", "application/vnd.oasis.opendocument.text", false});
    const std::size_t content = zip.Add({"content.xml", TextBytes(5000)});
    const std::size_t styles = zip.Add({"styles.xml", TextBytes(3000)});
    // 777 bytes of junk before the package put every header and record 777 bytes past the offsets
    // the records store.
    const std::string junk = PseudoRandomBytes(777, 5);
    const std::string bytes = junk + zip.Finish().Bytes();
    PackageFile& file = Open(bytes);

    std::vector<CentralRecord> records;
    // Every central signature in the bytes is tried, and ReadCentralRecord must keep exactly the
    // three real records.
    for (std::size_t at = bytes.find(std::string("PK\x01\x02", 4)); at != std::string::npos;
         at = bytes.find(std::string("PK\x01\x02", 4), at + 4))
        if (auto record = ReadCentralRecord(file, at)) records.push_back(*record);
    ASSERT_EQ(records.size(), 3u);

    // A single local header, found where the styles.xml record points plus the junk, is enough to
    // give the shift.
    EXPECT_EQ(LocalHeaderShift(file, records, {{junk.size() + styles, "styles.xml"}}), 777);
    // A header found elsewhere under one name loses to the shift most records share.
    EXPECT_EQ(LocalHeaderShift(file, records,
                               {{junk.size() + content, "content.xml"}, {junk.size() + styles, "styles.xml"}, {5, "styles.xml"}}),
              777);
    EXPECT_EQ(LocalHeaderShift(file, records, {}), 777);   // the end record
    // Cutting the last 22 bytes drops the end record as well, leaving nothing to measure the shift
    // by.
    EXPECT_EQ(LocalHeaderShift(Open(bytes.substr(0, bytes.size() - 22)), records, {}), 0);   // neither
}

TEST_F(CentralDirectory, DataFoundAfterALostHeader)
{
    const std::string text = TextBytes(20000);
    const std::string deflated = DeflateRaw(text);
    const std::string picture = PseudoRandomBytes(3000, 9);
    const struct {
        const char* what;
        std::size_t extraLength;
        std::size_t damaged;   // bytes of the header overwritten from its start
        bool nextHeader;       // another entry follows
        bool stored;
        bool confirmed;
    } cases[] = {
        {"no extra, header zeroed", 0, 30, true, false, true},
        {"common extra, header zeroed, last entry", 28, 30, false, false, true},
        {"long extra, header zeroed, next header", 150, 30, true, false, true},
        {"long extra, signature only, last entry", 150, 4, false, false, true},
        {"odd extra in the window, header zeroed, last entry", 41, 30, false, false, true},
        {"stored, odd extra, header zeroed, next header", 53, 30, true, true, true},
        {"stored, odd extra, header zeroed, last entry", 53, 30, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& data = c.stored ? picture : deflated;
        const std::string& plain = c.stored ? picture : text;
        const std::string extra = PseudoRandomBytes(c.extraLength, 11);
        std::string bytes = PseudoRandomBytes(100, 2);
        const std::size_t header = bytes.size();
        bytes += LocalHeader("content.xml", c.stored ? 0 : 8, Crc(plain), data.size(), plain.size(), extra);
        // The header starts at offset 100, after random bytes, and its data starts at 100 + 30 +
        // 11 + extraLength, for example 141 with no extra.
        const std::size_t expected = bytes.size();
        bytes += data;
        // Zeroing 30 bytes wipes the whole fixed header, its lengths included; zeroing 4 wipes
        // only the signature.
        bytes.replace(header, c.damaged, std::string(c.damaged, '\0'));
        const std::size_t next = bytes.size();
        // With a next header the search is bounded by it; otherwise the bound lies 1000 bytes past
        // the end.
        if (c.nextHeader) bytes += LocalHeader("styles.xml", 0, 0, 0, 0, "");

        CentralRecord record;
        record.name = "content.xml";
        record.method = c.stored ? 0 : 8;
        record.crc = Crc(plain);
        record.compressed = data.size();
        record.uncompressed = plain.size();
        const auto place = LocateEntryData(Open(bytes), record, header, c.nextHeader ? next : bytes.size() + 1000);
        ASSERT_TRUE(place.has_value());
        // For an unconfirmed place only its flag is checked, not its start.
        if (c.confirmed) {
            EXPECT_EQ(place->dataStart, expected);
        }
        EXPECT_EQ(place->crcConfirmed, c.confirmed);
    }

    // A record read from stray bytes points at nothing that decodes and at no name of its own.
    CentralRecord stray;
    stray.name = "Pictures/x.png";
    stray.method = 8;
    stray.crc = 0x1234;
    stray.compressed = 2000;
    stray.uncompressed = 9000;
    // Ten thousand random bytes, searched from 500 to the end, must yield no place at all.
    EXPECT_FALSE(LocateEntryData(Open(PseudoRandomBytes(10000, 13)), stray, 500, 10000).has_value());
}
