// The bounds on what a salvage writes: hostile packages are cut short, real documents never, and
// a cut keeps every entry written whole (the text parts first) and says what it cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "PackageTestSupport.h"
#include "package/Zip.h"

namespace {

const std::uint64_t MiB = 1 << 20;

// Bytes this process has handed to write() so far (every thread, finished ones included).
std::uint64_t BytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// A 24-bit BMP of the given size, all white: what a blank picture pasted into a document is.
std::string WhiteBitmap(std::uint32_t width, std::uint32_t height)
{
    std::string bmp = "BM";
    const std::uint32_t pixels = width * height * 3;
    PutU32(bmp, 54 + pixels);
    PutU32(bmp, 0);
    PutU32(bmp, 54);
    PutU32(bmp, 40);
    PutU32(bmp, width);
    PutU32(bmp, height);
    PutU16(bmp, 1);
    PutU16(bmp, 24);
    bmp.append(24, '\0');
    bmp.append(pixels, '\xFF');
    return bmp;
}

std::string Repeat(const std::string& unit, std::size_t size)
{
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out += unit;
    return out;
}

struct Part {
    std::string name;
    std::string data;
};

struct BoundCase {
    const char* kind;
    std::string package;
    std::uint64_t allowance;              // the expansion allowance (0: the real one)
    std::uint64_t freeSpace;              // the free space the run assumes (0: the real one)
    SalvageFailure ending;
    std::vector<Part> kept;               // every file left, with its whole content
    std::vector<std::wstring> cut;
    std::uint64_t mostWritten;            // the bound held: what the run may have written at most
};

} // namespace

