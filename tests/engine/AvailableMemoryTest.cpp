// What the machine can give the process: the least of the system's available memory, the room
// left in every control group above the process, and the room under the address-space limit;
// read from proc and control-group trees laid out as the system lays them out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "EngineTestSupport.h"
#include "core/AvailableMemory.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

const std::string kMeminfo = "MemTotal:       16309060 kB\nMemFree:          309060 kB\n"
                             "MemAvailable:    4194304 kB\nBuffers:           11180 kB\n";

}  // namespace

TEST(AvailableMemory, FieldsAreReadAsTheSystemWritesThem)
{
    EXPECT_EQ(KilobyteFieldOf(kMeminfo, "MemAvailable"), std::uint64_t(4194304) * 1024);
    EXPECT_EQ(KilobyteFieldOf(kMeminfo, "MemTotal"), std::uint64_t(16309060) * 1024);
    EXPECT_EQ(KilobyteFieldOf(kMeminfo, "Mem"), std::nullopt);         // a name's prefix is no name
    EXPECT_EQ(KilobyteFieldOf("MemFree: 1 kB\n", "MemAvailable"), std::nullopt);
    EXPECT_EQ(KilobyteFieldOf("VmPeak:\t  2048 kB\nVmSize:\t  1024 kB\n", "VmSize"), 1024u * 1024);

    EXPECT_EQ(GroupBytesOf("536870912\n"), 536870912u);
    EXPECT_EQ(GroupBytesOf("max\n"), std::nullopt);
    EXPECT_EQ(GroupBytesOf("9223372036854771712\n"), std::nullopt);  // the first version's "no limit"
    EXPECT_EQ(GroupBytesOf(""), std::nullopt);

    const std::string stat = "cache 100\nactive_file 7\ninactive_file 4096\ntotal_inactive_file 8192\n";
    EXPECT_EQ(StatFieldOf(stat, "inactive_file"), 4096u);
    EXPECT_EQ(StatFieldOf(stat, "total_inactive_file"), 8192u);
    EXPECT_EQ(StatFieldOf(stat, "file"), std::nullopt);
}

TEST(AvailableMemory, TheLeastFigureBounds)
{
    struct Case {
        MemoryFigures figures;
        std::uint64_t available;
    };
    const Case cases[] = {
        {{}, kNone},
        {{4096 * kMiB, {}, {}, {}, {}}, 4096 * kMiB},
        {{4096 * kMiB, 512 * kMiB, 200 * kMiB, {}, {}}, 312 * kMiB},
        {{100 * kMiB, 512 * kMiB, 200 * kMiB, {}, {}}, 100 * kMiB},
        {{4096 * kMiB, 512 * kMiB, 600 * kMiB, {}, {}}, 0},                   // a group over its limit
        {{4096 * kMiB, {}, {}, 1024 * kMiB, 1000 * kMiB}, 24 * kMiB},
        {{{}, {}, {}, 1024 * kMiB, {}}, 1024 * kMiB},
    };
    for (const Case& c : cases) EXPECT_EQ(AvailableBytes(c.figures), c.available) << c.available;
}

// A process in a group of the unified hierarchy, whose parent group has the lower limit; the
// page cache a group can drop counts as room.
TEST(AvailableMemory, UnifiedGroupsBoundAtEveryLevel)
{
    TempFolder folder;
    const std::filesystem::path proc = folder.Path() + "/proc", groups = folder.Path() + "/cgroup";
    WriteFile(proc / "meminfo", kMeminfo);
    WriteFile(proc / "self/cgroup", "0::/app.slice/viewer.service\n");
    WriteFile(groups / "cgroup.controllers", "cpu memory\n");
    WriteFile(groups / "app.slice/memory.max", std::to_string(1024 * kMiB) + "\n");
    WriteFile(groups / "app.slice/memory.current", std::to_string(900 * kMiB) + "\n");
    WriteFile(groups / "app.slice/memory.stat", "anon 1\ninactive_file " + std::to_string(100 * kMiB) + "\n");
    WriteFile(groups / "app.slice/viewer.service/memory.max", "max\n");
    WriteFile(groups / "app.slice/viewer.service/memory.current", std::to_string(300 * kMiB) + "\n");

    const MemoryFigures figures = ReadMemoryFigures(proc.string(), groups.string());
    EXPECT_EQ(figures.systemAvailable, 4096 * kMiB);
    EXPECT_EQ(figures.groupLimit, 1024 * kMiB);
    EXPECT_EQ(figures.groupUsage, 800 * kMiB);
    MemoryFigures withoutAddressLimit = figures;
    withoutAddressLimit.addressLimit.reset();
    EXPECT_EQ(AvailableBytes(withoutAddressLimit), 224 * kMiB);

    // The service's own limit, when it is lower, bounds instead.
    WriteFile(groups / "app.slice/viewer.service/memory.max", std::to_string(400 * kMiB) + "\n");
    const MemoryFigures tighter = ReadMemoryFigures(proc.string(), groups.string());
    EXPECT_EQ(tighter.groupLimit, 400 * kMiB);
    EXPECT_EQ(tighter.groupUsage, 300 * kMiB);
}

// The first version of control groups: the memory controller's own tree; a group path that is
// not under the mount (a namespaced container) finds the mount's own figures.
TEST(AvailableMemory, FirstVersionGroupsAndContainers)
{
    TempFolder folder;
    const std::filesystem::path proc = folder.Path() + "/proc", groups = folder.Path() + "/cgroup";
    WriteFile(proc / "meminfo", kMeminfo);
    WriteFile(proc / "self/cgroup", "5:cpuacct,cpu:/\n4:memory:/jobs/42\n0::/\n");
    WriteFile(groups / "memory/memory.limit_in_bytes", std::to_string(256 * kMiB) + "\n");
    WriteFile(groups / "memory/memory.usage_in_bytes", std::to_string(250 * kMiB) + "\n");
    WriteFile(groups / "memory/memory.stat", "inactive_file 1\ntotal_inactive_file " + std::to_string(50 * kMiB) + "\n");
    MemoryFigures figures = ReadMemoryFigures(proc.string(), groups.string());
    EXPECT_EQ(figures.groupLimit, 256 * kMiB);
    EXPECT_EQ(figures.groupUsage, 200 * kMiB);

    // No limit anywhere, and no meminfo: nothing bounds.
    WriteFile(groups / "memory/memory.limit_in_bytes", "9223372036854771712\n");
    std::filesystem::remove(proc / "meminfo");
    figures = ReadMemoryFigures(proc.string(), groups.string());
    EXPECT_FALSE(figures.groupLimit.has_value());
    EXPECT_FALSE(figures.systemAvailable.has_value());
}
