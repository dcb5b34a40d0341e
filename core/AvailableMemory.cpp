/*
 * Works out how much more memory the process can get, from text files of the proc and
 * control-group file systems and from the address-space limit. ReadMemoryFigures fills one
 * MemoryFigures with MemAvailable, the tightest control group along the process's group path, and
 * RLIMIT_AS with the current virtual size. AvailableBytes then takes the least room among the
 * figures that are present. Each parser takes a file's text and a field name and gives bytes or
 * nothing, so a missing file or line leaves its figure empty and therefore unbounded.
 */
#include "core/AvailableMemory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>

namespace {

// Means no bound at all, and also a number too large to hold; both read as unlimited room.
constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

// Gives none when the file cannot be opened; a read that fails midway returns what came before it.
std::optional<std::string> ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[4096];
    // The last short piece fails the read but still sets gcount, so its bytes are kept before the
    // loop ends.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        // Stops once the text passes 1 MiB, so a huge or endless file cannot hold the process up;
        // the text is then cut short.
        if (text.size() > (std::size_t(1) << 20)) break;  // these files are a few KiB
    }
    return text;
}

// Skips spaces and tabs, then reads decimal digits. Gives none when no digit follows, and gives
// kNoBound instead of a wrapped value on overflow.
std::optional<std::uint64_t> NumberAt(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const std::uint64_t digit = std::uint64_t(text[at] - '0');
        // value * 10 + digit fits only while value <= (max - digit) / 10, so this test comes
        // before the multiply.
        if (value > (kNoBound - digit) / 10) return kNoBound;
        value = value * 10 + digit;
    }
    return value;
}

