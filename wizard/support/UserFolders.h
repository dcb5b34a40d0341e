// Where the program keeps its per-user files on a machine that several users share.
//
// The single-instance lock and the work folder must live where no other user can create or
// replace them first: a folder that only this user can write. The helpers here find or make
// such folders; none of them follows a symbolic link at the last step, and each reports by its
// result (an empty path, or false) with a reason for the user when one is asked for.
#pragma once

#include <string>

// The program's own folder in the user's cache folder ($XDG_CACHE_HOME when it is an absolute
// path, else ~/.cache), "QuendrimarDorvellan", created with mode 0700 when missing. Empty (and
// why in error) when it cannot be made or is not a private folder of this user.
std::string PrivateAppFolder(std::string* error = nullptr);

// True when path is a real folder (not a link) owned by this user and closed to others. A
// folder of ours with looser rights is tightened to 0700 rather than refused.
bool IsPrivateFolder(const std::string& path);

// True when path (links followed) is a folder owned by this user in which no other user can
// create, rename or remove entries.
bool OnlyUserCanWriteIn(const std::string& path);

// The folder for the single-instance lock: $XDG_RUNTIME_DIR when it is set to a private folder
// of this user, else PrivateAppFolder(). Empty (and why in error) when neither is usable.
std::string UserLockFolder(std::string* error = nullptr);
