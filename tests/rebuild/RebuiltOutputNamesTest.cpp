// Output names and the rule that nothing existing is ever replaced.
#include "rebuild/RebuiltOutputNames.h"

#include "core/FsPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

TEST(OutputNames, LongNamesAreCutShortToFitTheFileSystem)
{
    const std::time_t when = FixedTime();
    const std::wstring stamp = L"(Mar-04-2026)(05-05-09-PM)";
    const std::string dir = FreshDir("long");
    struct Case {
        const char* name;
        std::wstring stem;   // the source's name without ".odt"; the source's name itself fits
    } cases[] = {
        {"latin", std::wstring(250, L'a')},
        {"three-byte characters", std::wstring(80, L'\x65E5')},
        {"raw bytes", std::wstring(250, L'\xDCE9')},
    };
    for (const Case& c : cases) {
        const std::wstring source = L"/docs/" + c.stem + L".odt";
        const std::wstring doc = RepairedDocumentName(source, when);
        const std::wstring html = doc.substr(0, doc.size() - 4) + L".html";
        const std::wstring images = ImageFolderName(source, when);
        // Only the stem is cut, by whole characters from its end.
        const size_t kept = doc.size() - stamp.size() - 4;
        EXPECT_LT(kept, c.stem.size()) << c.name;
        EXPECT_EQ(doc, c.stem.substr(0, kept) + stamp + L".odt") << c.name;
        EXPECT_EQ(images.compare(0, images.size() - 24, c.stem, 0, images.size() - 24), 0) << c.name;
        // Each name can be made, numbered variants included.
        for (const std::wstring& name : {doc, html}) {
            const std::string bytes = WideToFsPath(name);
            EXPECT_LE(NumberedName(bytes, 9999, true).size(), 255u) << c.name;
            for (int copy = 0; copy < 2; ++copy) {
                std::string made;
                int fd = CreateFreshFile(dir, bytes, made);
                EXPECT_GE(fd, 0) << c.name;
                if (fd >= 0) ::close(fd);
            }
        }
        EXPECT_LE(NumberedName(WideToFsPath(images), 9999, false).size(), 255u) << c.name;
        std::string made;
        EXPECT_TRUE(CreateFreshFolder(dir, WideToFsPath(images), made)) << c.name;
        EXPECT_TRUE(CreateFreshFolder(dir, WideToFsPath(images), made)) << c.name;
    }
    // Names that fit keep their whole stem.
    EXPECT_EQ(RepairedDocumentName(L"/d/" + std::wstring(200, L'b') + L".odt", when),
              std::wstring(200, L'b') + stamp + L".odt");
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
    PendingFile fresh;
    ASSERT_TRUE(fresh.Open(dir) && fresh.Write("new", 3) && fresh.Publish("doc.odt", made));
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

// A file being written has no final name until it is published whole; a failed or abandoned
// one leaves nothing behind.
TEST(OutputNames, APendingFileAppearsOnlyWhenPublishedWhole)
{
    std::string dir = FreshDir("pending");
    auto names = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    {
        PendingFile f;
        ASSERT_TRUE(f.Open(dir));
        ASSERT_TRUE(f.Write("half", 4));
        // Only a hidden temporary name, where the file system has no files without names.
        for (const std::string& n : names()) EXPECT_EQ(n.rfind(".qd-saving-", 0), 0u) << n;
    }   // abandoned
    EXPECT_TRUE(names().empty());

    std::ofstream(dir + "/doc.odt") << "original";
    PendingFile f;
    ASSERT_TRUE(f.Open(dir));
    ASSERT_TRUE(f.Write("whole", 5));
    std::string made;
    ASSERT_TRUE(f.Publish("doc.odt", made));
    EXPECT_EQ(made, dir + "/doc (1).odt");
    EXPECT_EQ(Read(made), "whole");
    EXPECT_EQ(Read(dir + "/doc.odt"), "original");
    EXPECT_EQ(names(), (std::vector<std::string>{"doc (1).odt", "doc.odt"}));
    EXPECT_FALSE(f.Publish("again.odt", made));   // published once only
    EXPECT_FALSE(f.Write("x", 1));

    PendingFile nowhere;
    EXPECT_FALSE(nowhere.Open(dir + "/missing"));
    EXPECT_FALSE(nowhere.Write("x", 1));
}

// Once a folder is open, the files and folders made through it stay in it when its path (or
// that of a folder opened inside it) is given to a link meanwhile.
TEST(OutputNames, FoldersSwappedForLinksAfterOpeningGetNothing)
{
    const fs::path base = FreshDir("swapped");
    const fs::path dest = base / "out", moved = base / "moved", decoy = base / "decoy";
    fs::create_directories(dest / "HTML");
    fs::create_directories(decoy / "HTML");
    std::ofstream((base / "source").string()) << "source bytes";

    OutputFolder out, html, images;
    ASSERT_TRUE(out.Open(dest.string()));
    ASSERT_TRUE(out.UseOrCreateFolder("HTML", html));
    EXPECT_EQ(html.Path(), (dest / "HTML").string());
    fs::rename(dest, moved);
    fs::create_directory_symlink(decoy, dest);
    fs::rename(moved / "HTML", moved / "HTML.moved");
    fs::create_directory_symlink(decoy / "HTML", moved / "HTML");

    std::string made;
    const int fd = out.CreateFreshFile("doc.odt", made);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(made, (dest / "doc.odt").string());   // the path as the folder was chosen
    const int source = ::open((base / "source").c_str(), O_RDONLY);
    ASSERT_TRUE(CopyToFreshFile(source, html, "page.html", made));
    ::close(source);
    PendingFile pending;
    ASSERT_TRUE(pending.Open(out));
    ASSERT_TRUE(pending.Write("whole", 5));
    ASSERT_TRUE(pending.Publish("doc.odt", made));
    EXPECT_EQ(made, (dest / "doc (1).odt").string());
    ASSERT_TRUE(out.CreateFreshFolder("Images", images));
    // A name that is a link now is not used as a folder: a fresh one is made beside it.
    OutputFolder again;
    ASSERT_TRUE(out.UseOrCreateFolder("HTML", again));
    EXPECT_EQ(again.Path(), (dest / "HTML (1)").string());

    for (const auto& e : fs::recursive_directory_iterator(decoy))
        EXPECT_TRUE(e.is_directory()) << e.path();
    EXPECT_EQ(Read((moved / "HTML.moved" / "page.html").string()), "source bytes");
    EXPECT_EQ(Read((moved / "doc (1).odt").string()), "whole");
    EXPECT_TRUE(fs::is_regular_file(moved / "doc.odt"));
    EXPECT_TRUE(fs::is_directory(moved / "Images"));
    EXPECT_TRUE(fs::is_directory(moved / "HTML (1)"));
}

// A work file that is done with gets its name in the destination as a second link: the same
// bytes, under a fresh name, with a new file's permissions; a link in its place, or a file
// linked elsewhere already, is not taken.
TEST(OutputNames, AWorkFileIsLinkedUnderAFreshName)
{
    const std::string work = FreshDir("link-work"), dest = FreshDir("link-dest");
    { std::ofstream(work + "/page.html") << "page bytes"; }
    ::chmod((work + "/page.html").c_str(), 0600);
    std::ofstream(dest + "/doc.html") << "taken";
    const int workFd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(workFd, 0);
    OutputFolder out;
    ASSERT_TRUE(out.Open(dest));

    std::string made;
    ASSERT_TRUE(LinkToFreshFile(workFd, "page.html", out, "doc.html", made));
    EXPECT_EQ(made, dest + "/doc (1).html");
    EXPECT_EQ(Read(made), "page bytes");
    EXPECT_EQ(Read(dest + "/doc.html"), "taken");
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    // The work folder's name goes with the work folder; the published one stays.
    ::unlink((work + "/page.html").c_str());
    EXPECT_EQ(Read(made), "page bytes");

    // Linked once already, or a link itself, or missing: nothing is made.
    std::ofstream(work + "/twice") << "x";
    ::link((work + "/twice").c_str(), (work + "/twice-too").c_str());
    ::symlink((dest + "/doc.html").c_str(), (work + "/link").c_str());
    for (const char* rel : {"twice", "link", "missing"}) {
        EXPECT_FALSE(LinkToFreshFile(workFd, rel, out, "other.html", made)) << rel;
        EXPECT_FALSE(fs::exists(dest + "/other.html")) << rel;
    }
    ::close(workFd);
}
