#include "wizard/SingleInstanceGuard.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kInstanceName[] = "Global\\{QUENDRIMARDORVELLANV2.0_EXE_RUNNING}";

namespace {

std::string LockFileName(std::string name)
{
    const std::string global = "Global\\";
    if (name.compare(0, global.size(), global) == 0) name.erase(0, global.size());
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name + ".lock";
}

// Opens the shared lock file without ever following a link. The file may belong to another
// user (the first one to start the program), so an existing file is opened read-only without
// O_CREAT, which protected sticky folders would refuse; a missing one is created for all users.
// Anything but a regular file (a named pipe planted under that name, say) is not a lock: it is
// opened without blocking and refused.
int OpenLockFile(const std::string& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                close(fd);
                return -1;
            }
            return fd;
        }
        if (errno != ENOENT) return -1;
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            fchmod(fd, 0644);   // readable by every user whatever the umask
            return fd;
        }
        if (errno != EEXIST) return -1;
        // Another process created it between the two opens: open the existing one.
    }
    return -1;
}

} // namespace

CSingleInstanceGuard::CSingleInstanceGuard(const std::string& name, const std::string& folder)
    : m_lockPath(folder + "/" + LockFileName(name))
{
    int fd = OpenLockFile(m_lockPath);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return;
    }
    if (errno == EWOULDBLOCK) m_bAlreadyRunning = true;
    close(fd);
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    if (m_fd >= 0) {
        close(m_fd);   // releases the lock
        m_fd = -1;
    }
}
