#include "wizard/support/FileSearch.h"

#include "core/FolderListing.h"
#include "core/FsPath.h"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FolderId& o) const
    {
        return dev != o.dev ? dev < o.dev : ino < o.ino;
    }
};

// The file systems the kernel makes up on the fly (processes, devices, kernel settings): they
// hold no documents, some of their entries change or vanish while they are listed, and their
// links lead all over the machine.
class PseudoFileSystems {
public:
    // Notes the devices of every such file system mounted now, by the type the mount table
    // gives: the type /dev has (devtmpfs) is plain tmpfs to statfs.
    PseudoFileSystems()
    {
        static const std::set<std::string> kTypes = {
            "proc",     "sysfs",  "devtmpfs", "devpts",      "cgroup",   "cgroup2",
            "debugfs",  "tracefs", "securityfs", "bpf",      "pstore",   "selinuxfs",
            "configfs", "fusectl", "mqueue",   "binfmt_misc", "nsfs",    "efivarfs",
            "hugetlbfs", "autofs", "rpc_pipefs"};
        std::ifstream table("/proc/self/mountinfo");
        std::string line;
        while (std::getline(table, line)) {
            // id parent major:minor root mount-point options [optional fields] - type source ...
            std::istringstream fields(line);
            std::string id, parent, device, field;
            fields >> id >> parent >> device;
            while (fields >> field && field != "-") {
            }
            std::string type;
            if (!(fields >> type) || kTypes.count(type) == 0) continue;
            unsigned major = 0, minor = 0;
            if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2)
                m_devices.insert(makedev(major, minor));
        }
    }

    bool Contains(int folderFd, dev_t device) const
    {
        if (m_devices.count(device)) return true;
        struct statfs fs;
        if (fstatfs(folderFd, &fs) != 0) return false;
        switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC:
        case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC: case SECURITYFS_MAGIC: case BPF_FS_MAGIC: case PSTOREFS_MAGIC:
        case SELINUX_MAGIC: case NSFS_MAGIC: case EFIVARFS_MAGIC: case BINFMTFS_MAGIC:
            return true;
        default:
            return false;
        }
    }

private:
    std::set<dev_t> m_devices;
};

std::string RealPath(const std::string& path);

class TreeWalker {
public:
    TreeWalker(const std::string& root, const std::string& ext, std::vector<std::wstring>& found,
               int& foundCount, const std::atomic<int>& running)
        : m_ext(ext), m_found(found), m_foundCount(foundCount), m_running(running)
    {
        m_realRoot = RealPath(root);
        if (m_realRoot == "/") m_realRoot.clear();   // so every real path starts with it + '/'
    }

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
        std::vector<FolderEntry> entries;
        if (!ReadFolder(folder, entries)) return;

        const std::string prefix =
            (!folder.empty() && folder.back() == '/') ? folder : folder + '/';
        for (const FolderEntry& e : entries) {
            if (m_running.load(std::memory_order_relaxed) == 0) return;
            std::string path = prefix + e.name;
            switch (Classify(path, e.type)) {
            case Kind::kFolder:
                Walk(path);
                break;
            case Kind::kLinkedFolder:
                if (InsideTree(path)) Walk(path);
                break;
            case Kind::kFile:
                if (ExtensionMatches(e.name, m_ext)) {
                    m_found.push_back(FsPathToWide(path));
                    ++m_foundCount;
                }
                break;
            case Kind::kOther:
                break;
            }
        }
    }

    // kFile: a regular file, a link to one, or a broken link (the page reports it as missing);
    // kOther: devices, pipes and sockets, which no document is and which may block a reader.
    enum class Kind { kFolder, kLinkedFolder, kFile, kOther };

    static Kind Classify(const std::string& path, unsigned char type)
    {
        if (type == DT_DIR) return Kind::kFolder;
        if (type == DT_REG) return Kind::kFile;
        if (type != DT_LNK && type != DT_UNKNOWN) return Kind::kOther;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return Kind::kOther;
        if (!S_ISLNK(st.st_mode))
            return S_ISDIR(st.st_mode) ? Kind::kFolder : S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
        if (stat(path.c_str(), &st) != 0) return Kind::kFile;
        return S_ISDIR(st.st_mode) ? Kind::kLinkedFolder : S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
    }

    // A linked folder is searched only when it lies inside the searched folder's tree.
    bool InsideTree(const std::string& path) const
    {
        const std::string real = RealPath(path);
        if (real.empty()) return false;
        return real.compare(0, m_realRoot.size(), m_realRoot) == 0 &&
               (real.size() == m_realRoot.size() || real[m_realRoot.size()] == '/');
    }

    // Lists one folder in name order, or returns false when it cannot be read or was already
    // walked.
    // The listing is read whole and the folder closed before any sub-folder is opened, so a
    // deep tree holds no more than one folder open at a time.
    bool ReadFolder(const std::string& folder, std::vector<FolderEntry>& entries)
    {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return false;
        struct stat st;
        if (fstat(dirfd(dir), &st) != 0 || m_pseudo.Contains(dirfd(dir), st.st_dev) ||
            !m_visited.insert({st.st_dev, st.st_ino}).second) {
            closedir(dir);
            return false;
        }
        entries = SortedEntries(dir);
        closedir(dir);
        return true;
    }

    std::string m_ext;
    std::vector<std::wstring>& m_found;
    int& m_foundCount;
    const std::atomic<int>& m_running;
    std::set<FolderId> m_visited;
    std::string m_realRoot;   // the searched folder, links resolved; empty for "/"
    PseudoFileSystems m_pseudo;
};

// "/a/./b//c/../d" -> "/a/b/d" without asking the file system.
std::string NormalizeLexically(const std::string& absolute)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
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
    return out.empty() ? "/" : out;
}

std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

} // namespace

bool ExtensionMatches(const std::string& fileName, const std::string& ext)
{
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return false;
    return EqualsNoCase(fileName.substr(dot + 1), ext);
}

int SearchFolderForFiles(const std::wstring& folder, const std::wstring& ext,
                         std::vector<std::wstring>& found, int& foundCount,
                         const std::atomic<int>& running)
{
    const std::string root = WideToFsPath(folder);
    TreeWalker walker(root, WideToFsPath(ext), found, foundCount, running);
    walker.Walk(root);
    return foundCount;
}

std::string CanonicalPathKey(const std::wstring& path)
{
    std::string bytes = WideToFsPath(path);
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
    std::string folder = slash == 0 ? "/" : normal.substr(0, slash);
    std::string leaf = normal.substr(slash + 1);
    std::string realFolder = RealPath(folder);
    if (realFolder.empty()) return normal;
    return (realFolder == "/" ? "" : realFolder) + '/' + leaf;
}

bool IsMadeUpFileSystem(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    struct stat st;
    const bool madeUp = fstat(dirfd(dir), &st) == 0 && PseudoFileSystems().Contains(dirfd(dir), st.st_dev);
    closedir(dir);
    return madeUp;
}

std::wstring DisplayPathText(const std::wstring& path)
{
    std::wstring shown = path;
    for (wchar_t& c : shown)
        if (c >= 0xDC80 && c <= 0xDCFF) c = 0xFFFD;   // a byte that is not UTF-8
    return shown;
}
