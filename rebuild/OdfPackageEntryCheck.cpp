#include "rebuild/OdfPackageEntryCheck.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::uint32_t U16(const std::string& s, size_t p)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[p])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[p + 1])) << 8;
}

std::uint32_t U32(const std::string& s, size_t p)
{
    return U16(s, p) | U16(s, p + 2) << 16;
}

// The largest distance searched for the data descriptor of an entry written as a stream.
constexpr size_t kDescriptorSearch = 256u << 20;

}  // namespace

bool OdfPackageEntryCheck::Load(const std::string& path)
{
    m_crcs.clear();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPackageSize) return false;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (size && !in.read(&bytes[0], size)) return false;
    LoadBytes(bytes);
    return true;
}

void OdfPackageEntryCheck::LoadBytes(const std::string& s)
{
    m_crcs.clear();
    const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4), descriptor("PK\x07\x08", 4);
    for (size_t p = s.find(local); p != std::string::npos; p = s.find(local, p + 1)) {
        if (p + 30 > s.size()) break;
        std::uint32_t flags = U16(s, p + 6), crc = U32(s, p + 14);
        size_t nameLength = U16(s, p + 26), extraLength = U16(s, p + 28);
        if (p + 30 + nameLength > s.size()) continue;
        std::string name = s.substr(p + 30, nameLength);
        if ((flags & 8) && crc == 0) {
            // Written as a stream: the checksum follows the data, in a descriptor whose
            // compressed size is the distance from the data's start.
            size_t data = p + 30 + nameLength + extraLength;
            size_t limit = std::min(s.size(), data + kDescriptorSearch);
            for (size_t d = s.find(descriptor, data); d != std::string::npos && d + 16 <= limit;
                 d = s.find(descriptor, d + 1)) {
                if (U32(s, d + 8) == d - data) {
                    crc = U32(s, d + 4);
                    break;
                }
            }
        }
        if (crc != 0) m_crcs[name].push_back(crc);
    }
    for (size_t p = s.find(central); p != std::string::npos; p = s.find(central, p + 1)) {
        if (p + 46 > s.size()) break;
        std::uint32_t crc = U32(s, p + 16);
        size_t nameLength = U16(s, p + 28);
        if (p + 46 + nameLength > s.size() || crc == 0) continue;
        m_crcs[s.substr(p + 46, nameLength)].push_back(crc);
    }
}

OdfPackageEntryCheck::Verdict OdfPackageEntryCheck::Check(const std::string& entryName,
                                                          const std::string& salvagedFile) const
{
    auto it = m_crcs.find(entryName);
    if (it == m_crcs.end()) return Verdict::Unknown;
    std::ifstream in(salvagedFile, std::ios::binary);
    if (!in) return Verdict::Damaged;
    uLong crc = crc32(0L, Z_NULL, 0);
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        std::streamsize n = in.gcount();
        if (n > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
    }
    bool match = std::find(it->second.begin(), it->second.end(),
                           static_cast<std::uint32_t>(crc)) != it->second.end();
    return match ? Verdict::Intact : Verdict::Damaged;
}