TEST(ZipBound, HostilePackagesAreCutAndRealOnesComeOutWhole)
{
    const std::string text = TextBytes(60000);
    const std::string styles = TextBytes(20000).substr(7);
    const std::string meta = "<office:meta>" + TextBytes(2000) + "</office:meta>";
    const std::string manifest = "<manifest:manifest>" + TextBytes(3000) + "</manifest:manifest>";
    const std::string photo = PseudoRandomBytes(40000, 5);
    const std::string zeros(32 * MiB, '\0');
    const std::string paragraphs = Repeat("<text:p text:style-name=\"P1\">x</text:p>", 32 * MiB);
    const std::string padding = PseudoRandomBytes(512 * 1024, 6);

    std::vector<BoundCase> cases;
    {
        // A picture that inflates to 32 MiB from 32 KB: cut after half of the allowance; the
        // text before it and the pictures after it are kept, a compressible one too.
        const std::string drawing = TextBytes(400000);
        ZipBuilder zip;
        zip.Add({"content.xml", text});
        zip.Add({"Pictures/bomb.bin", zeros});
        zip.Add({"Pictures/photo.jpg", photo, false});
        zip.Add({"Pictures/drawing.svg", drawing});
        const std::string bytes = zip.Finish().Bytes();
        cases.push_back({"bomb", bytes, 2 * MiB, 0, SalvageFailure::OutputLimit,
                         {{"content.xml", text}, {"Pictures/photo.jpg", photo}, {"Pictures/drawing.svg", drawing}},
                         {L"Pictures/bomb.bin"}, 2 * MiB + bytes.size()});
    }
    {
        // 32 MiB of paragraphs in content.xml padded with 512 KiB of random bytes, both inside
        // its own data and as an entry of their own: the padding is written as it stands and
        // raises the bound by no more than its own size.
        ZipBuilder zip;
        zip.AddBytes(EntryWithSizes("content.xml", 8, DeflateRaw(paragraphs) + padding,
                                    static_cast<std::uint32_t>(paragraphs.size())));
        zip.Add({"padding.bin", padding, false});
        zip.Add({"styles.xml", styles});
        const std::string bytes = zip.Finish().Bytes();
        cases.push_back({"padded bomb", bytes, MiB, 0, SalvageFailure::OutputLimit,
                         {{"padding.bin", padding}, {"styles.xml", styles}}, {L"content.xml"},
                         MiB + bytes.size()});
    }
    {
        // Two 4000x3000 white bitmaps (36 MB each, 1028:1) in a 90 KB document: the real bound.
        const std::string white = WhiteBitmap(4000, 3000);
        ZipBuilder zip;
        zip.Add({"mimetype", "application/vnd.oasis.opendocument.text", false});
        zip.Add({"content.xml", text});
        zip.Add({"Pictures/white1.bmp", white});
        zip.Add({"Pictures/white2.bmp", white});
        zip.Add({"styles.xml", styles});
        const std::string bytes = zip.Finish().Bytes();
        cases.push_back({"bitmap document", bytes, 0, 0, SalvageFailure::None,
                         {{"Pictures/white1.bmp", white},
                          {"Pictures/white2.bmp", white},
                          {"content.xml", text},
                          {"mimetype", "application/vnd.oasis.opendocument.text"},
                          {"styles.xml", styles}},
                         {}, 2 * white.size() + 2 * bytes.size()});
    }
    {
        // Eight picture bombs before the text parts: each takes half of what is left, and the
        // text parts, written first, have had all the room they need.
        const std::string longText = TextBytes(2000000);
        ZipBuilder zip;
        const std::string bomb(16 * MiB, '\0');
        for (int i = 0; i < 8; ++i) zip.Add({"Pictures/b" + std::to_string(i) + ".bmp", bomb});
        zip.Add({"content.xml", longText});
        zip.Add({"styles.xml", styles});
        zip.Add({"meta.xml", meta});
        zip.Add({"META-INF/manifest.xml", manifest});
        zip.Add({"Pictures/photo.jpg", photo, false});
        const std::string bytes = zip.Finish().Bytes();
        std::vector<std::wstring> cut;
        for (int i = 0; i < 8; ++i) cut.push_back(L"Pictures/b" + std::to_wstring(i) + L".bmp");
        cases.push_back({"picture bombs before the text", bytes, 8 * MiB, 0, SalvageFailure::OutputLimit,
                         {{"META-INF/manifest.xml", manifest},
                          {"Pictures/photo.jpg", photo},
                          {"content.xml", longText},
                          {"meta.xml", meta},
                          {"styles.xml", styles}},
                         cut, 8 * MiB + bytes.size()});
    }
    {
        // Entries that do not compress cost nothing of the allowance, however large.
        const std::string stored = PseudoRandomBytes(300000, 10);
        const std::string packed = PseudoRandomBytes(300000, 11);
        ZipBuilder zip;
        zip.Add({"Pictures/stored.jpg", stored, false});
        zip.Add({"Pictures/deflated.jpg", packed});
        const std::string bytes = zip.Finish().Bytes();
        cases.push_back({"incompressible entries", bytes, 64 * 1024, 0, SalvageFailure::None,
                         {{"Pictures/deflated.jpg", packed}, {"Pictures/stored.jpg", stored}}, {},
                         bytes.size()});
    }
    {
        // A work folder with 1 MB free (750 KB to use): the text first, then what fits; the
        // picture that does not is cut, and the room it took goes to the next one.
        const std::string big = PseudoRandomBytes(800000, 7);
        const std::string small = PseudoRandomBytes(200000, 8);
        ZipBuilder zip;
        zip.Add({"Pictures/big.png", big, false});
        zip.Add({"content.xml", TextBytes(100000)});
        zip.Add({"Pictures/small.png", small, false});
        const std::string bytes = zip.Finish().Bytes();
        cases.push_back({"full work folder", bytes, 0, 1000000, SalvageFailure::WorkFolderFull,
                         {{"Pictures/small.png", small}, {"content.xml", TextBytes(100000)}},
                         {L"Pictures/big.png"}, 750000 + 800000});
    }

    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchFolder scratch;
        const std::string package = scratch.Write("p.odt", c.package);
        const std::string dest = scratch.Path() + "/out";
        ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
        Zip zip;
        zip.SetOutputLimit(c.allowance);
        zip.SetFreeSpace(c.freeSpace);
        const std::uint64_t before = BytesWritten();
        EXPECT_TRUE(zip.ExtractPackage(Widen(package), Widen(dest + "/")));
        const std::uint64_t written = BytesWritten() - before;
        EXPECT_EQ(zip.LastFailure(), c.ending);
        EXPECT_EQ(zip.CutEntries(), c.cut);
        std::vector<std::string> names;
        for (const Part& part : c.kept) names.push_back(part.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(ListTree(dest), names);
        for (const Part& part : c.kept) EXPECT_TRUE(ReadWholeFile(dest + "/" + part.name) == part.data) << part.name;
        EXPECT_LE(written, c.mostWritten);
    }
}

