/*
 * Lists the regular files under a folder as pairs of package-relative name and full path, and
 * checks the names a package part may have. PictureReferences scans XML text for double-quoted
 * xlink:href values that point into Pictures/ and keeps those that pass PictureLinkTarget and
 * IsAcceptablePartName, each once and in order of first appearance.
 */
#include "rebuild/PackageParts.h"

#include "core/WorkFiles.h"

#include <unordered_set>

#include <cstdint>
#include <cstring>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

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
    std::vector<std::string> names = RegularFilesBelow(base);
    std::sort(names.begin(), names.end());   // by whole name ("a-b" before "a/b")
    const std::string below = rel.empty() ? std::string() : rel + "/";
    // With root "/tmp/x" and sub "Pictures/", a file "a.png" gives ("Pictures/a.png",
    // "/tmp/x/Pictures/a.png").
    const std::string prefix = (root.empty() || root.back() == '/' ? root : root + "/") + below;
    for (const std::string& name : names) files.emplace_back(below + name, prefix + name);
    return files;
}

namespace {

// The code point of the UTF-8 sequence at s[i] and its length, or length 0 when the bytes are
// no valid, shortest-form sequence.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; a continuation byte (10xxxxxx) or a byte from
    // 0xF8 up gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // These minimums refuse overlong forms: 0xC3 0xA9 gives 0xE9, which is at least 0x80 and kept,
    // while 0xC0 0x80 gives 0, which is refused.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

constexpr size_t kMaxPartName = 1024;
constexpr size_t kMaxSegment = 255;

}  // namespace

bool IsAcceptablePartName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxPartName) return false;
    size_t segmentStart = 0;
    // The loop runs to i == size so the last segment is checked too; an empty segment refuses a
    // leading, trailing or doubled slash.
    for (size_t i = 0; i <= name.size();) {
        if (i == name.size() || name[i] == '/') {
            std::string_view segment = name.substr(segmentStart, i - segmentStart);
            if (segment.empty() || segment == "." || segment == ".." || segment.size() > kMaxSegment)
                return false;
            segmentStart = ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = DecodeUtf8(name, i, cp);
        if (n == 0) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) return false;
        // These ASCII characters are refused anywhere in a name.
        if (n == 1 && std::strchr("\\:*?\"<>|%#", static_cast<char>(cp))) return false;
        i += n;
    }
    return true;
}

std::string_view PictureLinkTarget(std::string_view value)
{
    if (value.substr(0, 2) == "./") value.remove_prefix(2);
    // "./Pictures/a.png" gives "Pictures/a.png"; a bare "Pictures/" or any other folder gives
    // empty.
    if (value.substr(0, 9) != "Pictures/" || value.size() == 9) return {};
    return value;
}

std::vector<std::string> PictureReferences(std::string_view xml)
{
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;   // each name once, in linear time
    const std::string_view attribute = "xlink:href=\"";
    for (size_t p = xml.find(attribute); p != std::string_view::npos; p = xml.find(attribute, p + 1)) {
        size_t begin = p + attribute.size();
        size_t end = xml.find('"', begin);
        if (end == std::string_view::npos) break;
        std::string target(PictureLinkTarget(xml.substr(begin, end - begin)));
        if (target.empty() || !IsAcceptablePartName(target)) continue;
        // Values holding entity references or '<' are skipped, since the raw attribute text is
        // taken without decoding.
        if (target.find_first_of("&<") != std::string::npos) continue;
        if (seen.insert(target).second) names.push_back(target);
    }
    return names;
}

void RemoveTree(const std::string& path)
{
    RemoveTreeNoFollow(path);
}
