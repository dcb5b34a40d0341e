/*
 * Searches a folder tree for files whose extension matches in any ASCII case, and builds a key for
 * comparing paths. SearchFolderForFiles hands a TreeWalker the byte forms of the folder and the
 * extension. The walker reads each folder whole and sorts it by name, appends each match to found
 * and raises foundCount, and descends into sub-folders, stopping once the running flag reads 0.
 * Folders are remembered by device and inode, so a folder reached twice is walked once.
 * CanonicalPathKey resolves a path with realpath or, for a missing file, normalizes it and
 * resolves only its folder.
 */
#include "wizard/FileSearch.h"

#include "core/FsPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold, so "odt" matches "ODT" or "oDt", while any other byte must be equal.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Orders folders by device, then by inode, so the visited set tells folders on different file
// systems apart.
struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FolderId& o) const
    {
        return dev != o.dev ? dev < o.dev : ino < o.ino;
    }
};

struct Entry {
    std::string name;
    // The d_type from the listing; DT_LNK and DT_UNKNOWN make IsFolder ask stat instead.
    unsigned char type;
};

class TreeWalker {
public:
    TreeWalker(const std::string& ext, std::vector<std::wstring>& found, int& foundCount,
               const std::atomic<int>& running)
        : m_ext(ext), m_found(found), m_foundCount(foundCount), m_running(running)
    {
    }

    // WalkFolder descends through Walk, so each level has its own catch, and a failure deep in the
    // tree lets the parent's loop go on with its next entry.
    void Walk(const std::string& folder)
    {
        // Any failure inside one folder (a read error, memory) ends that folder only; what
        // was found so far stays found.
        try {
            WalkFolder(folder);
        } catch (...) {
        }
    }

private:
    void WalkFolder(const std::string& folder)
    {
        std::vector<Entry> entries;
        if (!ReadFolder(folder, entries)) return;
        // Sorting by byte value makes the order of results independent of readdir's order; "B.odt"
        // comes before "a.odt" because uppercase bytes sort first.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });

        // A folder already ending in '/', such as the root, keeps its single slash, so children
        // read "/x" and not "//x".
        const std::string prefix =
            (!folder.empty() && folder.back() == '/') ? folder : folder + '/';
        for (const Entry& e : entries) {
            // The flag is checked before each entry, so after a stop each enclosing folder's loop
            // also ends at its next check.
            if (m_running.load(std::memory_order_relaxed) == 0) return;
            if (e.name == "." || e.name == "..") continue;
            std::string path = prefix + e.name;
            if (IsFolder(path, e.type)) {
                Walk(path);
            } else if (ExtensionMatches(e.name, m_ext)) {
                m_found.push_back(FsPathToWide(path));
                ++m_foundCount;
            }
        }
    }

    // Lists one folder, or returns false when it cannot be read or was already walked.
    // The listing is read whole and the folder closed before any sub-folder is opened, so a
    // deep tree holds no more than one folder open at a time.
    bool ReadFolder(const std::string& folder, std::vector<Entry>& entries)
    {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return false;
        struct stat st;
        // fstat on the open handle identifies the folder that was actually opened; a failed insert
        // means this device and inode was walked already, for instance through a link back up the
        // tree.
        if (fstat(dirfd(dir), &st) != 0 || !m_visited.insert({st.st_dev, st.st_ino}).second) {
            closedir(dir);
            return false;
        }
        while (struct dirent* d = readdir(dir)) entries.push_back({d->d_name, d->d_type});
        closedir(dir);
        return true;
    }

    static bool IsFolder(const std::string& path, unsigned char type)
    {
        if (type == DT_DIR) return true;
        // Other types, such as regular files, are decided from the listing without a stat call.
        if (type != DT_LNK && type != DT_UNKNOWN) return false;
        struct stat st;   // follows the link: a link to a folder is searched like one
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    std::string m_ext;
    std::vector<std::wstring>& m_found;
    int& m_foundCount;
    const std::atomic<int>& m_running;
    std::set<FolderId> m_visited;
};

// "/a/./b//c/../d" -> "/a/b/d" without asking the file system.
std::string NormalizeLexically(const std::string& absolute)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    // Using <= reads the part after the last slash too; a ".." at the root is dropped, so "/.."
    // gives "/".
    while (i <= absolute.size()) {
        std::size_t j = absolute.find('/', i);
        if (j == std::string::npos) j = absolute.size();
        std::string part = absolute.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += '/' + p;
    // An empty result means every part cancelled out, as in "/a/..", which is the root.
    return out.empty() ? "/" : out;
}

std::string RealPath(const std::string& path)
{
    // With a null buffer realpath allocates the result, hence free; a missing part or a denied
    // folder gives an empty string.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

} // namespace

bool ExtensionMatches(const std::string& fileName, const std::string& ext)
{
    // Only the text after the last dot counts: "a.odt.bak" gives "bak", a name without a dot never
    // matches, and ".odt" alone matches.
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return false;
    return EqualsNoCase(fileName.substr(dot + 1), ext);
}

int SearchFolderForFiles(const std::wstring& folder, const std::wstring& ext,
                         std::vector<std::wstring>& found, int& foundCount,
                         const std::atomic<int>& running)
{
    TreeWalker walker(WideToFsPath(ext), found, foundCount, running);
    walker.Walk(WideToFsPath(folder));
    // The walker only adds to foundCount, so the result includes whatever the counter held before
    // the call.
    return foundCount;
}

std::string CanonicalPathKey(const std::wstring& path)
{
    std::string bytes = WideToFsPath(path);
    // An empty path gives an empty key.
    if (bytes.empty()) return bytes;
    std::string resolved = RealPath(bytes);
    if (!resolved.empty()) return resolved;

    // The file is missing: resolve what exists of its folder, keep the last name as given.
    if (bytes.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) bytes = std::string(cwd) + '/' + bytes;
    }
    std::string normal = NormalizeLexically(bytes);
    std::size_t slash = normal.rfind('/');
    // For "/x/missing.odt" the folder is "/x" and the leaf "missing.odt"; if "/x" resolves to
    // "/y", the key is "/y/missing.odt". For "/f" the slash is at 0, so the folder is "/" and the
    // key stays "/f".
    std::string folder = slash == 0 ? "/" : normal.substr(0, slash);
    std::string leaf = normal.substr(slash + 1);
    std::string realFolder = RealPath(folder);
    // When the folder cannot be resolved either, the normalized path itself is the key.
    if (realFolder.empty()) return normal;
    return (realFolder == "/" ? "" : realFolder) + '/' + leaf;
}
