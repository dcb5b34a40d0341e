#include "core/FsPath.h"
#include "core/WorkFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// One table for the name rules: the salvage folder always lies inside the work folder, has a
// name of its own and one the browser can load a page from.
TEST(WorkFileRules, DocumentNameAndSalvageFolder)
{
    struct Case {
        std::wstring source;
        std::wstring name;
        bool picture;   // IsPictureFileName of the source's own name
    } cases[] = {
        {L"/a/b.odt", L"b.odt", false},
        {L"b.odt", L"b.odt", false},                 // no folder part: the name itself
        {L"/a/..", L"document.odt", false},          // never the work folder's parent
        {L"/a/.", L"document.odt", false},
        {L"/a/", L"document.odt", false},
        {L"", L"document.odt", false},
        {L"/a/sampleDir", L"document.odt", false},   // the save's own assembly folder
        {L"/a/temp.mht", L"document.odt", false},    // the wait page
        {L"/a/r\xDCE9sum\xDCE9.odt", L"r_sum_.odt", false},   // raw bytes of a non-UTF-8 name
        {L"/a/..odt", L"..odt", false},
        {L"/a\\b\\c.odt", L"a\\b\\c.odt", false},    // a backslash is an ordinary character here
        {L"/a/Photo.JPEG", L"Photo.JPEG", true},
        {L"/a/x.wmf", L"x.wmf", true},
        {L"/a/x.jpgx", L"x.jpgx", false},
        {L"/a/jpg", L"jpg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DocumentFileName(c.source), c.name) << WideToFsPath(c.source);
        EXPECT_EQ(SalvageFolderFor(L"/w/", c.source), L"/w/" + c.name + L"/");
        EXPECT_EQ(SalvageFolderFor(L"/w", c.source), L"/w/" + c.name + L"/");
        EXPECT_EQ(IsPictureFileName(WideToFsPath(c.name)), c.picture) << WideToFsPath(c.source);
    }
}

class WorkFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("qd-workfiles-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }
    std::string P(const std::string& name) const { return (m_root / name).string(); }
    fs::path m_root;
};

TEST_F(WorkFilesOnDisk, WholeFilesRoundTripAndLinksAreNeverFollowed)
{
    const std::string data("abc\0def", 7);
    ASSERT_TRUE(WriteWholeFile(P("f"), data));
    std::string back;
    ASSERT_TRUE(ReadWholeFile(P("f"), back));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(ReadWholeFile(P("f"), back, 6));   // larger than the limit
    EXPECT_TRUE(ReadWholeFile(P("f"), back, 7));

    fs::create_symlink(P("f"), P("link"));
    EXPECT_FALSE(ReadWholeFile(P("link"), back));
    EXPECT_FALSE(WriteWholeFile(P("link"), std::string("x")));
    EXPECT_FALSE(IsRegularFileNoFollow(P("link")));
    EXPECT_TRUE(IsRegularFileNoFollow(P("f")));
    ReadWholeFile(P("f"), back);
    EXPECT_EQ(back, data);   // the planted link's target is untouched

    EXPECT_FALSE(ReadWholeFile(P("missing"), back));
    EXPECT_FALSE(ReadWholeFile(m_root.string(), back));   // a folder is no file
    fs::create_symlink(P("missing"), P("dangling"));
    EXPECT_TRUE(ExistsNoFollow(P("dangling")));
    EXPECT_FALSE(PathExists(FsPathToWide(P("dangling"))));
    EXPECT_TRUE(PathExists(FsPathToWide(P("link"))));
    EXPECT_FALSE(PathExists(L""));
}

TEST_F(WorkFilesOnDisk, AFullDiskIsAFailedWrite)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // /dev/full takes the open and refuses every byte, as a full file system does.
    EXPECT_FALSE(WriteWholeFile("/dev/full", std::string(100, 'x')));
}

TEST_F(WorkFilesOnDisk, PicturesAreFoundInNameOrderWithoutFollowingLinks)
{
    fs::create_directories(m_root / "Pictures" / "sub");
    for (const char* name : {"Pictures/b.png", "Pictures/A.JPG", "Pictures/sub/c.gif", "content.xml",
                             "Pictures/notes.txt"})
        std::ofstream(P(name)) << "x";
    fs::create_directories(m_root / "elsewhere");
    std::ofstream(P("elsewhere/d.png")) << "x";
    fs::create_directory_symlink(m_root / "elsewhere", m_root / "Pictures" / "linked");
    fs::create_symlink(P("Pictures/b.png"), P("Pictures/e.png"));

    std::vector<std::wstring> found = FindPictureFiles(FsPathToWide(P("Pictures") + "/"));
    std::vector<std::string> names;
    for (const std::wstring& f : found) names.push_back(fs::path(WideToFsPath(f)).lexically_relative(m_root).string());
    EXPECT_EQ(names, (std::vector<std::string>{"Pictures/A.JPG", "Pictures/b.png", "Pictures/sub/c.gif"}));
    EXPECT_TRUE(FindPictureFiles(FsPathToWide(P("missing"))).empty());
}

