// The window-free parts of the add-files page: extension test, folder search, duplicate keys.
#include "wizard/support/FileSearch.h"

#include "tests/support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

// Runs a search with a fresh running flag, where any nonzero value lets it go on. The folder name
// is widened one byte per wide character, and the extension is fixed to "ODT".
std::vector<std::wstring> Search(const std::string& folder, int& count, int running = 1)
{
    std::atomic<int> flag{running};
    std::vector<std::wstring> found;
    SearchFolderForFiles(std::wstring(folder.begin(), folder.end()), L"ODT", found, count, flag);
    return found;
}

} // namespace

TEST(ExtensionMatches, TextAfterTheLastDotInAnyCase)
{
    struct Case {
        const char* name;
        bool matches;
    } cases[] = {
        {"report.odt", true},   {"report.ODT", true},     {"report.oDt", true},
        {".odt", true},         {"a.b.odt", true},        {"report.odt.bak", false},
        {"odt", false},         {"report.odtx", false},   {"report.od", false},
        {"report.", false},     {"report", false},        {"r\xC3\xA9sum\xC3\xA9.odt", true},
    };
    // Only the text after the last dot is compared, ignoring case. So "odt" without a dot fails,
    // ".odt" matches, and non-ASCII bytes before the dot have no effect.
    for (const Case& c : cases) EXPECT_EQ(ExtensionMatches(c.name, "ODT"), c.matches) << c.name;
}

TEST(SearchFolderForFiles, DepthFirstInNameOrderWithHiddenEntries)
{
    TempTree tree;
    tree.File("b.ODT");
    tree.File("a/z.odt");
    tree.File("a/deep/er/y.Odt");
    tree.File(".hidden/x.odt");
    tree.File("c.txt");
    tree.File("odt");
    tree.File("d.odt.bak");
    tree.Folder("empty");

    // The search adds one to count per file found and never resets it, so the four matches here
    // bring 5 up to 9.
    int count = 5;   // counts of earlier searches carry on
    auto found = Search(tree.Root(), count);
    // Entries come in name order, and each folder is searched where it appears. ".hidden" sorts
    // first, and a/deep/er comes before a/z.odt. c.txt, "odt" and d.odt.bak do not match, and the
    // empty folder adds nothing.
    std::vector<std::wstring> expected = {tree.WPath(".hidden/x.odt"), tree.WPath("a/deep/er/y.Odt"),
                                          tree.WPath("a/z.odt"), tree.WPath("b.ODT")};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(count, 9);
}

TEST(SearchFolderForFiles, FolderGivenWithTrailingSlash)
{
    TempTree tree;
    tree.File("a.odt");
    int count = 0;
    auto found = Search(tree.Root() + "/", count);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], tree.WPath("a.odt"));   // no "//" in the path
}

TEST(SearchFolderForFiles, SymbolicLinkLoopsAreWalkedOnce)
{
    TempTree tree;
    tree.File("top.odt");
    tree.File("sub/inner.odt");
    // The folder "other" sorts before "sub", so sub is first reached and searched through
    // other/to-sub. When sub is later met under its own name, and through "back" or "self", it has
    // already been seen and is skipped, leaving two files.
    tree.Link("sub/back", tree.Root());          // leads back to the top
    tree.Link("sub/self", ".");                  // leads to its own folder
    tree.Folder("other");
    tree.Link("other/to-sub", tree.Path("sub"));   // a second way into sub
    int count = 0;
    auto found = Search(tree.Root(), count);
    // Every folder once: "other/to-sub" comes first in name order and is the one walked.
    std::vector<std::wstring> expected = {tree.WPath("other/to-sub/inner.odt"), tree.WPath("top.odt")};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(count, 2);
}

TEST(SearchFolderForFiles, LinkedFilesAndBrokenLinksAreEntriesLikeFiles)
{
    TempTree tree;
    tree.File("real.odt");
    tree.Link("alias.odt", tree.Path("real.odt"));
    tree.Link("gone.odt", tree.Path("nowhere.odt"));
    int count = 0;
    auto found = Search(tree.Root(), count);
    // A link to a file and a broken link both match the extension and are listed, giving three
    // entries.
    EXPECT_EQ(found.size(), 3u);   // the page's duplicate and existence tests sort them out
}

TEST(SearchFolderForFiles, StopsAtOnceWhenNotRunningAndSkipsMissingFolders)
{
    TempTree tree;
    tree.File("a.odt");
    int count = 0;
    // A flag of 0 stops the search before anything is listed. A missing path or a path naming a
    // file also gives nothing, and count stays 0.
    EXPECT_TRUE(Search(tree.Root(), count, 0).empty());
    EXPECT_TRUE(Search(tree.Path("missing"), count).empty());
    EXPECT_TRUE(Search(tree.Path("a.odt"), count).empty());   // a file, not a folder
    EXPECT_EQ(count, 0);
}

TEST(SearchFolderForFiles, MadeUpFileSystemsAreToldByTheirType)
{
    TempTree tree;
    // /proc and /sys, including paths below them, are recognised by their file-system type, while
    // an ordinary folder and the root are not.
    EXPECT_TRUE(IsMadeUpFileSystem("/proc"));
    EXPECT_TRUE(IsMadeUpFileSystem("/proc/self/fd"));
    EXPECT_TRUE(IsMadeUpFileSystem("/sys"));
    EXPECT_FALSE(IsMadeUpFileSystem(tree.Root()));
    EXPECT_FALSE(IsMadeUpFileSystem("/"));
    // The device folder is tmpfs to statfs; the mount table names it devtmpfs.
    std::ifstream mounts("/proc/self/mounts");
    // /dev is checked only when the mount table shows devtmpfs there, since on other machines it
    // may be mounted differently.
    std::string line;
    bool devtmpfs = false;
    while (std::getline(mounts, line)) devtmpfs = devtmpfs || line.find(" /dev devtmpfs ") != std::string::npos;
    if (devtmpfs) {
        EXPECT_TRUE(IsMadeUpFileSystem("/dev"));
    }
}

