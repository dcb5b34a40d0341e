/*
 * File helpers for the work folder: naming a document's salvage folder, making private folders,
 * finding pictures, reading and writing whole files, and deleting trees. Walks open each level
 * through the handle of the level above, with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so a link met
 * below the starting folder is not followed. Names cross between wide strings and bytes through
 * FsPath, and listings come from SortedEntries in name order. AddRegularFiles, RegularFilesBelow
 * and DeleteContentsAt take ownership of the handle they get; OpenBelow, OpenFileBelow and
 * MakeFoldersBelow leave it with the caller.
 */
#include "core/WorkFiles.h"

#include "core/FolderListing.h"
#include "core/FsPath.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the runs give files and folders of their own inside the work folder.
const wchar_t* const kReservedNames[] = {L"", L".", L"..", L"sampleDir", L"temp.mht", L"tmpWr.htm"};

// Adds the paths, relative to the start of the walk, of the regular files below dirFd, depth first
// in name order. dirFd is closed here in every case.
void AddRegularFiles(int dirFd, const std::string& rel, std::vector<std::string>& out)
{
    // On success the listing owns dirFd, and closedir closes it.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    for (const FolderEntry& entry : SortedEntries(dir)) {
        const std::string& name = entry.name;
        struct stat st;
        // Seen without following, a link is neither a regular file nor a folder, so it is skipped.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            out.push_back(rel + name);
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW also refuses a folder that was swapped for a link since fstatat.
            const int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) AddRegularFiles(child, rel + name + '/', out);
        }
    }
    closedir(dir);
}

} // namespace

