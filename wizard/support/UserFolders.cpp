/*
 * Finds and makes the per-user folders: the home and cache folders come from absolute environment
 * values, else from the password database. PrivateAppFolder creates the cache folder and then the
 * program's folder in it, and checks that folder is private. UserLockFolder prefers a private
 * runtime folder and falls back to PrivateAppFolder. Each error pointer may be null.
 */
#include "wizard/support/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kAppFolderName[] = "QuendrimarDorvellan";

// A null pointer means the caller asked for no reason.
void SetError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An environment value that names a place: only absolute paths do (a relative one would move
// with the current folder).
std::string AbsoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::string();
    return WithoutTrailingSlashes(value);
}

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    // sysconf gives -1 when there is no fixed limit, so 16384 bytes are used then. Only an
    // absolute home folder from the database is accepted.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return WithoutTrailingSlashes(found->pw_dir);
    return std::string();
}

std::string CacheFolder()
{
    std::string cache = AbsoluteEnv("XDG_CACHE_HOME");
    if (!cache.empty()) return cache;
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    // A home of "/" gives "/.cache" rather than "//.cache".
    return (home == "/" ? std::string() : home) + "/.cache";
}

// Creates a folder with mode 0700 unless something is already there.
bool MakeFolder(const std::string& path, std::string* error)
{
    // EEXIST is accepted even when the existing entry is not a folder; for the program's folder,
    // IsPrivateFolder is what refuses that.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    SetError(error, "cannot create " + path + ": " + std::strerror(errno));
    return false;
}

} // namespace

bool IsPrivateFolder(const std::string& path)
{
    struct stat st;
    // lstat, so a link, even one to a folder, is refused.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // Group or other bits are cleared; if chmod fails, the folder is refused.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

bool OnlyUserCanWriteIn(const std::string& path)
{
    struct stat st;
    // Unlike IsPrivateFolder, stat follows links and only the group and other write bits matter.
    if (stat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string PrivateAppFolder(std::string* error)
{
    std::string cache = CacheFolder();
    if (cache.empty()) {
        SetError(error, "the user's home folder is not known");
        return std::string();
    }
    if (!MakeFolder(cache, error)) return std::string();
    std::string folder = cache + '/' + kAppFolderName;
    if (!MakeFolder(folder, error)) return std::string();
    if (!IsPrivateFolder(folder)) {
        SetError(error, folder + " is not a private folder of this user");
        return std::string();
    }
    return folder;
}

std::string UserLockFolder(std::string* error)
{
    // The session's runtime folder is made for this: private to the user, and emptied when
    // the user's last session ends. Only a folder that is really private counts.
    std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
    struct stat st;
    // Every group and other bit must already be clear; this folder is never tightened, only
    // refused.
    if (!runtime.empty() && stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 077) == 0)
        return runtime;
    return PrivateAppFolder(error);
}
