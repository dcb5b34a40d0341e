// One running copy of the program per machine.
//
// The guard takes an exclusive lock on a lock file in a folder shared by every user (/tmp).
// The kernel releases the lock when the process ends, however it ends, so a crashed or killed
// instance never locks the program out. Only whether another process holds the lock matters:
// a lock file that cannot be opened or locked for any other reason lets the program run.
#pragma once

#include <string>

class CSingleInstanceGuard {
public:
    // name is the program's machine-wide name; a leading "Global\" is dropped, the rest names
    // the lock file in folder.
    explicit CSingleInstanceGuard(const std::string& name, const std::string& folder = "/tmp");
    ~CSingleInstanceGuard();

    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // True when another process (or another guard of the same name) holds the lock.
    bool AlreadyRunning() const { return m_bAlreadyRunning; }

    const std::string& LockPath() const { return m_lockPath; }

private:
    std::string m_lockPath;
    int m_fd = -1;                  // open while this guard holds the lock
    bool m_bAlreadyRunning = false;
};

// The machine-wide name of this program.
extern const char kInstanceName[];