// Every picture extension in any case; names that only look alike, a folder named like a
// picture and a link to a picture file are not pictures.
TEST_F(WorkFilesOnDisk, PicturesAreKnownByExtensionInAnyCase)
{
    fs::create_directories(m_root / "pkg" / "Pictures" / "inner");
    fs::create_directories(m_root / "pkg" / "dir.png");
    for (const char* name : {"b.JPG", "a.Jpeg", ".png", "c.tiff", "noext", "d.jpg.txt", "e.gif", "f.bmp",
                             "g.emf", "h.wmf", "i.PNG"})
        std::ofstream(P(std::string("pkg/Pictures/") + name)) << "x";
    std::ofstream(P("pkg/Pictures/inner/z.png")) << "x";
    std::ofstream(P("pkg/dir.png/inside.txt")) << "x";
    std::ofstream(P("pkg/top.jpg")) << "x";
    fs::create_symlink(P("pkg/top.jpg"), P("pkg/link.jpg"));

    std::vector<std::string> got;
    for (const std::wstring& f : FindPictureFiles(FsPathToWide(P("pkg"))))
        got.push_back(fs::path(WideToFsPath(f)).lexically_relative(m_root / "pkg").string());
    EXPECT_EQ(got, (std::vector<std::string>{"Pictures/.png", "Pictures/a.Jpeg", "Pictures/b.JPG",
                                             "Pictures/e.gif", "Pictures/f.bmp", "Pictures/g.emf",
                                             "Pictures/h.wmf", "Pictures/i.PNG", "Pictures/inner/z.png",
                                             "top.jpg"}));
}

// Each folder's entries in name order, a sub-folder walked where its name falls: "a/b.png"
// before "a-b.png", though '-' sorts before '/'.
TEST_F(WorkFilesOnDisk, FilesBelowComeFolderByFolderInNameOrder)
{
    fs::create_directories(m_root / "a");
    for (const char* name : {"a-b.png", "a/b.png", "c.txt"}) std::ofstream(P(name)) << "x";
    fs::create_directory_symlink(m_root / "a", m_root / "linked");

    EXPECT_EQ(RegularFilesBelow(OpenFolder(m_root.string())),
              (std::vector<std::string>{"a/b.png", "a-b.png", "c.txt"}));
    EXPECT_TRUE(RegularFilesBelow(-1).empty());
    std::vector<std::string> pictures;
    for (const std::wstring& f : FindPictureFiles(FsPathToWide(m_root.string())))
        pictures.push_back(WideToFsPath(f));
    EXPECT_EQ(pictures, (std::vector<std::string>{P("a/b.png"), P("a-b.png")}));
}

