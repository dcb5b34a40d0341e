// The work folder and its helpers, including where it lives on a machine that several users
// share and the safety rules around it.
#include "tests/wizard/WizardTestSupport.h"

#include "core/FsPath.h"
#include "rebuild/RebuiltOutputNames.h"
#include "resources/Embedded.h"
#include "wizard/WorkFolder.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    // Uses lstat, so a dangling link or a planted link counts as existing without being followed.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}


// The work folder's place never depends on the user's real cache folder: each test has its own.
class WorkFolder : public WizardTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that m_tmp exists before the cache path is built from it.
        WizardTest::SetUp();
        // The cache fallback sits inside the test's own temporary folder, so whatever
        // GetWorkFolder creates there is deleted by TearDown.
        m_cache = m_tmp + "/cache";
        m_env.Set("XDG_CACHE_HOME", m_cache.c_str());
    }
    // Where the work folder goes when $TMPDIR is not a place of this user's own.
    std::string CacheWorkFolder() const { return m_cache + "/QuendrimarDorvellan/sRecTmp123"; }

    // Restores XDG_CACHE_HOME when the fixture object is destroyed, after TearDown.
    ScopedEnv m_env;
    std::string m_cache;
};

TEST_F(WorkFolder, IsCreatedPrivateUnderTmpdirAndEndsWithSlash)
{
    // GetWorkFolder creates the folder as a side effect; the checks require a trailing slash, a
    // real directory rather than a link, and exactly mode 0700.
    std::wstring folder = GetWorkFolder();
    EXPECT_EQ(WideToFsPath(folder), WorkFolderPath() + "/");
    struct stat st;
    ASSERT_EQ(lstat(WorkFolderPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// $TMPDIR holds the work folder only when no other user can create it there first; anywhere
// else (a shared, relative or missing $TMPDIR, or none) it goes to the user's cache folder.
TEST_F(WorkFolder, LivesUnderTmpdirOnlyWhenNoOtherUserCanWriteThere)
{
    // Three folders that differ only in their rights: world-writable with the sticky bit like
    // /tmp, writable by the group, and readable but not writable by others.
    const std::string shared = m_tmp + "/shared";
    const std::string group = m_tmp + "/group";
    const std::string readable = m_tmp + "/readable";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    ASSERT_EQ(mkdir(readable.c_str(), 0700), 0);
    ASSERT_EQ(chmod(readable.c_str(), 0755), 0);
    // The relative folder is made in the current directory, named after the process id to avoid
    // clashes; it lies outside m_tmp, so it is removed by hand at the end.
    const std::string relative = "relative-tmp-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(relative.c_str(), 0700), 0);
    // A $TMPDIR ending in "//" must still give the same work folder as the plain path.
    const std::string slashes = m_tmp + "//";
    const std::string missing = m_tmp + "/missing";

    // The "readable by others" case is accepted because others can read there but cannot create
    // the work folder first.
    struct {
        const char* name;
        const char* tmpdir;   // null: not set
        std::string folder;
    } cases[] = {
        {"private", m_tmp.c_str(), WorkFolderPath()},
        {"private with slashes", slashes.c_str(), WorkFolderPath()},
        {"readable by others", readable.c_str(), readable + "/sRecTmp123"},
        {"shared like /tmp", shared.c_str(), CacheWorkFolder()},
        {"writable by the group", group.c_str(), CacheWorkFolder()},
        {"relative", relative.c_str(), CacheWorkFolder()},
        {"missing", missing.c_str(), CacheWorkFolder()},
        {"unset", nullptr, CacheWorkFolder()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner ScopedEnv restores $TMPDIR after each case, and CleanWorkFolder removes the
        // folder, so the cases that use the cache start from the same state.
        ScopedEnv env;
        env.Set("TMPDIR", c.tmpdir);
        EXPECT_EQ(WideToFsPath(GetWorkFolder()), c.folder + "/");
        struct stat st;
        ASSERT_EQ(lstat(c.folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        CleanWorkFolder();
        EXPECT_FALSE(Exists(c.folder));
    }
    // After all the cases, nothing was ever created in the shared folder or in the relative one.
    EXPECT_FALSE(Exists(shared + "/sRecTmp123"));
    EXPECT_FALSE(Exists(relative + "/sRecTmp123"));
    rmdir(relative.c_str());
    // The program's folder in the cache is private too.
    struct stat st;
    // The program folder in the cache still exists after every CleanWorkFolder, so it is checked
    // once after the loop.
    ASSERT_EQ(lstat((m_cache + "/QuendrimarDorvellan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WorkFolder, WithoutACacheSettingTheHomeCacheFolderIsUsed)
{
    // HOME points to a private folder under m_tmp, so the default ~/.cache path stays inside the
    // test folder.
    const std::string home = m_tmp + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ScopedEnv env;
    env.Set("TMPDIR", nullptr);
    env.Set("XDG_CACHE_HOME", "relative-cache");   // only an absolute setting counts
    env.Set("HOME", home.c_str());
    EXPECT_EQ(WideToFsPath(GetWorkFolder()), home + "/.cache/QuendrimarDorvellan/sRecTmp123/");
    // Both folders that GetWorkFolder had to create on the way, .cache and the program folder, get
    // mode 0700.
    for (const std::string& folder : {home + "/.cache", home + "/.cache/QuendrimarDorvellan"}) {
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // The relative XDG_CACHE_HOME was ignored and nothing was created in the current directory.
    EXPECT_FALSE(Exists("relative-cache"));
}

TEST_F(WorkFolder, ProgramCacheFolderThatIsALinkIsNotUsed)
{
    std::string victim = m_tmp + "/victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_cache.c_str(), 0700), 0);
    // With $TMPDIR unset, the cache is the only candidate. A link at the program folder's name
    // therefore leaves no usable place: GetWorkFolder returns an empty path, WriteMessagePage
    // refuses to write, and the victim folder stays empty.
    ASSERT_EQ(symlink(victim.c_str(), (m_cache + "/QuendrimarDorvellan").c_str()), 0);
    ScopedEnv env;
    env.Set("TMPDIR", nullptr);
    EXPECT_TRUE(GetWorkFolder().empty());
    EXPECT_TRUE(WriteMessagePage(L"x").empty());
    EXPECT_FALSE(Exists(victim + "/sRecTmp123"));
}

// Another user who creates the work folder first in a shared $TMPDIR changes nothing: the
// program works in its own place and leaves that folder alone.
TEST_F(WorkFolder, FolderPlantedByAnotherUserInASharedTmpdirIsIgnored)
{
    const std::string shared = m_tmp + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/sRecTmp123";
    // plant returns 0 on success and 1 on failure, so it can serve directly as a child's exit
    // status. The chmod follows the mkdir because the umask can strip bits from 0777.
    auto plant = [&] {
        if (mkdir(planted.c_str(), 0777) != 0 || chmod(planted.c_str(), 0777) != 0) return 1;
        WriteFile(planted + "/theirs.txt", "theirs");
        return 0;
    };
    // As root, the folder is planted by kOtherUser in a forked child. m_tmp is first opened to
    // 0711 so that user can pass through the private mkdtemp folder to reach the shared one.
    // setgid comes before setuid because the process cannot change its group once it has dropped
    // root, and exit status 100 marks a failed switch.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(m_tmp.c_str(), 0711), 0);
        pid_t child = fork();
        if (child == 0) {
            if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(100);
            _exit(plant());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        ASSERT_EQ(plant(), 0);   // the place is what matters, whoever planted it
    }

    ScopedEnv env;
    env.Set("TMPDIR", shared.c_str());
    // With a shared $TMPDIR, the folder and the message page both go to the cache, and
    // ExtractWaitPage reports success with 1. The clean-up deletes only the cache folder and
    // leaves the planted folder and its file untouched.
    EXPECT_EQ(WideToFsPath(GetWorkFolder()), CacheWorkFolder() + "/");
    EXPECT_EQ(WideToFsPath(WriteMessagePage(L"x")), CacheWorkFolder() + "/tmpWr.htm");
    std::wstring wait;
    EXPECT_EQ(ExtractWaitPage(wait), 1);
    CleanWorkFolder();
    EXPECT_FALSE(Exists(CacheWorkFolder()));
    EXPECT_EQ(ReadFile(planted + "/theirs.txt"), "theirs");
    EXPECT_FALSE(Exists(planted + "/tmpWr.htm"));
}

TEST_F(WorkFolder, OwnFolderWithLooseRightsIsTightened)
{
    // The chmod is needed because the umask may have stripped bits from the requested 0777. A
    // folder the user owns is accepted, and its rights are cut back to 0700.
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

    // Every helper refuses the link: GetWorkFolder gives an empty path, WriteMessagePage writes
    // nothing, and ExtractWaitPage returns 0 and clears its output argument. CleanWorkFolder
    // removes neither the link nor anything behind it.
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
    // This is the same id as kOtherUser. Even with mode 0777, a folder owned by someone else is
    // refused, and the clean-up leaves the other user's file in place.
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

    // The tree mixes nested folders, a link to a folder inside report.odt and a link to a file at
    // the top. The clean-up must remove the links themselves, not what they point to.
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
    // Returns 1, 2 or 3 to name the step that failed, so the result can also serve as a child's
    // exit status.
    mkdir(work.c_str(), 0700);
    mkdir((work + "/report.odt").c_str(), 0700);
    WriteFile(work + "/report.odt/content.xml", "x");
    const std::string locked = work + "/locked";
    mkdir(locked.c_str(), 0700);
    WriteFile(locked + "/held.txt", "x");
    // Mode 0500 keeps the folder readable but forbids deleting held.txt. The first clean-up must
    // therefore keep locked and its file while still removing report.odt.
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
    // m_tmp was handed to the ordinary user beforehand so the child can create and delete inside
    // it; exit status 10 marks a failed switch, apart from the helper's 1 to 3.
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
    // DeleteFolderContents takes a wide path, so the byte path is converted with FsPathToWide.
    DeleteFolderContents(FsPathToWide(WorkFolderPath()));
    EXPECT_TRUE(WorkFolderExists());
    EXPECT_FALSE(Exists(WorkFolderPath() + "/report.odt"));
}

TEST_F(WorkFolder, MessagePageIsUtf16WithoutMarkAndReplacedOnEachCall)
{
    std::wstring path = WriteMessagePage(L"Hi \u00e9\U0001F600");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(WideToFsPath(path), WorkFolderPath() + "/tmpWr.htm");
    // The file holds UTF-16 with the low byte first and no byte-order mark. The last character
    // lies outside the 16-bit range and takes two units, so six units make 12 bytes. The explicit
    // length is needed because the literal contains zero bytes.
    const std::string expected("H\0i\0 \0\xe9\0\x3d\xd8\x00\xde", 12);
    EXPECT_EQ(ReadFile(WideToFsPath(path)), expected);

    // A second call with empty text returns the same path and truncates the file to nothing.
    EXPECT_EQ(WriteMessagePage(L""), path);
    EXPECT_EQ(ReadFile(WideToFsPath(path)), "");
}

TEST_F(WorkFolder, MessagePageNeverWritesThroughALink)
{
    // Called only to create the folder so that the link can be placed inside it.
    GetWorkFolder();
    std::string target = m_tmp + "/target.txt";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), (WorkFolderPath() + "/tmpWr.htm").c_str()), 0);
    EXPECT_TRUE(WriteMessagePage(L"x").empty());
    EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(WorkFolder, WaitPageIsWrittenAndReplacesAnOlderOne)
{
    // The expected content is the embedded resource byte for byte, and the older temp.mht written
    // just before is replaced.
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

TEST_F(WorkFolder, HelpFileMissingShowsTheNoticeAndOpensNothing)
{
    // The help file is ProgramFolder() plus kHelpFileName; it is removed so the missing-file
    // branch runs.
    std::string help = WideToFsPath(ProgramFolder() + kHelpFileName);
    unlink(help.c_str());
    OpenHelpFile();
    ASSERT_EQ(prompts->records.size(), 1u);
    EXPECT_EQ(prompts->records[0].kind, "message");
    EXPECT_EQ(prompts->records[0].text,
              "Quendrimar Dorvellan help file not found, please re-install the software.");
    // The scripted prompts record the notice instead of showing it: one record of kind "message",
    // with OK and an information icon.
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
    // QD_PROGRAM is the path of the built program; the help page is read from the same folder, up
    // to and including the last slash.
    const std::string program(QD_PROGRAM);
    const std::string beside = program.substr(0, program.rfind('/') + 1) + WideToFsPath(kHelpFileName);
    const std::string page = ReadFile(beside);
    ASSERT_FALSE(page.empty()) << beside;

    // The example of the page: Report.odt saved on 12 December 2026 at 11:05:09 PM.
    const char* oldZone = std::getenv("TZ");
    const std::string savedZone = oldZone ? oldZone : "";
    // TZ is forced to UTC around the naming calls and restored afterwards, so the names do not
    // depend on the machine's zone; tzset makes each change take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm when{};
    when.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 11 is December, and tm_year counts from 1900; timegm reads the
    // fields as UTC.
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
    // The last four characters, ".odt", are replaced with ".html" to get the name of the HTML
    // copy.
    html.replace(html.size() - 4, 4, ".html");
    // The page must mention each name the save produces: the document, the HTML copy, the image
    // folder, the numbered variant from NumberedName and the word "Encrypted".
    for (const std::string& name : {document, "HTML/" + html, "Images/" + images + "/",
                                    NumberedName(document, 1, true), std::string("Encrypted")})
        EXPECT_NE(page.find(name), std::string::npos) << name;
}

} // namespace
