#include "rebuild/OdfPackageEntryCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

std::uint32_t U16(const char* p)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}

std::uint32_t U32(const char* p) { return U16(p) | U16(p + 2) << 16; }

constexpr size_t kLocalHeader = 30, kCentralHeader = 46, kDescriptor = 16;

}  // namespace

// One front-to-back pass over the package. Each signature is looked at once, in file order;
// a record that runs past the bytes at hand is kept (at most a header and a name, 64 KiB) and
// read again with the next piece. An entry written as a stream waits for its descriptor in a
// table by the position of its data: the descriptor's compressed size says where that data
// began, so each descriptor is matched by one look-up, not by a search from each header.
class OdfPackageEntryCheck::Reader {
public:
    explicit Reader(OdfPackageEntryCheck& check) : m_check(check) {}

    // The next bytes of the package; last: nothing follows.
    void Feed(const char* data, size_t size, bool last)
    {
        m_buffer.insert(m_buffer.end(), data, data + size);
        const size_t done = Scan(last);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(done));
        m_base += done;
    }

private:
    // Handles the signatures of the buffer in order; returns how many bytes are done with.
    size_t Scan(bool last)
    {
        const char* b = m_buffer.data();
        const size_t n = m_buffer.size();
        size_t i = 0;
        while (i < n) {
            const void* at = std::memchr(b + i, 'P', n - i);
            if (!at) return n;
            i = static_cast<size_t>(static_cast<const char*>(at) - b);
            if (i + 4 > n) return last ? n : i;
            if (b[i + 1] != 'K') {
                ++i;
                continue;
            }
            size_t need;
            if (b[i + 2] == 3 && b[i + 3] == 4) need = kLocalHeader;
            else if (b[i + 2] == 1 && b[i + 3] == 2) need = kCentralHeader;
            else if (b[i + 2] == 7 && b[i + 3] == 8) need = kDescriptor;
            else {
                ++i;
                continue;
            }
            // The fixed part first, then the name whose length it gives.
            if (i + need <= n && need == kLocalHeader) need += U16(b + i + 26);
            else if (i + need <= n && need == kCentralHeader) need += U16(b + i + 28);
            if (i + need > n) {
                // Cut off by the end of what is at hand: read again with the next piece, or,
                // at the end of the package, no record at all.
                if (!last) return i;
                ++i;
                continue;
            }
            ++m_check.m_steps;
            const std::uint64_t position = m_base + i;
            if (b[i + 2] == 3) Local(b + i, position);
            else if (b[i + 2] == 1) Central(b + i);
            else Descriptor(b + i, position);
            ++i;
        }
        return n;
    }

    // The entry named at p (length bytes), when it was asked for; -1 otherwise.
    long Find(const char* p, size_t length) const
    {
        if (length >= m_check.m_lengths.size() || !m_check.m_lengths[length]) return -1;
        auto it = m_check.m_index.find(std::string(p, length));
        return it == m_check.m_index.end() ? -1 : static_cast<long>(it->second);
    }

    void Local(const char* p, std::uint64_t position)
    {
        const std::uint32_t flags = U16(p + 6), crc = U32(p + 14);
        const size_t nameLength = U16(p + 26), extraLength = U16(p + 28);
        const long entry = Find(p + kLocalHeader, nameLength);
        if (entry < 0) return;
        const auto index = static_cast<std::uint32_t>(entry);
        if ((flags & 8) && crc == 0) {
            // Written as a stream: the checksum follows the data, in a descriptor whose
            // compressed size is the distance from the data's start.
            Wait(position + kLocalHeader + nameLength + extraLength, index, position,
                 !(flags & 1) && U16(p + 8) == 8);
        } else if (crc != 0) {
            m_check.Record(index, crc);
            const std::uint32_t method = U16(p + 8), packed = U32(p + 18), size = U32(p + 22);
            std::vector<DeflatedStream>& streams = m_check.m_entries[index].streams;
            if (!(flags & 1) && method == 8 && packed != 0xFFFFFFFF && size != 0xFFFFFFFF &&
                streams.size() < kMaxPerName)
                streams.push_back(
                    {position + kLocalHeader + nameLength + extraLength, packed, size, crc});
        }
    }

    void Central(const char* p)
    {
        const std::uint32_t crc = U32(p + 16);
        if (crc == 0) return;
        const long entry = Find(p + kCentralHeader, U16(p + 28));
        if (entry >= 0) m_check.Record(static_cast<std::uint32_t>(entry), crc);
    }

    void Descriptor(const char* p, std::uint64_t position)
    {
        if (m_waiting.empty()) return;
        const std::uint64_t distance = U32(p + 8);
        if (distance > position) return;
        const std::uint64_t data = position - distance;
        auto range = m_waiting.equal_range(data);
        if (range.first == range.second) return;
        // The first descriptor that fits ends the wait of every header whose data starts there,
        // as long as it lies within the distance searched; one further on never will.
        const bool within = position + kDescriptor <= data + kDescriptorSearch;
        for (auto it = range.first; it != range.second; ++it) {
            ++m_check.m_steps;
            Entry& e = m_check.m_entries[it->second.entry];
            --e.pending;
            if (!within) continue;
            const std::uint32_t crc = U32(p + 4), size = U32(p + 12);
            m_check.Record(it->second.entry, crc);
            if (it->second.deflated && crc != 0 && distance != 0 && size != 0xFFFFFFFF &&
                e.streams.size() < kMaxPerName)
                e.streams.push_back({data, distance, size, crc});
        }
        m_waiting.erase(range.first, range.second);
    }

    // deflated: the header says the data is deflated and not encrypted.
    void Wait(std::uint64_t data, std::uint32_t entry, std::uint64_t position, bool deflated)
    {
        Entry& e = m_check.m_entries[entry];
        if (e.pending >= kMaxPerName && position >= m_lastSweep + kDescriptorSearch / 16) {
            // Headers whose search distance has run out wait no longer; looked for at most
            // sixteen times per search distance, so the sweeps stay linear too.
            m_lastSweep = position;
            for (auto it = m_waiting.begin(); it != m_waiting.end();) {
                if (it->first + kDescriptorSearch < position + kDescriptor) {
                    --m_check.m_entries[it->second.entry].pending;
                    it = m_waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (e.pending >= kMaxPerName) return;
        ++e.pending;
        m_waiting.emplace(data, Waiting{entry, deflated});
    }

    OdfPackageEntryCheck& m_check;
    std::vector<char> m_buffer;
    std::uint64_t m_base = 0;   // package offset of m_buffer[0]
    struct Waiting {
        std::uint32_t entry;
        bool deflated;
    };
    std::unordered_multimap<std::uint64_t, Waiting> m_waiting;   // data start -> header
    std::uint64_t m_lastSweep = 0;
};

void OdfPackageEntryCheck::Begin(const std::vector<std::string>& names)
{
    m_index.clear();
    m_entries.clear();
    m_lengths.clear();
    m_steps = 0;
    for (const std::string& name : names) {
        if (name.size() > 0xFFFF || m_index.count(name)) continue;
        m_index.emplace(name, static_cast<std::uint32_t>(m_entries.size()));
        m_entries.emplace_back();
        if (m_lengths.size() <= name.size()) m_lengths.resize(name.size() + 1);
        m_lengths[name.size()] = true;
    }
}

void OdfPackageEntryCheck::Record(std::uint32_t name, std::uint32_t crc)
{
    std::vector<std::uint32_t>& crcs = m_entries[name].crcs;
    if (crcs.size() < kMaxPerName && std::find(crcs.begin(), crcs.end(), crc) == crcs.end())
        crcs.push_back(crc);
}

bool OdfPackageEntryCheck::Load(const std::string& path, const std::vector<std::string>& names,
                                const StopCheck& stopped)
{
    Begin(names);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    bool ok = in != nullptr;
    if (ok && !m_index.empty()) {
        Reader reader(*this);
        std::vector<char> piece(kPieceSize);
        for (;;) {
            if (stopped && stopped()) {
                ok = false;
                break;
            }
            const size_t n = std::fread(piece.data(), 1, piece.size(), in.get());
            if (n < piece.size() && std::ferror(in.get())) {
                ok = false;
                break;
            }
            const bool last = n < piece.size();
            reader.Feed(piece.data(), n, last);
            if (last) break;
        }
    }
    if (!ok) Begin({});
    return ok;
}

bool OdfPackageEntryCheck::LoadBytes(const std::string& bytes, const std::vector<std::string>& names,
                                     const StopCheck& stopped)
{
    Begin(names);
    Reader reader(*this);
    for (size_t at = 0;; at += kPieceSize) {
        if (stopped && stopped()) {
            Begin({});
            return false;
        }
        const size_t n = std::min(kPieceSize, bytes.size() - std::min(at, bytes.size()));
        const bool last = at + n >= bytes.size();
        reader.Feed(bytes.data() + std::min(at, bytes.size()), n, last);
        if (last) return true;
    }
}

OdfPackageEntryCheck::Verdict OdfPackageEntryCheck::Check(const std::string& entryName,
                                                          const std::string& salvagedFile) const
{
    auto it = m_index.find(entryName);
    if (it == m_index.end() || m_entries[it->second].crcs.empty()) return Verdict::Unknown;
    const std::vector<std::uint32_t>& crcs = m_entries[it->second].crcs;
    std::ifstream in(salvagedFile, std::ios::binary);
    if (!in) return Verdict::Damaged;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::streamsize n = in.gcount();
        if (n > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    }
    bool match = std::find(crcs.begin(), crcs.end(), static_cast<std::uint32_t>(crc)) != crcs.end();
    return match ? Verdict::Intact : Verdict::Damaged;
}

bool OdfPackageEntryCheck::FindStream(const std::string& entryName, std::uint32_t crc,
                                      std::uint64_t size, DeflatedStream& stream) const
{
    auto it = m_index.find(entryName);
    if (it == m_index.end()) return false;
    for (const DeflatedStream& s : m_entries[it->second].streams) {
        if (s.crc != crc || s.size != size) continue;
        stream = s;
        return true;
    }
    return false;
}
