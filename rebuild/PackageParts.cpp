#include "rebuild/PackageParts.h"

#include "core/WorkFiles.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds the regular files below the folder open as dirFd (which it closes), as rel + name.
// Entries are examined without following links and sub-folders opened through the handle, so
// a link, or a folder swapped for one meanwhile, leads nowhere.
void ListBelow(int dirFd, const std::string& rel, std::vector<std::string>& names)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            names.push_back(rel + name);
        } else if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) ListBelow(child, rel + name + "/", names);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& root,
                                                            const std::string& sub)
{
    std::vector<std::pair<std::string, std::string>> files;
    const int rootFd = OpenFolder(root);
    if (rootFd < 0) return files;
    std::string rel = sub;
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    const int base = rel.empty() ? rootFd : OpenBelow(rootFd, rel, O_RDONLY | O_DIRECTORY);
    if (base != rootFd) ::close(rootFd);
    if (base < 0) return files;
    std::vector<std::string> names;
    ListBelow(base, rel.empty() ? std::string() : rel + "/", names);
    std::sort(names.begin(), names.end());
    const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
    for (std::string& name : names) files.emplace_back(name, prefix + name);
    return files;
}

bool IsUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

std::vector<std::string> PictureReferences(const std::string& xml)
{
    std::vector<std::string> names;
    const std::string attribute = "xlink:href=\"";
    for (size_t p = xml.find(attribute); p != std::string::npos; p = xml.find(attribute, p + 1)) {
        size_t begin = p + attribute.size();
        size_t end = xml.find('"', begin);
        if (end == std::string::npos) break;
        std::string target = xml.substr(begin, end - begin);
        if (target.compare(0, 2, "./") == 0) target.erase(0, 2);
        if (target.compare(0, 9, "Pictures/") != 0 || target.size() == 9) continue;
        if (target.find_first_of("&<") != std::string::npos) continue;
        if (target.find("..") != std::string::npos || target.back() == '/') continue;
        if (std::find(names.begin(), names.end(), target) == names.end()) names.push_back(target);
    }
    return names;
}

void RemoveTree(const std::string& path)
{
    RemoveTreeNoFollow(path);
}
