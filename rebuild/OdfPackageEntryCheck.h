// Tells whether a salvaged entry came out whole, by the CRC-32 the damaged package records for
// it. The salvage writes whatever it can decode, so an entry cut off by damage is written short;
// a picture cut short can keep an office suite from opening the whole document, so the
// rebuilt package takes over only entries whose checksum is confirmed.
//
// The checksums are looked up in every local header, data descriptor and central-directory
// header that names the entry, wherever they lie in the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class OdfPackageEntryCheck {
public:
    enum class Verdict { Intact, Damaged, Unknown };

    // Reads the checksums of the package at path (file-system bytes). False when it cannot be
    // read or is larger than the limit below; every entry is then Unknown.
    bool Load(const std::string& path);
    // The same from bytes in memory.
    void LoadBytes(const std::string& bytes);

    // Intact when the file's CRC-32 matches one recorded for the entry name, Damaged when some
    // are recorded and none matches, Unknown when none is recorded.
    Verdict Check(const std::string& entryName, const std::string& salvagedFile) const;

    static constexpr std::uint64_t kMaxPackageSize = 1ull << 30;

private:
    std::map<std::string, std::vector<std::uint32_t>> m_crcs;
};
