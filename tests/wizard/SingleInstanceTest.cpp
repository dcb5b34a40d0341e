// One instance per user: the guard itself, where its lock lies, and the built program started
// several times as separate processes (a refused one answers its message on the console, or
// shows a real message box that waits).
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/support/SingleInstanceGuard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {


// Each test has its own session runtime folder and cache folder, so the lock of a test never
// meets that of a real session.
class SingleInstance : public WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        m_run = m_tmp + "/run";
        m_cache = m_tmp + "/cache";
        ASSERT_EQ(mkdir(m_run.c_str(), 0700), 0);
        m_env.Set("XDG_RUNTIME_DIR", m_run.c_str());
        m_env.Set("XDG_CACHE_HOME", m_cache.c_str());
    }

    std::string ProgramLockPath() const
    {
        return m_run + "/{QUENDRIMARDORVELLANV2.0_EXE_RUNNING}.lock";
    }

    ScopedEnv m_env;
    std::string m_run;
    std::string m_cache;
};

TEST_F(SingleInstance, SecondGuardOfTheSameNameIsRefusedUntilTheFirstGoes)
{
    const std::string name = "Global\\{QD-TEST-GUARD}";
    {
        CSingleInstanceGuard first(name, m_tmp);
        EXPECT_FALSE(first.AlreadyRunning());
        EXPECT_FALSE(first.Failed()) << first.Error();
        EXPECT_EQ(first.LockPath(), m_tmp + "/{QD-TEST-GUARD}.lock");
        CSingleInstanceGuard second(name, m_tmp);
        EXPECT_TRUE(second.AlreadyRunning());
        EXPECT_FALSE(second.Failed());
        CSingleInstanceGuard other("Global\\{QD-OTHER}", m_tmp);
        EXPECT_FALSE(other.AlreadyRunning());
    }
    CSingleInstanceGuard again(name, m_tmp);
    EXPECT_FALSE(again.AlreadyRunning());
}

TEST_F(SingleInstance, RefusedGuardKeepsTheNameTakenAfterTheFirstGoes)
{
    const std::string name = "Global\\{QD-KEEP}";
    auto first = std::make_unique<CSingleInstanceGuard>(name, m_tmp);
    ASSERT_FALSE(first->AlreadyRunning());
    auto second = std::make_unique<CSingleInstanceGuard>(name, m_tmp);
    ASSERT_TRUE(second->AlreadyRunning());
    first.reset();
    // The refused one still shows its notice: a third is refused too.
    auto third = std::make_unique<CSingleInstanceGuard>(name, m_tmp);
    EXPECT_TRUE(third->AlreadyRunning());
    second.reset();
    third.reset();
    CSingleInstanceGuard fourth(name, m_tmp);
    EXPECT_FALSE(fourth.AlreadyRunning());
    EXPECT_FALSE(fourth.Failed());
}

// Anything under the lock's name that is not our own regular file keeps the program from
// starting (it fails closed), and nothing is followed or changed.
TEST_F(SingleInstance, WhatIsNotOurOwnLockFileRefusesTheStart)
{
    std::string target = m_tmp + "/target";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), (m_tmp + "/{QD-LINK}.lock").c_str()), 0);
    ASSERT_EQ(mkfifo((m_tmp + "/{QD-FIFO}.lock").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((m_tmp + "/{QD-DIR}.lock").c_str(), 0700), 0);
    for (const char* name : {"Global\\{QD-LINK}", "Global\\{QD-FIFO}", "Global\\{QD-DIR}"}) {
        CSingleInstanceGuard guard(name, m_tmp);
        EXPECT_TRUE(guard.Failed()) << name;
        EXPECT_FALSE(guard.AlreadyRunning()) << name;
        EXPECT_NE(guard.Error().find(guard.LockPath()), std::string::npos) << guard.Error();
    }
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");

    if (geteuid() == 0) {
        // A lock file that another user made is not ours either.
        std::string theirs = m_tmp + "/{QD-THEIRS}.lock";
        WriteFile(theirs, "");
        ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
        CSingleInstanceGuard guard("Global\\{QD-THEIRS}", m_tmp);
        EXPECT_TRUE(guard.Failed());
    }
}