// The start of the line that begins with `name` followed by one of `after`, or npos.
std::size_t LineStarting(std::string_view text, std::string_view name, std::string_view after)
{
    for (std::size_t line = 0; line < text.size();) {
        // The byte after the name must exist and be one of `after`. With ":", the name "Mem" does
        // not match "MemFree:", because 'F' is no ':'.
        if (text.compare(line, name.size(), name) == 0 && line + name.size() < text.size() &&
            after.find(text[line + name.size()]) != std::string_view::npos)
            return line;
        const std::size_t next = text.find('\n', line);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
    return std::string_view::npos;
}

// A subtraction that stops at zero: Less(5, 8) is 0, so usage above a limit gives no room rather
// than a huge number.
std::uint64_t Less(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}

// The room of the control group with least room along `path` (from the group up to the root of
// the mount), for the files of one version of control groups.
struct GroupFiles {
    const char* limit;
    const char* usage;
    const char* reclaimable;  // field of memory.stat: page cache the group can drop
};

// Walks from the group's folder up to the mount's root and keeps in figures the level whose limit
// less usage is least. Levels with no limit file, "max" or the huge version-1 figure are skipped.
// It starts from the room already kept, so a later hierarchy replaces the figures only when it is
// tighter.
void ReadGroupLevels(const std::string& mount, std::string path, const GroupFiles& files, MemoryFigures& figures)
{
    std::uint64_t leastRoom = kNoBound;
    if (figures.groupLimit) leastRoom = Less(*figures.groupLimit, figures.groupUsage.value_or(0));
    while (true) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // The group "/" is the mount folder itself, which gives "mount" and not "mount/".
        const std::string folder = mount + (path == "/" ? std::string() : path);
        const auto limitText = ReadSmallFile(folder + "/" + files.limit);
        const auto limit = limitText ? GroupBytesOf(*limitText) : std::nullopt;
        if (limit) {
            const auto usageText = ReadSmallFile(folder + "/" + files.usage);
            // A missing usage file counts as 0 used, which leaves the whole limit as room.
            std::uint64_t usage = usageText ? NumberAt(*usageText, 0).value_or(0) : 0;
            // Inactive file cache is taken off usage: 900 MiB used with 300 MiB of it reclaimable
            // counts as 600 MiB.
            if (const auto stat = ReadSmallFile(folder + "/memory.stat"))
                usage = Less(usage, StatFieldOf(*stat, files.reclaimable).value_or(0));
            // A strict comparison: on a tie, the level met first (the lower one) stays.
            if (Less(*limit, usage) < leastRoom) {
                leastRoom = Less(*limit, usage);
                figures.groupLimit = *limit;
                figures.groupUsage = usage;
            }
        }
        if (path.empty() || path == "/") break;
        const std::size_t slash = path.rfind('/');
        // The climb goes "/a/b" to "/a" to "/"; a path with no slash goes straight to "/".
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace

// The unit after the number is not read; the value is always taken as kilobytes. A value above
// UINT64_MAX / 1024 gives kNoBound.
std::optional<std::uint64_t> KilobyteFieldOf(std::string_view text, std::string_view name)
{
    const std::size_t line = LineStarting(text, name, ":");
    if (line == std::string_view::npos) return std::nullopt;
    const auto kilobytes = NumberAt(text, line + name.size() + 1);
    if (!kilobytes) return std::nullopt;
    return *kilobytes > kNoBound / 1024 ? kNoBound : *kilobytes * 1024;
}

std::optional<std::uint64_t> GroupBytesOf(std::string_view text)
{
    const auto value = NumberAt(text, 0);
    // Version 1 writes the largest page-aligned 63-bit figure for no limit.
    if (!value || *value >= (std::uint64_t(1) << 62)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> StatFieldOf(std::string_view text, std::string_view name)
{
    // The name must be followed by a blank, so "file" does not match a "file_mapped" line.
    const std::size_t line = LineStarting(text, name, " \t");
    if (line == std::string_view::npos) return std::nullopt;
    return NumberAt(text, line + name.size());
}

// A limit without a usage counts usage as 0. Example: MemAvailable 8 GiB, a group limit of 2 GiB
// with 1.5 GiB used, and no RLIMIT_AS give 512 MiB.
std::uint64_t AvailableBytes(const MemoryFigures& figures)
{
    std::uint64_t room = kNoBound;
    if (figures.systemAvailable) room = std::min(room, *figures.systemAvailable);
    if (figures.groupLimit) room = std::min(room, Less(*figures.groupLimit, figures.groupUsage.value_or(0)));
    if (figures.addressLimit) room = std::min(room, Less(*figures.addressLimit, figures.addressUsed.value_or(0)));
    return room;
}

MemoryFigures ReadMemoryFigures(const std::string& procRoot, const std::string& cgroupRoot)
{
    MemoryFigures figures;
    if (const auto meminfo = ReadSmallFile(procRoot + "/meminfo"))
        figures.systemAvailable = KilobyteFieldOf(*meminfo, "MemAvailable");

    // "0::PATH" names the group of the unified hierarchy, "N:...memory...:PATH" that of the
    // memory controller of the first version.
    if (const auto groups = ReadSmallFile(procRoot + "/self/cgroup")) {
        std::string_view text = *groups;
        while (!text.empty()) {
            // A last line without '\n' makes find return npos, so the min turns it into the text's
            // end.
            const std::size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            // For "0::/user.slice", first is 1 and second is 2, so the controllers are empty and
            // the path is "/user.slice".
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string_view::npos || second == std::string_view::npos) continue;
            const std::string_view controllers = line.substr(first + 1, second - first - 1);
            const std::string path(line.substr(second + 1));
            if (controllers.empty()) {
                // The unified hierarchy sits at the root when cgroup.controllers is there;
                // otherwise it is under "unified", as in the hybrid layout.
                const bool unifiedAtRoot = bool(ReadSmallFile(cgroupRoot + "/cgroup.controllers"));
                ReadGroupLevels(unifiedAtRoot ? cgroupRoot : cgroupRoot + "/unified", path,
                                {"memory.max", "memory.current", "inactive_file"}, figures);
            } else {
                bool memory = false;
                // Running until at equals the size checks the name after the last comma too:
                // "cpu,memory" is split into "cpu" and "memory".
                for (std::size_t at = 0; at <= controllers.size();) {
                    const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
                    memory = memory || controllers.substr(at, comma - at) == "memory";
                    at = comma + 1;
                }
                if (memory)
                    ReadGroupLevels(cgroupRoot + "/memory", path,
                                    {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"}, figures);
            }
        }
    }

    rlimit address{};
    // Only a finite soft limit sets a bound; the process's size against it is VmSize, its virtual
    // size.
    if (::getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY) {
        figures.addressLimit = std::uint64_t(address.rlim_cur);
        if (const auto status = ReadSmallFile(procRoot + "/self/status"))
            figures.addressUsed = KilobyteFieldOf(*status, "VmSize");
    }
    return figures;
}

std::uint64_t AvailableMemoryNow()
{
    return AvailableBytes(ReadMemoryFigures());
}
