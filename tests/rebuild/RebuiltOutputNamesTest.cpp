// Output names and the rule that nothing existing is ever replaced.
#include "engine/RebuiltOutputNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string FreshDir(const char* leaf)
{
    fs::path dir = fs::temp_directory_path() / ("qd-names-" + std::to_string(::getpid())) / leaf;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 2026-03-04 17:05:09 local time.
std::time_t FixedTime()
{
    std::tm t{};
    t.tm_year = 126; t.tm_mon = 2; t.tm_mday = 4; t.tm_hour = 17; t.tm_min = 5; t.tm_sec = 9;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

}  // namespace

TEST(OutputNames, TimeStampedNames)
{
    std::time_t when = FixedTime();
    EXPECT_EQ(RepairedDocumentName(L"/a/b/Report.ODT", when), L"Report(Mar-04-2026)(05-05-09-PM).odt");
    EXPECT_EQ(RepairedDocumentName(L"/a/notes.odt.bak", when), L"notes.odt.bak(Mar-04-2026)(05-05-09-PM).odt");
    EXPECT_EQ(ImageFolderName(L"/x/Report.odt", when), L"ReportMar-04-2026(05-05-09-PM)");
    EXPECT_EQ(DocumentStem(L".odt"), L".odt");
    EXPECT_EQ(DocumentStem(L"C:\\dir\\\x00e9t\x00e9.odt"), L"\x00e9t\x00e9");
}

TEST(OutputNames, NumberedNames)
{
    EXPECT_EQ(NumberedName("a.odt", 0, true), "a.odt");
    EXPECT_EQ(NumberedName("a.odt", 2, true), "a (2).odt");
    EXPECT_EQ(NumberedName("a(x).b.odt", 1, true), "a(x).b (1).odt");
    EXPECT_EQ(NumberedName(".hidden", 1, true), ".hidden (1)");
    EXPECT_EQ(NumberedName("Images", 3, false), "Images (3)");
}

TEST(OutputNames, TakenNamesGetSuffixesAndNothingIsReplaced)
{
    std::string dir = FreshDir("taken");
    std::ofstream(dir + "/doc.odt") << "original";
    fs::create_symlink(dir + "/elsewhere", dir + "/doc (1).odt");   // a dangling link is taken too
    std::string made;
    ASSERT_TRUE(WriteFreshFile("new", dir, "doc.odt", made));
    EXPECT_EQ(made, dir + "/doc (2).odt");
    EXPECT_EQ(Read(dir + "/doc.odt"), "original");
    EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
    EXPECT_EQ(Read(made), "new");

    std::string copied;
    ASSERT_TRUE(CopyToFreshFile(made, dir, "doc.odt", copied));
    EXPECT_EQ(copied, dir + "/doc (3).odt");
    EXPECT_EQ(Read(copied), "new");
    EXPECT_FALSE(CopyToFreshFile(dir + "/missing", dir, "x.odt", copied));
    EXPECT_FALSE(fs::exists(dir + "/x.odt"));

    std::string folder;
    std::ofstream(dir + "/HTML") << "a file, not a folder";
    ASSERT_TRUE(UseOrCreateFolder(dir, "HTML", folder));
    EXPECT_EQ(folder, dir + "/HTML (1)");
    ASSERT_TRUE(UseOrCreateFolder(dir, "HTML (1)", folder));   // an existing folder is used
    EXPECT_EQ(folder, dir + "/HTML (1)");
    ASSERT_TRUE(CreateFreshFolder(dir, "HTML (1)", folder));
    EXPECT_EQ(folder, dir + "/HTML (1) (1)");
}

TEST(OutputNames, WritableFolder)
{
    std::string dir = FreshDir("writable");
    EXPECT_TRUE(IsWritableFolder(dir));
    EXPECT_FALSE(IsWritableFolder(""));
    EXPECT_FALSE(IsWritableFolder(dir + "/missing"));
    std::ofstream(dir + "/file") << "x";
    EXPECT_FALSE(IsWritableFolder(dir + "/file"));
    if (::geteuid() != 0) {   // root writes everywhere
        fs::create_directory(dir + "/ro");
        fs::permissions(dir + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(IsWritableFolder(dir + "/ro"));
    }
}
