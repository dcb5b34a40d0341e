// How much more memory this process can get from the machine: the least of what the system
// has available (MemAvailable), what the process's control group still allows (its limit less
// what it uses, at every level of the group's path), and what the address-space limit
// (RLIMIT_AS) leaves beside the process's current size. A figure the system does not offer
// sets no bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct MemoryFigures {
    std::optional<std::uint64_t> systemAvailable;            // MemAvailable
    std::optional<std::uint64_t> groupLimit, groupUsage;     // the control group with least room
    std::optional<std::uint64_t> addressLimit, addressUsed;  // RLIMIT_AS and the process's size
};

// The bytes the figures leave for the process; UINT64_MAX when no figure bounds it.
std::uint64_t AvailableBytes(const MemoryFigures& figures);

// The figures of this process, read from the proc and control-group file systems mounted at
// the given folders, and from getrlimit.
MemoryFigures ReadMemoryFigures(const std::string& procRoot = "/proc",
                                const std::string& cgroupRoot = "/sys/fs/cgroup");

// AvailableBytes(ReadMemoryFigures()).
std::uint64_t AvailableMemoryNow();

// "NAME:   123 kB" lines as in /proc/meminfo and /proc/self/status: the value of `name`, in
// bytes; none when the line is missing.
std::optional<std::uint64_t> KilobyteFieldOf(std::string_view text, std::string_view name);
// A control-group memory file holding one number of bytes; "max", and the huge figure that
// the first version of control groups writes for no limit, give none.
std::optional<std::uint64_t> GroupBytesOf(std::string_view text);
// "name value" lines as in memory.stat: the value of `name`.
std::optional<std::uint64_t> StatFieldOf(std::string_view text, std::string_view name);
