#include "package/EntryPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Non-empty components of text split at both separators.
std::vector<WideString> SplitComponents(const std::wstring& text)
{
    std::vector<WideString> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Opens a folder below parentFd without following a link; -1 when it is no real folder.
int OpenFolderBelow(int parentFd, const std::string& name)
{
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

class FolderHandle {
public:
    explicit FolderHandle(int fd) : m_fd(fd) {}
    ~FolderHandle() { Reset(-1); }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace

std::string NarrowEntryText(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) bytes += static_cast<char>(static_cast<unsigned char>(c & 0xFF));
    return bytes;
}

bool SplitEntryName(const WideString& name, std::vector<WideString>& pathParts, EntryPath& out)
{
    pathParts.clear();
    out.folderLevels.clear();
    out.fileComponents.clear();

    for (const WideString& part : SplitComponents(name)) {
        if (part == L"..") return false;
    }

    const int lastSlash = name.ReverseFind(L"/");
    if (lastSlash > 0) {
        pathParts = SplitComponents(name);
        for (std::size_t i = 0; i + 1 < pathParts.size(); ++i)
            out.folderLevels.push_back(NarrowEntryText(pathParts[i]));
        for (const WideString& part : SplitComponents(name.Mid(lastSlash + 1, name.GetLength())))
            out.fileComponents.push_back(NarrowEntryText(part));
    } else {
        for (const WideString& part : SplitComponents(name))
            out.fileComponents.push_back(NarrowEntryText(part));
    }
    return true;
}

int CreateEntryFile(int destFolderFd, const EntryPath& path, std::size_t* firstNewLevel)
{
    if (firstNewLevel) *firstNewLevel = path.folderLevels.size();
    FolderHandle folder(::dup(destFolderFd));
    if (folder.Get() < 0) return -1;

    // Each level is created (an existing one is fine) and then entered without following a
    // link, so a planted symbolic link cannot carry the walk outside the destination folder.
    for (std::size_t i = 0; i < path.folderLevels.size(); ++i) {
        const std::string& level = path.folderLevels[i];
        int makeError = 0;
        if (::mkdirat(folder.Get(), level.c_str(), 0777) == 0) {
            if (firstNewLevel && *firstNewLevel == path.folderLevels.size()) *firstNewLevel = i;
        } else if (errno != EEXIST) {
            makeError = errno;
        }
        const int below = OpenFolderBelow(folder.Get(), level);
        if (below < 0) {
            if (makeError != 0) errno = makeError;
            return -1;
        }
        folder.Reset(below);
    }

    if (path.fileComponents.empty()) {
        errno = EEXIST;
        return -1;   // the place is a folder, which already exists
    }
    for (std::size_t i = 0; i + 1 < path.fileComponents.size(); ++i) {
        const int below = OpenFolderBelow(folder.Get(), path.fileComponents[i]);
        if (below < 0) return -1;
        folder.Reset(below);
    }

    // O_EXCL: whatever is already there (a file, a folder, a link) wins and blocks the entry.
    return ::openat(folder.Get(), path.fileComponents.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool IsStorageError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG;
}

void RemoveEntryFile(int destFolderFd, const EntryPath& path, std::size_t firstNewLevel)
{
    if (path.fileComponents.empty()) return;
    // Descriptors of the destination and of every level below it, deepest last.
    std::vector<int> levels{::dup(destFolderFd)};
    if (levels.back() < 0) return;
    bool reached = true;
    for (const std::string& level : path.folderLevels) {
        const int below = OpenFolderBelow(levels.back(), level);
        if (below < 0) {
            reached = false;
            break;
        }
        levels.push_back(below);
    }
    if (reached) {
        int folder = ::dup(levels.back());
        for (std::size_t i = 0; folder >= 0 && i + 1 < path.fileComponents.size(); ++i) {
            const int below = OpenFolderBelow(folder, path.fileComponents[i]);
            ::close(folder);
            folder = below;
        }
        if (folder >= 0) {
            ::unlinkat(folder, path.fileComponents.back().c_str(), 0);
            ::close(folder);
        }
        // The levels this entry created, deepest first; one that holds something else stays.
        for (std::size_t i = path.folderLevels.size(); i > firstNewLevel; --i)
            ::unlinkat(levels[i - 1], path.folderLevels[i - 1].c_str(), AT_REMOVEDIR);
    }
    for (int fd : levels) ::close(fd);
}
