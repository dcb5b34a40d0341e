// A large markup entry that fails its CRC is decoded again with the markup watch from the last
// checkpoint before its damage, not from its start: the output must be byte for byte what the
// decoding from the start gives. Without a writer thread there are no checkpoints, so the two
// are compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "PackageTestSupport.h"
#include "package/EntryCheckpoints.h"
#include "package/EntryData.h"
#include "package/OutputWriter.h"
#include "package/PackageFile.h"

namespace {

// Markup of about size bytes: paragraphs of varied text, some with attributes and entities.
std::string LargeMarkup(std::size_t size)
{
    const std::string text = TextBytes(size);
    std::string xml = "<?xml version=\"1.0\"?><office:text>";
    std::size_t at = 0, count = 0;
    while (at < text.size()) {
        const std::size_t length = 200 + (count * 37) % 500;
        const std::string piece = text.substr(at, length);
        at += length;
        xml += count % 3 == 0 ? "<text:p text:style-name=\"P" + std::to_string(count % 11) + "\">" : "<text:p>";
        xml += piece;
        if (count % 7 == 0) xml += " &amp; ";
        xml += "</text:p>";
        ++count;
    }
    return xml + "</office:text>";
}

std::string SalvageOne(const std::string& packagePath, std::uint64_t dataSize, std::uint64_t uncompressed,
                       std::uint32_t crc, bool threaded, const std::string& outPath)
{
    PackageFile package;
    EXPECT_TRUE(package.Open(packagePath));
    OutputWriter writer;
    if (threaded) {
        EXPECT_TRUE(writer.Start());
    }
    const int fd = ::open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
        OutputFile output(fd, nullptr, threaded ? &writer : nullptr);
        EXPECT_EQ(InflateRawData(package, 0, dataSize, uncompressed, dataSize, &crc, output), DataResult::Done);
        EXPECT_TRUE(output.Close());
    }
    EXPECT_TRUE(writer.Finish());
    return ReadWholeFile(outPath);
}

} // namespace

TEST(EntryCheckpoints, DecodingAgainFromTheLastCheckpointWritesWhatDecodingFromTheStartDoes)
{
    const std::string xml = LargeMarkup(5000000);
    ASSERT_GE(xml.size(), 2 * EntryCheckpoints::kMinimumSize);
    const std::string data = DeflateRaw(xml);
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size())));
    struct Case {
        const char* name;
        std::size_t at;       // where in the compressed data
        std::size_t zeroed;   // bytes zeroed there
        std::size_t removed;  // bytes removed there
        std::uint32_t crcXor;
    };
    const Case cases[] = {
        {"zeroed block", data.size() * 55 / 100, 4096, 0, 0},
        {"bytes removed", data.size() * 40 / 100, 0, 100, 0},
        {"near the end", data.size() - 3000, 64, 0, 0},
        {"only the CRC differs", 0, 0, 0, 0x5A5A5A5A},
    };
    for (const Case& c : cases) {
        std::string damaged = data;
        if (c.zeroed > 0) std::memset(&damaged[c.at], 0, c.zeroed);
        if (c.removed > 0) damaged.erase(c.at, c.removed);
        ScratchFolder scratch;
        const std::string path = scratch.Write("entry.bin", damaged);
        const std::string fromStart =
            SalvageOne(path, damaged.size(), xml.size(), crc ^ c.crcXor, false, scratch.Path() + "/start.xml");
        const std::string fromCheckpoint =
            SalvageOne(path, damaged.size(), xml.size(), crc ^ c.crcXor, true, scratch.Path() + "/checkpoint.xml");
        ASSERT_GT(fromStart.size(), EntryCheckpoints::kMinimumInterval) << c.name;
        if (c.crcXor == 0) {
            EXPECT_NE(fromStart, xml) << c.name;   // the damage shows
        }
        EXPECT_TRUE(fromCheckpoint == fromStart) << c.name << ": " << fromCheckpoint.size() << " bytes, from the start "
                                                 << fromStart.size();
    }
}
