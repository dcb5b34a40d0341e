#include "wizard/support/SingleInstanceGuard.h"

#include "wizard/support/UserFolders.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char kInstanceName[] = "Global\\{QUENDRIMARDORVELLANV2.0_EXE_RUNNING}";

namespace {

// A refused instance that meets the first one between its two lock steps tries again this
// often before it gives up keeping the name taken.
constexpr int kSharedLockAttempts = 50;

std::string LockFileName(std::string name)
{
    const std::string global = "Global\\";
    if (name.compare(0, global.size(), global) == 0) name.erase(0, global.size());
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name + ".lock";
}

// Sets a lock of the given type on the file's first byte without waiting. The lock belongs to
// the open file description, not to the process.
bool LockFirstByte(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::string Reason(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

CSingleInstanceGuard::CSingleInstanceGuard(const std::string& name)
{
    std::string error;
    std::string folder = UserLockFolder(&error);
    if (folder.empty()) {
        m_error = error.empty() ? std::string("no private folder for the lock file") : error;
        return;
    }
    Take(name, folder);
}

CSingleInstanceGuard::CSingleInstanceGuard(const std::string& name, const std::string& folder)
{
    if (!OnlyUserCanWriteIn(folder)) {
        m_error = folder + " is not a folder that only this user can write in";
        return;
    }
    Take(name, folder);
}

void CSingleInstanceGuard::Take(const std::string& name, const std::string& folder)
{
    m_lockPath = folder + "/" + LockFileName(name);
    // Never through a link, and never blocking on a named pipe: only our own regular file is
    // a lock.
    int fd = open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
    if (fd < 0) {
        m_error = Reason("cannot open " + m_lockPath, errno);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        m_error = m_lockPath + " is not a regular file of this user";
        close(fd);
        return;
    }

    if (LockFirstByte(fd, F_WRLCK)) {
        // The first instance. A shared lock from here on lets refused instances keep the name
        // taken too; the change of lock type is one step, so no other instance can slip in.
        LockFirstByte(fd, F_RDLCK);
        m_fd = fd;
        return;
    }
    if (errno != EAGAIN && errno != EACCES) {
        m_error = Reason("cannot lock " + m_lockPath, errno);
        close(fd);
        return;
    }

    m_bAlreadyRunning = true;
    for (int attempt = 0; attempt < kSharedLockAttempts; ++attempt) {
        if (LockFirstByte(fd, F_RDLCK)) {
            m_fd = fd;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    if (m_fd >= 0) {
        close(m_fd);   // releases the lock
        m_fd = -1;
    }
}
