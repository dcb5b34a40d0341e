// The work folder and its helpers, including the safety rules of a shared temporary folder.
#include "tests/wizard/WizardTestSupport.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "rebuild/RebuiltOutputNames.h"
#include "resources/Embedded.h"
#include "wizard/WorkFolder.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class WorkFolder : public WizardTest {};

TEST_F(WorkFolder, IsCreatedPrivateUnderTmpdirAndEndsWithSlash)
{
    std::wstring folder = GetWorkFolder();
    EXPECT_EQ(WideToFsPath(folder), WorkFolderPath() + "/");
    struct stat st;
    ASSERT_EQ(lstat(WorkFolderPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WorkFolder, RelativeTmpdirIsNotUsed)
{
    // A relative TMPDIR would follow the current folder; the system folder serves instead.
    const std::string relative = "relative-tmp-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(relative.c_str(), 0700), 0);
    setenv("TMPDIR", relative.c_str(), 1);
    std::wstring folder = GetWorkFolder();
    EXPECT_TRUE(folder.empty() || folder == L"/tmp/sRecTmp123/") << WideToFsPath(folder);
    EXPECT_FALSE(Exists(relative + "/sRecTmp123"));
    if (!folder.empty()) CleanWorkFolder();
    rmdir((relative + "/sRecTmp123").c_str());
    rmdir(relative.c_str());
    setenv("TMPDIR", m_tmp.c_str(), 1);
}

TEST_F(WorkFolder, OwnFolderWithLooseRightsIsTightened)
{
    ASSERT_EQ(mkdir(WorkFolderPath().c_str(), 0777), 0);
    chmod(WorkFolderPath().c_str(), 0777);
    EXPECT_FALSE(GetWorkFolder().empty());
    struct stat st;
    ASSERT_EQ(lstat(WorkFolderPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WorkFolder, SymbolicLinkIsNeitherUsedNorFollowed)
{
    // Someone else's folder, reached through a link planted under the work folder's name.
    std::string victim = m_tmp + "/victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    WriteFile(victim + "/keep.txt", "precious");
    ASSERT_EQ(symlink(victim.c_str(), WorkFolderPath().c_str()), 0);

    EXPECT_TRUE(GetWorkFolder().empty());
    CleanWorkFolder();
    EXPECT_TRUE(WriteMessagePage(L"x").empty());
    std::wstring path = L"unchanged";
    EXPECT_EQ(ExtractWaitPage(path), 0);
    EXPECT_TRUE(path.empty());

    EXPECT_EQ(ReadFile(victim + "/keep.txt"), "precious");
    EXPECT_FALSE(Exists(victim + "/tmpWr.htm"));
    EXPECT_FALSE(Exists(victim + "/temp.mht"));
    struct stat st;
    ASSERT_EQ(lstat(WorkFolderPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(WorkFolder, FolderOfAnotherOwnerIsNotUsed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another owner";
    ASSERT_EQ(mkdir(WorkFolderPath().c_str(), 0777), 0);
    chmod(WorkFolderPath().c_str(), 0777);
    WriteFile(WorkFolderPath() + "/theirs.txt", "theirs");
    ASSERT_EQ(chown(WorkFolderPath().c_str(), 65534, 65534), 0);

    EXPECT_TRUE(GetWorkFolder().empty());
    CleanWorkFolder();
    EXPECT_TRUE(WriteMessagePage(L"x").empty());
    EXPECT_EQ(ReadFile(WorkFolderPath() + "/theirs.txt"), "theirs");
    EXPECT_FALSE(Exists(WorkFolderPath() + "/tmpWr.htm"));
}

TEST_F(WorkFolder, CleanRemovesEverythingButNeverFollowsLinksInside)
{
    std::string outside = m_tmp + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    WriteFile(outside + "/keep.txt", "keep");

    FillWorkFolder();
    std::string nested = WorkFolderPath() + "/report.odt/Pictures/deep";
    ASSERT_EQ(system(("mkdir -p '" + nested + "'").c_str()), 0);
    WriteFile(nested + "/a.png", "png");
    ASSERT_EQ(symlink(outside.c_str(), (WorkFolderPath() + "/report.odt/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(),
                      (WorkFolderPath() + "/filelink").c_str()), 0);

    CleanWorkFolder();
    EXPECT_FALSE(WorkFolderExists());
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
}

// What a clean-up that meets a folder it may not change leaves; runs as an ordinary user.
// Returns 0 when the locked file, and only what holds it, stayed; then a second clean-up
// after unlocking removes everything.
int CleanAroundALockedFolder(const std::string& work)
{
    mkdir(work.c_str(), 0700);
    mkdir((work + "/report.odt").c_str(), 0700);
    WriteFile(work + "/report.odt/content.xml", "x");
    const std::string locked = work + "/locked";
    mkdir(locked.c_str(), 0700);
    WriteFile(locked + "/held.txt", "x");
    chmod(locked.c_str(), 0500);
    CleanWorkFolder();
    if (!Exists(locked + "/held.txt")) return 1;
    if (Exists(work + "/report.odt")) return 2;
    chmod(locked.c_str(), 0700);
    CleanWorkFolder();
    if (Exists(work)) return 3;
    return 0;
}

TEST_F(WorkFolder, CleanKeepsWhatCannotBeDeletedAndTriesAgainLater)
{
    if (geteuid() != 0) {
        EXPECT_EQ(CleanAroundALockedFolder(WorkFolderPath()), 0);
        return;
    }
    // Root deletes anything, so the clean-up runs in a child with an ordinary user's rights.
    ASSERT_EQ(chown(m_tmp.c_str(), 65534, 65534), 0);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        _exit(CleanAroundALockedFolder(WorkFolderPath()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WorkFolder, DeleteFolderContentsKeepsTheFolder)
{
    FillWorkFolder();
    DeleteFolderContents(FsPathToWide(WorkFolderPath()));
    EXPECT_TRUE(WorkFolderExists());
    EXPECT_FALSE(Exists(WorkFolderPath() + "/report.odt"));
}

TEST_F(WorkFolder, MessagePageIsUtf16WithoutMarkAndReplacedOnEachCall)
{
    std::wstring path = WriteMessagePage(L"Hi \u00e9\U0001F600");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(WideToFsPath(path), WorkFolderPath() + "/tmpWr.htm");
    const std::string expected("H\0i\0 \0\xe9\0\x3d\xd8\x00\xde", 12);
    EXPECT_EQ(ReadFile(WideToFsPath(path)), expected);

    EXPECT_EQ(WriteMessagePage(L""), path);
    EXPECT_EQ(ReadFile(WideToFsPath(path)), "");
}

TEST_F(WorkFolder, MessagePageNeverWritesThroughALink)
{
    GetWorkFolder();
    std::string target = m_tmp + "/target.txt";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), (WorkFolderPath() + "/tmpWr.htm").c_str()), 0);
    EXPECT_TRUE(WriteMessagePage(L"x").empty());
    EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(WorkFolder, WaitPageIsWrittenAndReplacesAnOlderOne)
{
    EmbeddedResource page = FindEmbeddedResource("wait.mht");
    ASSERT_TRUE(page);
    GetWorkFolder();
    WriteFile(WorkFolderPath() + "/temp.mht", "old");
    std::wstring path;
    ASSERT_EQ(ExtractWaitPage(path), 1);
    EXPECT_EQ(WideToFsPath(path), WorkFolderPath() + "/temp.mht");
    EXPECT_EQ(ReadFile(WideToFsPath(path)),
              std::string(reinterpret_cast<const char*>(page.data), page.size));
}

TEST_F(WorkFolder, CollectsPicturesByExtensionSortedAndNested)
{
    std::string root = m_tmp + "/pkg";
    ASSERT_EQ(system(("mkdir -p '" + root + "/Pictures/inner' '" + root + "/dir.png'").c_str()),
              0);
    for (const char* name : {"b.JPG", "a.Jpeg", ".png", "c.tiff", "noext", "d.jpg.txt",
                             "e.gif", "f.bmp", "g.emf", "h.wmf", "i.PNG"})
        WriteFile(root + "/Pictures/" + name, "x");
    WriteFile(root + "/Pictures/inner/z.png", "x");
    WriteFile(root + "/dir.png/inside.txt", "x");
    WriteFile(root + "/top.jpg", "x");
    ASSERT_EQ(symlink((root + "/top.jpg").c_str(), (root + "/link.jpg").c_str()), 0);

    TheAppState().m_arrImageFiles = {L"earlier"};
    EXPECT_EQ(CollectImageFiles(FsPathToWide(root)), 1);

    std::vector<std::string> got;
    for (const std::wstring& p : TheAppState().m_arrImageFiles) got.push_back(WideToFsPath(p));
    const std::string pics = root + "/Pictures/";
    std::vector<std::string> want = {"earlier",         pics + ".png",    pics + "a.Jpeg",
                                     pics + "b.JPG",    pics + "e.gif",   pics + "f.bmp",
                                     pics + "g.emf",    pics + "h.wmf",   pics + "i.PNG",
                                     pics + "inner/z.png", root + "/top.jpg"};
    EXPECT_EQ(got, want);
}

TEST_F(WorkFolder, CollectOnMissingFolderAddsNothing)
{
    EXPECT_EQ(CollectImageFiles(FsPathToWide(m_tmp + "/missing")), 1);
    EXPECT_TRUE(TheAppState().m_arrImageFiles.empty());
}

TEST_F(WorkFolder, HelpFileMissingShowsTheNoticeAndOpensNothing)
{
    std::string help = WideToFsPath(ProgramFolder() + kHelpFileName);
    unlink(help.c_str());
    OpenHelpFile();
    ASSERT_EQ(prompts->records.size(), 1u);
    EXPECT_EQ(prompts->records[0].kind, "message");
    EXPECT_EQ(prompts->records[0].text,
              "Quendrimar Dorvellan help file not found, please re-install the software.");
    EXPECT_EQ(prompts->records[0].style, wxOK | wxICON_INFORMATION);
}

TEST_F(WorkFolder, HelpFilePresentIsOpenedInTheBrowser)
{
    std::string help = WideToFsPath(ProgramFolder() + kHelpFileName);
    WriteFile(help, "help");
    OpenHelpFile();
    unlink(help.c_str());
    ASSERT_EQ(prompts->records.size(), 1u);
    EXPECT_EQ(prompts->records[0].kind, "browser");
    EXPECT_EQ(prompts->records[0].text, "file://" + wxString::FromUTF8(help));
}

// The help page is built beside the program and names what a save writes exactly as the save
// names it.
TEST_F(WorkFolder, ShippedHelpPageNamesWhatTheSaveWrites)
{
    const std::string program(QD_PROGRAM);
    const std::string beside = program.substr(0, program.rfind('/') + 1) + WideToFsPath(kHelpFileName);
    const std::string page = ReadFile(beside);
    ASSERT_FALSE(page.empty()) << beside;

    // The example of the page: Report.odt saved on 12 December 2026 at 11:05:09 PM.
    const char* oldZone = std::getenv("TZ");
    const std::string savedZone = oldZone ? oldZone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 12;
    when.tm_hour = 23;
    when.tm_min = 5;
    when.tm_sec = 9;
    const std::time_t time = timegm(&when);
    const std::string document = WideToFsPath(RepairedDocumentName(L"/docs/Report.odt", time));
    const std::string images = WideToFsPath(ImageFolderName(L"/docs/Report.odt", time));
    if (oldZone) setenv("TZ", savedZone.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    std::string html = document;
    html.replace(html.size() - 4, 4, ".html");
    for (const std::string& name : {document, "HTML/" + html, "Images/" + images + "/",
                                    NumberedName(document, 1, true), std::string("Encrypted")})
        EXPECT_NE(page.find(name), std::string::npos) << name;
}

} // namespace