TEST(ZipBound, EntriesSharingTheirDataAreBoundedByThePackage)
{
    // Forty stored entries whose data all runs to the end of one 128 KiB block: together they
    // would write 5 MiB from a 130 KB package.
    const std::string block = PseudoRandomBytes(128 * 1024, 9);
    const int entries = 40;
    const std::size_t headerSize = 30 + 4;   // names of four characters
    std::string bytes;
    for (int i = 0; i < entries; ++i) {
        const std::size_t dataStart = headerSize * static_cast<std::size_t>(i + 1);
        const std::size_t size = headerSize * entries + block.size() - dataStart - 1;
        std::string name = "o/" + std::to_string(10 + i);
        std::string header;
        PutU32(header, 0x04034B50);
        PutU16(header, 10);
        PutU16(header, 0);
        PutU16(header, 0);
        PutU32(header, 0);
        PutU32(header, 0x12345678);
        PutU32(header, static_cast<std::uint32_t>(size));
        PutU32(header, static_cast<std::uint32_t>(size));
        PutU16(header, static_cast<std::uint16_t>(name.size()));
        PutU16(header, 0);
        bytes += header + name;
    }
    bytes += block;
    const std::uint64_t allowance = 64 * 1024;

    ScratchFolder scratch;
    const std::string package = scratch.Write("p.odt", bytes);
    const std::string dest = scratch.Path() + "/out";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    Zip zip;
    zip.SetOutputLimit(allowance);
    const std::uint64_t before = BytesWritten();
    EXPECT_TRUE(zip.ExtractPackage(Widen(package), Widen(dest + "/")));
    const std::uint64_t written = BytesWritten() - before;
    EXPECT_EQ(zip.LastFailure(), SalvageFailure::OutputLimit);
    EXPECT_LE(written, Zip::OutputBound(bytes.size(), allowance));
    // The first entries are whole, the rest cut.
    const std::vector<std::string> kept = ListTree(dest);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.size() + zip.CutEntries().size(), static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], "o/" + std::to_string(10 + i));
        const std::size_t dataStart = headerSize * (i + 1);
        EXPECT_TRUE(ReadWholeFile(dest + "/" + kept[i]) == bytes.substr(dataStart, bytes.size() - dataStart - 1));
    }
}

TEST(ZipBound, BoundsAndRoom)
{
    const std::uint64_t allowance = Zip::kExpansionAllowance;
    EXPECT_EQ(Zip::OutputBound(0), allowance);
    EXPECT_EQ(Zip::OutputBound(10 * MiB), allowance + 40 * MiB);
    EXPECT_EQ(Zip::OutputBound(10 * MiB, MiB), 41 * MiB);
    EXPECT_EQ(Zip::OutputBound(UINT64_MAX / 2), UINT64_MAX);   // no overflow
    // A quarter of the free space, at most 64 MiB, stays for the steps after the salvage.
    EXPECT_EQ(Zip::RoomFor(20 * MiB), 15 * MiB);
    EXPECT_EQ(Zip::RoomFor(1000 * MiB), 936 * MiB);
    EXPECT_EQ(Zip::RoomFor(0), 0u);
}