TEST_F(SingleInstance, LockInAFolderOthersCanWriteInIsRefused)
{
    for (mode_t mode : {01777, 0770, 0757}) {
        std::string shared = m_tmp + "/shared" + std::to_string(mode);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), mode), 0);
        CSingleInstanceGuard guard("Global\\{QD-SHARED}", shared);
        EXPECT_TRUE(guard.Failed()) << std::oct << mode;
        EXPECT_FALSE(guard.AlreadyRunning());
        struct stat st;
        EXPECT_NE(lstat((shared + "/{QD-SHARED}.lock").c_str(), &st), 0);
    }
}

// The program's lock lies in the session's runtime folder when that is a private folder of
// this user, else in the program's private folder in the user's cache.
TEST_F(SingleInstance, LockIsInTheRuntimeFolderElseInAPrivateCacheFolder)
{
    const std::string inCache = m_cache + "/QuendrimarDorvellan";
    const std::string open = m_tmp + "/open-run";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const std::string theirs = m_tmp + "/their-run";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    }

    struct {
        const char* name;
        const char* runtime;
        std::string folder;
    } cases[] = {
        {"private runtime folder", m_run.c_str(), m_run},
        {"no runtime folder", nullptr, inCache},
        {"relative runtime folder", "run", inCache},
        {"runtime folder others can read", open.c_str(), inCache},
        {"missing runtime folder", "/nonexistent/run", inCache},
        {"runtime folder of another user", theirs.c_str(), root ? inCache : theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        env.Set("XDG_RUNTIME_DIR", c.runtime);
        CSingleInstanceGuard guard(kInstanceName);
        EXPECT_FALSE(guard.Failed()) << guard.Error();
        EXPECT_FALSE(guard.AlreadyRunning());
        EXPECT_EQ(guard.LockPath(), c.folder + "/{QUENDRIMARDORVELLANV2.0_EXE_RUNNING}.lock");
    }
    struct stat st;
    ASSERT_EQ(lstat(inCache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // With no runtime folder and no place for a private folder, the guard fails closed.
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", nullptr);
    env.Set("XDG_CACHE_HOME", (m_tmp + "/no/such/folder").c_str());
    CSingleInstanceGuard guard(kInstanceName);
    EXPECT_TRUE(guard.Failed());
    EXPECT_FALSE(guard.Error().empty());
}

// A child process running the program with console prompts and its own work folder.
struct Child {
    pid_t pid = -1;
    int out = -1;   // read end of its standard output
};

// console: the program answers its prompts on the console; otherwise it shows real message
// boxes, which wait for the user.
Child StartProgram(const std::string& tmpdir, bool console = true)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (console) setenv("QD_CONSOLE_PROMPTS", "1", 1);
        else unsetenv("QD_CONSOLE_PROMPTS");
        setenv("TMPDIR", tmpdir.c_str(), 1);
        execl(QD_PROGRAM, QD_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

std::string ReadAll(int fd)
{
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// True once a process holds the program's lock (we probe with a guard of our own).
bool ProgramHoldsLock()
{
    CSingleInstanceGuard probe(kInstanceName);
    return probe.AlreadyRunning();
}

// How many locks are held on a file right now (every instance, running or refused, holds one).
int LocksOn(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    int count = 0;
    const std::string inode = ":" + std::to_string(st.st_ino);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6 && fields >> field; ++i) {
        }
        // The sixth field is major:minor:inode.
        if (field.size() > inode.size() &&
            field.compare(field.size() - inode.size(), inode.size(), inode) == 0)
            ++count;
    }
    return count;
}

void Stop(Child& child)
{
    if (child.pid <= 0) return;
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (child.out >= 0) close(child.out);
    child = Child();
}

bool WaitFor(const std::function<bool()>& cond, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(SingleInstance, SecondProgramIsRefusedAndAStartAfterAKilledOneSucceeds)
{
    ASSERT_FALSE(ProgramHoldsLock()) << "another copy of the program is running";
    // A program that got past the lock shows its main page, which removes the work folder.
    FillWorkFolder();
    Child first = StartProgram(m_tmp);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(WaitFor([&] { return !WorkFolderExists(); }, 20000)) << "main page not shown";
    EXPECT_TRUE(ProgramHoldsLock());
    FillWorkFolder();   // as a run would leave it

    Child second = StartProgram(m_tmp);
    ASSERT_GT(second.pid, 0);
    std::string said = ReadAll(second.out);
    int status = 0;
    ASSERT_EQ(waitpid(second.pid, &status, 0), second.pid);
    EXPECT_EQ(said, "prompt: Another instance of application is already running\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    // The refused instance left the running one's files alone.
    struct stat st;
    EXPECT_EQ(lstat((WorkFolderPath() + "/report.odt/content.xml").c_str(), &st), 0);

    // A killed instance leaves no lock behind.
    kill(first.pid, SIGKILL);
    waitpid(first.pid, &status, 0);
    close(first.out);
    Child third = StartProgram(m_tmp);
    ASSERT_GT(third.pid, 0);
    EXPECT_TRUE(WaitFor([&] { return !WorkFolderExists(); }, 20000)) << "main page not shown";
    kill(third.pid, SIGKILL);
    waitpid(third.pid, &status, 0);
    std::string thirdSaid = ReadAll(third.out);
    EXPECT_EQ(thirdSaid.find("Another instance"), std::string::npos);
}

} // namespace

namespace {

TEST_F(SingleInstance, WhileARefusedProgramShowsItsNoticeAThirdIsRefused)
{
    ASSERT_FALSE(ProgramHoldsLock()) << "another copy of the program is running";
    Child first = StartProgram(m_tmp);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(WaitFor([&] { return LocksOn(ProgramLockPath()) == 1; }, 20000));
    // The second one shows a real message box, which waits for the user.
    Child second = StartProgram(m_tmp, false);
    ASSERT_GT(second.pid, 0);
    ASSERT_TRUE(WaitFor([&] { return LocksOn(ProgramLockPath()) == 2; }, 20000));
    Stop(first);
    EXPECT_EQ(waitpid(second.pid, nullptr, WNOHANG), 0) << "the refused program did not wait";

    Child third = StartProgram(m_tmp);
    ASSERT_GT(third.pid, 0);
    EXPECT_EQ(ReadAll(third.out), "prompt: Another instance of application is already running\n");
    int status = 0;
    waitpid(third.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);

    Stop(second);
    EXPECT_FALSE(ProgramHoldsLock());
}

TEST_F(SingleInstance, ProgramThatCannotTakeItsLockSaysSoAndDoesNotStart)
{
    // A folder planted under the lock's name is not a lock.
    ASSERT_EQ(mkdir(ProgramLockPath().c_str(), 0700), 0);
    FillWorkFolder();
    Child program = StartProgram(m_tmp);
    ASSERT_GT(program.pid, 0);
    std::string said = ReadAll(program.out);
    int status = 0;
    ASSERT_EQ(waitpid(program.pid, &status, 0), program.pid);
    EXPECT_EQ(said.rfind("prompt: Quendrimar Dorvellan cannot start, because it cannot make sure "
                         "that it runs only once: cannot open " + ProgramLockPath(), 0),
              0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    // No page was shown: the work folder was not cleaned.
    EXPECT_TRUE(WorkFolderExists());
}

// Another user's running copy, holding its lock in its own runtime folder and a lock file in a
// folder every user shares, does not keep this user out.
TEST_F(SingleInstance, AnotherUsersProgramDoesNotKeepThisUserOut)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_FALSE(ProgramHoldsLock()) << "another copy of the program is running";
    ASSERT_EQ(chmod(m_tmp.c_str(), 0711), 0);
    const std::string theirRun = m_tmp + "/their-run";
    const std::string shared = m_tmp + "/shared";
    ASSERT_EQ(mkdir(theirRun.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirRun.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);

    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        close(release[1]);
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(100);
        setenv("XDG_RUNTIME_DIR", theirRun.c_str(), 1);
        CSingleInstanceGuard theirs(kInstanceName);
        if (theirs.Failed() || theirs.AlreadyRunning()) _exit(101);
        // The lock under the name a shared folder would give it, taken first and held.
        int fd = open((shared + "/{QUENDRIMARDORVELLANV2.0_EXE_RUNNING}.lock").c_str(),
                      O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(102);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(103);
        if (read(release[0], &byte, 1) < 0) _exit(104);   // ends when the test closes it
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user's copy did not start";
    close(ready[0]);

    FillWorkFolder();
    Child program = StartProgram(m_tmp);
    ASSERT_GT(program.pid, 0);
    EXPECT_TRUE(WaitFor([&] { return !WorkFolderExists(); }, 20000)) << "main page not shown";
    EXPECT_TRUE(ProgramHoldsLock());
    Stop(program);

    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

} // namespace