TEST(SearchFolderForFiles, NeverEntersProcOrSys)
{
    // /sys holds names with dots ("cgroup.procs" and the like) that a search would list.
    std::string sample;
    // Finds an extension that really occurs under /sys: the first regular file whose name has a
    // dot that is not its last character. Searching /sys for that extension must still find
    // nothing. If no such file exists, this part is skipped.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/sys", std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && sample.empty();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.find('.') != std::string::npos && name.back() != '.')
            sample = name.substr(name.rfind('.') + 1);
    }
    int count = 0;
    std::atomic<int> running{1};
    std::vector<std::wstring> found;
    if (!sample.empty()) {
        SearchFolderForFiles(L"/sys", std::wstring(sample.begin(), sample.end()), found, count, running);
        EXPECT_TRUE(found.empty()) << sample;
    }
    // /proc, searched from itself: every process's folder, with links to the whole machine.
    SearchFolderForFiles(L"/proc", L"odt", found, count, running);
    // The /proc calls share found and count with the earlier one, so all three searches together
    // must have listed nothing.
    SearchFolderForFiles(L"/proc/self", L"odt", found, count, running);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(count, 0);
}

TEST(SearchFolderForFiles, LinksToFoldersOutsideTheTreeAreNotFollowed)
{
    TempTree tree;
    tree.File("tree/a.odt");
    tree.File("tree/inner/b.odt");
    tree.File("outside/c.odt");
    // Only links that lead back into the searched tree are followed; out, proc, self and up are
    // skipped. "again" sorts before "inner", so b.odt is listed under the link's name, and
    // tree/inner is skipped once it has been seen.
    tree.Link("tree/out", tree.Path("outside"));       // out of the searched tree
    tree.Link("tree/proc", "/proc");                    // and out onto a made-up one
    tree.Link("tree/self", "/proc/self/cwd");           // which would lead anywhere
    tree.Link("tree/up", tree.Root());                  // the folder above the searched one
    tree.Link("tree/again", tree.Path("tree/inner"));   // inside the tree: searched
    int count = 0;
    auto found = Search(tree.Path("tree"), count);
    std::vector<std::wstring> expected = {tree.WPath("tree/a.odt"), tree.WPath("tree/again/b.odt")};
    EXPECT_EQ(found, expected);

    // A tree reached through a link is searched as the tree it is.
    tree.Link("tree-link", tree.Path("tree"));
    // The start folder given through a link is resolved first, so the same two files are found;
    // count is not reset and not checked here.
    found = Search(tree.Path("tree-link"), count);
    EXPECT_EQ(found.size(), 2u);
}

TEST(SearchFolderForFiles, PipesAndDevicesAreNoDocuments)
{
    TempTree tree;
    tree.File("a.odt");
    // The pipe and the link to /dev/null match the extension but are not regular files, so only
    // a.odt is listed.
    ASSERT_EQ(mkfifo(tree.Path("pipe.odt").c_str(), 0600), 0);
    tree.Link("null.odt", "/dev/null");
    int count = 0;
    EXPECT_EQ(Search(tree.Root(), count), std::vector<std::wstring>{tree.WPath("a.odt")});
}

TEST(DisplayPathText, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The escaped unit that stands for a byte which is not UTF-8 becomes U+FFFD, while real
    // characters such as é and a CJK character pass unchanged.
    EXPECT_EQ(DisplayPathText(L"/home/u/caf\xDCE9.odt"), L"/home/u/caf\xFFFD.odt");
    EXPECT_EQ(DisplayPathText(L"/home/u/caf\xE9 \x4E2D.odt"), L"/home/u/caf\xE9 \x4E2D.odt");
}

TEST(CanonicalPathKey, SameFileSameKeyWhateverTheSpelling)
{
    TempTree tree;
    tree.File("dir/a.odt");
    tree.Link("link-dir", tree.Path("dir"));
    tree.Link("alias.odt", tree.Path("dir/a.odt"));
    // The key comes from the resolved path. Dots, doubled slashes, "..", a linked folder and a
    // link to the file itself all give the same key.
    const std::string key = CanonicalPathKey(tree.WPath("dir/a.odt"));
    ASSERT_FALSE(key.empty());
    for (const char* spelling : {"dir/./a.odt", "dir//a.odt", "dir/../dir/a.odt", "link-dir/a.odt",
                                 "alias.odt", "./dir/a.odt"})
        EXPECT_EQ(CanonicalPathKey(tree.WPath(spelling)), key) << spelling;
}

TEST(CanonicalPathKey, CaseMattersAndMissingFilesStillResolveTheirFolder)
{
    TempTree tree;
    tree.File("Report.odt");
    tree.File("report.odt");
    tree.Folder("dir");
    tree.Link("link-dir", tree.Path("dir"));
    // Keys are case-sensitive. For a missing file the folder part is still resolved and the name
    // is kept as written. An empty path gives an empty key.
    EXPECT_NE(CanonicalPathKey(tree.WPath("Report.odt")), CanonicalPathKey(tree.WPath("report.odt")));
    EXPECT_EQ(CanonicalPathKey(tree.WPath("link-dir/missing.odt")),
              CanonicalPathKey(tree.WPath("dir/./missing.odt")));
    EXPECT_NE(CanonicalPathKey(tree.WPath("dir/missing.odt")),
              CanonicalPathKey(tree.WPath("dir/Missing.odt")));
    EXPECT_EQ(CanonicalPathKey(L""), "");
}
