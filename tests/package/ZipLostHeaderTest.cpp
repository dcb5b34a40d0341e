// Real documents whose content.xml lost its local header: the central directory's record (or,
// with the directory gone too, the deflate stream itself) still gives the entry, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "PackageTestSupport.h"
#include "package/Zip.h"

namespace fs = std::filesystem;

namespace {

std::uint32_t Get32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
std::uint16_t Get16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Where an undamaged package keeps the local header of one entry and its central directory
// (records and end record), read through the end record.
struct Layout {
    std::size_t localHeader = 0, nameLength = 0;
    std::size_t directoryStart = 0, directoryEnd = 0;
};

bool FindLayout(const std::string& bytes, const std::string& entry, Layout& layout)
{
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return false;
    layout.directoryStart = Get32(bytes, end + 16);
    layout.directoryEnd = bytes.size();
    for (std::size_t at = layout.directoryStart; at + 46 <= end;) {
        const std::size_t name = Get16(bytes, at + 28);
        if (bytes.compare(at + 46, name, entry) == 0 && name == entry.size()) {
            layout.localHeader = Get32(bytes, at + 42);
            layout.nameLength = name;
            return true;
        }
        at += 46 + name + Get16(bytes, at + 30) + Get16(bytes, at + 32);
    }
    return false;
}

void Fill(std::string& bytes, std::size_t at, std::size_t count, const std::string& with)
{
    bytes.replace(at, count, with.substr(0, count));
}

enum class Damage {
    HeaderZeroed,           // the fixed 30 bytes
    SignatureZeroed,        // the 4-byte signature only
    HeaderAndNameRandom,    // 30 bytes and the name overwritten
    JunkBeforeHeaderZeroed, // 1000 bytes put before the package, then the header zeroed
    HeaderAndDirectoryGone, // header zeroed, central directory and end record zeroed
};

std::string Damaged(const std::string& original, Damage damage, const Layout& layout)
{
    std::string bytes = original;
    switch (damage) {
    case Damage::HeaderZeroed: Fill(bytes, layout.localHeader, 30, std::string(30, '\0')); break;
    case Damage::SignatureZeroed: Fill(bytes, layout.localHeader, 4, std::string(4, '\0')); break;
    case Damage::HeaderAndNameRandom:
        Fill(bytes, layout.localHeader, 30 + layout.nameLength, PseudoRandomBytes(30 + layout.nameLength, 7));
        break;
    case Damage::JunkBeforeHeaderZeroed:
        Fill(bytes, layout.localHeader, 30, std::string(30, '\0'));
        bytes = PseudoRandomBytes(1000, 3) + bytes;
        break;
    case Damage::HeaderAndDirectoryGone:
        Fill(bytes, layout.localHeader, 30, std::string(30, '\0'));
        Fill(bytes, layout.directoryStart, layout.directoryEnd - layout.directoryStart,
             std::string(layout.directoryEnd - layout.directoryStart, '\0'));
        break;
    }
    return bytes;
}

} // namespace

TEST(ZipLostHeader, ContentComesOutWholeFromTheDirectoryOrItsStream)
{
    const struct {
        Damage damage;
        const char* what;
    } cases[] = {
        {Damage::HeaderZeroed, "header zeroed"},
        {Damage::SignatureZeroed, "signature zeroed"},
        {Damage::HeaderAndNameRandom, "header and name overwritten"},
        {Damage::JunkBeforeHeaderZeroed, "junk before the package, header zeroed"},
        {Damage::HeaderAndDirectoryGone, "header and central directory gone"},
    };
    std::vector<std::string> documents;
    for (const auto& item : fs::directory_iterator(std::string(QD_SHARED_FIXTURES) + "/real"))
        if (item.path().extension() == ".odt") documents.push_back(item.path().string());
    std::sort(documents.begin(), documents.end());
    ASSERT_FALSE(documents.empty());

    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string original = ReadWholeFile(document);
        Layout layout;
        ASSERT_TRUE(FindLayout(original, "content.xml", layout));
        ScratchFolder scratch;
        const std::string reference = scratch.Path() + "/reference";
        ASSERT_EQ(::mkdir(reference.c_str(), 0700), 0);
        ASSERT_TRUE(Salvage(document, reference));
        const std::vector<std::string> referenceFiles = ListTree(reference);

        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string dest = scratch.Path() + "/out" + std::to_string(static_cast<int>(c.damage));
            ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
            ASSERT_TRUE(Salvage(scratch.Write("damaged.odt", Damaged(original, c.damage, layout)), dest));
            EXPECT_TRUE(ReadWholeFile(dest + "/content.xml") == ReadWholeFile(reference + "/content.xml"))
                << "content.xml differs";
            // Every other entry as from the undamaged package, none twice, nothing made up.
            EXPECT_EQ(ListTree(dest), referenceFiles);
            for (const std::string& file : referenceFiles)
                EXPECT_TRUE(ReadWholeFile(dest + "/" + file) == ReadWholeFile(reference + "/" + file)) << file;
        }
    }
}

TEST(ZipLostHeader, ALostTextPartStillComesBeforeThePictures)
{
    // 750 KB of room: the text parts take theirs first, also content.xml whose header is lost;
    // of the pictures, the one that no longer fits is cut.
    const std::string a = PseudoRandomBytes(500000, 21);
    const std::string b = PseudoRandomBytes(200000, 22);
    const std::string text = TextBytes(100000);
    ZipBuilder zip;
    zip.Add({"Pictures/a.png", a, false});
    zip.Add({"Pictures/b.png", b, false});
    const std::size_t content = zip.Add({"content.xml", text});
    std::string bytes = zip.Finish().Bytes();
    bytes.replace(content, 30, std::string(30, '\0'));

    ScratchFolder scratch;
    const std::string package = scratch.Write("p.odt", bytes);
    const std::string dest = scratch.Path() + "/out";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    Zip salvage;
    salvage.SetFreeSpace(1000000);
    EXPECT_TRUE(salvage.ExtractPackage(Widen(package), Widen(dest + "/")));
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"Pictures/a.png", "content.xml"}));
    EXPECT_TRUE(ReadWholeFile(dest + "/content.xml") == text);
    EXPECT_EQ(salvage.CutEntries(), (std::vector<std::wstring>{L"Pictures/b.png"}));
}
