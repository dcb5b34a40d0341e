#include "rebuild/PackageParts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& root,
                                                            const std::string& sub)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    fs::path base = fs::path(root) / sub;
    if (!fs::is_directory(fs::symlink_status(base, ec))) return files;
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (ec || rel.empty()) continue;
        files.emplace_back(rel, it->path().string());
    }
    std::sort(files.begin(), files.end());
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
    std::unordered_set<std::string> seen;   // each name once, in linear time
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
        if (seen.insert(target).second) names.push_back(target);
    }
    return names;
}

void RemoveTree(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}