TEST_F(WorkFilesOnDisk, PrivateFolderIsMadeOnceAndALinkIsRefused)
{
    EXPECT_TRUE(MakePrivateFolder(FsPathToWide(P("s") + "/")));
    struct stat st;
    ASSERT_EQ(stat(P("s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(MakePrivateFolder(FsPathToWide(P("s"))));   // already there
    fs::create_directory_symlink(m_root / "s", m_root / "l");
    EXPECT_FALSE(MakePrivateFolder(FsPathToWide(P("l") + "/")));
}

TEST_F(WorkFilesOnDisk, WritableFolder)
{
    const std::string dir = P("writable");
    fs::create_directory(dir);
    EXPECT_TRUE(IsWritableFolder(dir));
    EXPECT_FALSE(IsWritableFolder(""));
    EXPECT_FALSE(IsWritableFolder(dir + "/missing"));
    std::ofstream(dir + "/file") << "x";
    EXPECT_FALSE(IsWritableFolder(dir + "/file"));
    if (::geteuid() != 0) {   // root writes everywhere
        fs::create_directory(dir + "/ro");
        fs::permissions(dir + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(IsWritableFolder(dir + "/ro"));
        fs::permissions(dir + "/ro", fs::perms::owner_all);   // so that TearDown can remove it
    }
}

// Removing a tree takes links away as links, whatever stands at the path: a link to a folder
// named with a trailing '/' included, which a path-based walk would enter.
TEST_F(WorkFilesOnDisk, RemovingATreeNeverFollowsALink)
{
    fs::create_directories(m_root / "outside" / "inner");
    std::ofstream(P("outside/keep.txt")) << "keep";
    std::ofstream(P("outside/inner/keep.txt")) << "keep";
    struct Case {
        const char* name;
        const char* path;   // as handed to RemoveTreeNoFollow
    } cases[] = {
        {"folder holding links", "tree/"},
        {"link to a folder", "dirlink/"},
        {"link to a file", "filelink"},
    };
    for (const Case& c : cases) {
        fs::create_directories(m_root / "tree" / "sub");
        std::ofstream(P("tree/sub/own.txt")) << "own";
        fs::create_directory_symlink(m_root / "outside", m_root / "tree" / "sub" / "dirlink");
        fs::create_symlink(P("outside/keep.txt"), P("tree/filelink"));
        fs::create_directory_symlink(m_root / "outside", m_root / "dirlink");
        fs::create_symlink(P("outside/keep.txt"), P("filelink"));

        RemoveTreeNoFollow(P(c.path));
        std::string bare = c.path;
        if (bare.back() == '/') bare.pop_back();
        EXPECT_FALSE(ExistsNoFollow(P(bare))) << c.name;
        std::string kept;
        EXPECT_TRUE(ReadWholeFile(P("outside/keep.txt"), kept)) << c.name;
        EXPECT_EQ(kept, "keep") << c.name;
        EXPECT_TRUE(ReadWholeFile(P("outside/inner/keep.txt"), kept)) << c.name;
        for (const char* leftover : {"tree", "dirlink", "filelink"}) fs::remove_all(P(leftover));
    }
    // Emptying an open folder does the same and leaves the folder.
    fs::create_directories(m_root / "tree");
    fs::create_directory_symlink(m_root / "outside", m_root / "tree" / "dirlink");
    DeleteContentsAt(OpenFolderNoFollow(P("tree")));
    EXPECT_TRUE(fs::is_empty(m_root / "tree"));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "inner" / "keep.txt"));
}

// An entry below a folder's handle is reached without a link at any of its parts, and the
// handle keeps to its folder when the folder's path is given to a link.
TEST_F(WorkFilesOnDisk, EntriesBelowAHandleAreReachedWithoutLinks)
{
    fs::create_directories(m_root / "root" / "a");
    fs::create_directories(m_root / "outside");
    std::ofstream(P("root/a/b.txt")) << "inside";
    std::ofstream(P("outside/b.txt")) << "outside";
    fs::create_directory_symlink(m_root / "outside", m_root / "root" / "dirlink");
    fs::create_symlink(P("outside/b.txt"), P("root/a/filelink"));
    mkfifo(P("root/a/fifo").c_str(), 0600);

    const int root = OpenFolderNoFollow(P("root") + "/");
    ASSERT_GE(root, 0);
    struct Case {
        const char* rel;
        bool opens;
    } cases[] = {
        {"a/b.txt", true},    {"dirlink/b.txt", false}, {"a/filelink", false},
        {"a/fifo", false},    {"../outside/b.txt", false}, {"a/../a/b.txt", false},
        {"a//b.txt", false},  {"", false},
    };
    for (const Case& c : cases) {
        const int fd = OpenFileBelow(root, c.rel);
        EXPECT_EQ(fd >= 0, c.opens) << c.rel;
        if (fd < 0) continue;
        std::string bytes;
        EXPECT_TRUE(ReadWholeFd(fd, bytes));
        EXPECT_EQ(bytes, "inside");
        close(fd);
    }
    EXPECT_LT(MakeFoldersBelow(root, "dirlink/new"), 0);
    EXPECT_FALSE(fs::exists(m_root / "outside" / "new"));

    // The folder's path now leads to a link; the handle and its path still reach the folder.
    fs::rename(m_root / "root", m_root / "moved");
    fs::create_directory_symlink(m_root / "outside", m_root / "root");
    const int made = MakeFoldersBelow(root, "x/y");
    ASSERT_GE(made, 0);
    close(made);
    EXPECT_TRUE(fs::is_directory(m_root / "moved" / "x" / "y"));
    const std::string viaHandle = HandlePath(root);
    ASSERT_FALSE(viaHandle.empty());
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(viaHandle + "a/b.txt", bytes));
    EXPECT_EQ(bytes, "inside");
    EXPECT_FALSE(fs::exists(m_root / "outside" / "x"));
    EXPECT_EQ(OpenFolderNoFollow(P("root")), -1);   // a link at the path is refused
    close(root);
}