// A path that ends in '/' gives an empty leaf.
std::wstring PathLeaf(const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring DocumentFileName(const std::wstring& source)
{
    std::wstring name = PathLeaf(source);
    // An empty leaf, "." or ".." would name the work folder or its parent, and the runs' own names
    // would clash, so those sources get "document.odt".
    for (const wchar_t* reserved : kReservedNames)
        if (name == reserved) return L"document.odt";
    for (wchar_t& c : name) {
        // Replacing escaped raw bytes means the folder name holds no byte outside UTF-8.
        if (c >= 0xDC80 && c <= 0xDCFF) c = L'_';   // a raw byte kept from the file system
    }
    return name;
}

// Example: "/work" and "/docs/a.odt" give "/work/a.odt/".
std::wstring SalvageFolderFor(const std::wstring& workFolder, const std::wstring& source)
{
    std::wstring folder = workFolder;
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    return folder + DocumentFileName(source) + L'/';
}

// Gives true only when the path is a real folder, not a link to one.
bool MakePrivateFolder(const std::wstring& folder)
{
    std::string path = WideToFsPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    mkdir(path.c_str(), 0700);   // an existing folder is fine; it is checked next
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPictureFileName(const std::string& name)
{
    // The part after the last dot is compared without case: "A.JPG" matches, "x.jpg.gz" does not,
    // and a name ending in a dot matches nothing.
    static const char* const kExtensions[] = {"jpg", "bmp", "png", "gif", "emf", "jpeg", "wmf"};
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const char* ext = name.c_str() + dot + 1;
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [ext](const char* known) { return strcasecmp(ext, known) == 0; });
}

std::vector<std::wstring> FindPictureFiles(const std::wstring& folder)
{
    std::vector<std::wstring> pictures;
    std::string path = WideToFsPath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A link at folder itself is followed: the caller chose it.
    for (const std::string& rel : RegularFilesBelow(OpenFolder(path))) {
        // Only the leaf is tested; the folders on the way may be named anything.
        const std::string::size_type slash = rel.rfind('/');
        if (IsPictureFileName(slash == std::string::npos ? rel : rel.substr(slash + 1)))
            pictures.push_back(FsPathToWide(path + '/' + rel));
    }
    return pictures;
}

std::vector<std::string> RegularFilesBelow(int dirFd)
{
    std::vector<std::string> files;
    if (dirFd >= 0) AddRegularFiles(dirFd, std::string(), files);
    return files;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::size_t maxBytes)
{
    // Without waiting on a fifo: only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A fifo opened with O_NONBLOCK is then refused by ReadWholeFd, because it is not a regular
    // file.
    const bool ok = ReadWholeFd(fd, bytes, maxBytes);
    close(fd);
    return ok;
}

// On failure bytes is left unchanged. A file larger than maxBytes fails, whether it was too large
// at fstat or grew past the limit while being read.
bool ReadWholeFd(int fd, std::string& bytes, std::size_t maxBytes)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes)
        return false;
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    bool ok = true;
    for (;;) {
        if (have == data.size()) {
            // The file may have grown since fstat; read on until its end, within the limit.
            if (data.size() >= maxBytes) {
                // At the limit, a one-byte read decides: end of file means the file fits exactly,
                // and any byte means it outgrew maxBytes.
                char probe;
                ssize_t n = read(fd, &probe, 1);
                ok = n == 0;
                break;
            }
            // Grows in 64 KiB steps, never past maxBytes.
            data.resize(std::min(maxBytes, data.size() + 65536));
        }
        ssize_t n = read(fd, &data[have], data.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (!ok) return false;
    // Trims the unread tail of a file that shrank since fstat.
    data.resize(have);
    bytes.swap(data);
    return true;
}

// Follows links; the caller owns the handle.
int OpenFolder(const std::string& path)
{
    if (path.empty()) return -1;
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenFolderNoFollow(const std::string& path)
{
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (bare.empty()) return -1;
    return open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

// The '/'-separated parts of rel; false when one is empty, "." or "..".
bool SplitBelow(const std::string& rel, std::vector<std::string>& parts)
{
    // Appends to parts. "a/b" gives "a" and "b"; "/a", "a/", "a//b" and "../x" fail.
    std::string::size_type begin = 0;
    for (;;) {
        const std::string::size_type slash = rel.find('/', begin);
        std::string part = rel.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (part.empty() || part == "." || part == "..") return false;
        parts.push_back(std::move(part));
        if (slash == std::string::npos) return true;
        begin = slash + 1;
    }
}

// Opens or makes each folder of parts[0, count) below dirFd; a new handle, or -1.
int WalkFolders(int dirFd, const std::vector<std::string>& parts, std::size_t count, bool make)
{
    // Works on a duplicate, so dirFd stays the caller's; each step closes the handle of the step
    // before.
    int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; fd >= 0 && i < count; ++i) {
        // The mkdirat result is not checked: the openat that follows fails for anything but a real
        // folder.
        if (make) mkdirat(fd, parts[i].c_str(), 0700);   // an existing folder is checked next
        const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

int OpenBelow(int dirFd, const std::string& rel, int flags)
{
    std::vector<std::string> parts;
    if (dirFd < 0 || !SplitBelow(rel, parts)) return -1;
    // The folders before the last part are opened, never made.
    const int parent = WalkFolders(dirFd, parts, parts.size() - 1, false);
    if (parent < 0) return -1;
    // Mode 0600 applies only when flags hold O_CREAT.
    const int fd = openat(parent, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(parent);
    return fd;
}

int OpenFileBelow(int dirFd, const std::string& rel)
{
    // O_NONBLOCK keeps a fifo's open from waiting, and the fstat check then refuses it.
    const int fd = OpenBelow(dirFd, rel, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

int MakeFoldersBelow(int dirFd, const std::string& rel)
{
    std::vector<std::string> parts;
    if (dirFd < 0 || !SplitBelow(rel, parts)) return -1;
    // Makes each missing folder with mode 0700 and returns a handle on the deepest one.
    return WalkFolders(dirFd, parts, parts.size(), true);
}

// Example: handle 7 gives "/proc/self/fd/7/". The result is empty when the proc file system is
// absent or the path leads elsewhere.
std::string HandlePath(int dirFd)
{
    if (dirFd < 0) return std::string();
    std::string path = "/proc/self/fd/" + std::to_string(dirFd);
    struct stat viaProc, direct;
    // Only where the path leads to the very folder of the handle.
    if (stat(path.c_str(), &viaProc) != 0 || fstat(dirFd, &direct) != 0 ||
        viaProc.st_dev != direct.st_dev || viaProc.st_ino != direct.st_ino)
        return std::string();
    return path + '/';
}

// Deletes everything below dirFd, depth first, and closes dirFd. An entry that cannot be removed
// is passed over.
void DeleteContentsAt(int dirFd)
{
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    for (const FolderEntry& entry : SortedEntries(dir)) {
        const std::string& name = entry.name;
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) DeleteContentsAt(child);
            // A folder is removed only after its contents.
            unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        } else {
            // A link is removed as a link; its target is never touched.
            unlinkat(dirFd, name.c_str(), 0);
        }
    }
    closedir(dir);
}

void RemoveTreeNoFollow(const std::string& path)
{
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (bare.empty()) return;
    const int fd = OpenFolderNoFollow(bare);
    if (fd >= 0) {
        DeleteContentsAt(fd);
        rmdir(bare.c_str());   // a link put in its place meanwhile is no folder: rmdir refuses it
    } else {
        unlink(bare.c_str());  // a file or a link, removed itself
    }
}

// Loops over short writes and retries writes that EINTR interrupts.
bool WriteAllBytes(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;   // an error, or nothing taken: no progress is possible
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies from the current offset of in to its end.
bool CopyAllBytes(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAllBytes(out, buffer, static_cast<std::size_t>(n))) return false;
    }
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size)
{
    // Truncates an existing file; a link at the path makes the open fail, and 0600 applies to a
    // new file only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAllBytes(fd, data, size);
    // A failing close counts as a failure too, since a write error can first show up there.
    if (close(fd) != 0) ok = false;
    return ok;
}

bool PathExists(const std::wstring& path)
{
    // Follows links, so a dangling link reads as missing.
    return !path.empty() && access(WideToFsPath(path).c_str(), F_OK) == 0;
}

bool IsWritableFolder(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Making entries in a folder takes both write and search permission.
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool ExistsNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFileNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
