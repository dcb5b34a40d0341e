// One running copy of the program per user.
//
// The guard locks a file in the user's own lock folder (UserLockFolder: the session's runtime
// folder, else a private folder in the user's cache), where no other user can create, replace
// or hold it. Every instance, the running one and each one it refused, holds a shared lock on
// the file for as long as it lives, so the name stays taken while a refused instance shows its
// notice. An instance is the first when it can lock the file exclusively; it then turns that
// lock into a shared one in one step. The locks belong to the open file, so the kernel releases
// them when the process ends, however it ends, and two guards in one process see each other.
//
// When the lock cannot be taken for any reason other than another instance (no usable folder,
// something that is not our own regular file under the lock's name, a file system without
// locks), the guard fails closed: Failed() is true, Error() says why, and the program does not
// start.
#pragma once

#include <string>

class CSingleInstanceGuard {
public:
    // name is the program's instance name; a leading "Global\" is dropped, the rest names the
    // lock file. The first form uses the user's lock folder, the second the given folder, which
    // must be one that only this user can write in.
    explicit CSingleInstanceGuard(const std::string& name);
    CSingleInstanceGuard(const std::string& name, const std::string& folder);
    ~CSingleInstanceGuard();

    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // True when another process (or another guard of the same name) holds the name.
    bool AlreadyRunning() const { return m_bAlreadyRunning; }

    // True when the lock could not be taken for another reason; Error() tells why.
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // The lock file's path (empty when no lock folder was found).
    const std::string& LockPath() const { return m_lockPath; }

private:
    void Take(const std::string& name, const std::string& folder);

    std::string m_lockPath;
    std::string m_error;
    int m_fd = -1;                  // open while this guard holds its lock
    bool m_bAlreadyRunning = false;
};

// The instance name of this program.
extern const char kInstanceName[];
