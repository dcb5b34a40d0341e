// One instance per machine: the guard itself, and the built program started twice as two
// processes (the refused one answers its message on the console).
#include "tests/wizard/WizardTestSupport.h"

#include "wizard/SingleInstanceGuard.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SingleInstance : public WizardTest {};

TEST_F(SingleInstance, SecondGuardOfTheSameNameIsRefusedUntilTheFirstGoes)
{
    const std::string name = "Global\\{QD-TEST-GUARD}";
    {
        CSingleInstanceGuard first(name, m_tmp);
        EXPECT_FALSE(first.AlreadyRunning());
        EXPECT_EQ(first.LockPath(), m_tmp + "/{QD-TEST-GUARD}.lock");
        CSingleInstanceGuard second(name, m_tmp);
        EXPECT_TRUE(second.AlreadyRunning());
        CSingleInstanceGuard other("Global\\{QD-OTHER}", m_tmp);
        EXPECT_FALSE(other.AlreadyRunning());
    }
    CSingleInstanceGuard again(name, m_tmp);
    EXPECT_FALSE(again.AlreadyRunning());
}

TEST_F(SingleInstance, LockFileThatIsALinkIsNotFollowedAndDoesNotBlock)
{
    std::string target = m_tmp + "/target";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), (m_tmp + "/{QD-LINK}.lock").c_str()), 0);
    CSingleInstanceGuard guard("Global\\{QD-LINK}", m_tmp);
    EXPECT_FALSE(guard.AlreadyRunning());
}

TEST_F(SingleInstance, LockFileThatIsANamedPipeDoesNotBlockTheStart)
{
    ASSERT_EQ(mkfifo((m_tmp + "/{QD-FIFO}.lock").c_str(), 0644), 0);
    CSingleInstanceGuard guard("Global\\{QD-FIFO}", m_tmp);
    EXPECT_FALSE(guard.AlreadyRunning());
}

// A child process running the program with console prompts and its own work folder.
struct Child {
    pid_t pid = -1;
    int out = -1;   // read end of its standard output
};

Child StartProgram(const std::string& tmpdir)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("QD_CONSOLE_PROMPTS", "1", 1);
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
