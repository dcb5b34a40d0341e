// Tells whether a salvaged entry came out whole, by the CRC-32 the damaged package records for
// it. The salvage writes whatever it can decode, so an entry cut off by damage is written short;
// a picture cut short can keep an office suite from opening the whole document, so the
// rebuilt package takes over only entries whose checksum is confirmed.
//
// The checksums are looked up in every local header, data descriptor and central-directory
// header that names the entry, wherever they lie in the file. The package is read once, front
// to back, in pieces of a fixed size, whatever its size or shape: memory stays small and time
// stays linear in the package, and a stop request ends the reading within one piece.
#pragma once

#include "rebuild/DeflatedStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class OdfPackageEntryCheck {
public:
    enum class Verdict { Intact, Damaged, Unknown };
    // Asked between pieces; true ends the reading.
    using StopCheck = std::function<bool()>;

    // Reads the checksums that the package at path (file-system bytes) records for the entries
    // named (paths inside the package); the records of other entries are passed over. False
    // when the package cannot be read or the reading was stopped; every entry is then Unknown.
    bool Load(const std::string& path, const std::vector<std::string>& names,
              const StopCheck& stopped = {});
    // The same from bytes in memory.
    bool LoadBytes(const std::string& bytes, const std::vector<std::string>& names,
                   const StopCheck& stopped = {});

    // Intact when the file's CRC-32 matches one recorded for the entry name, Damaged when some
    // are recorded and none matches, Unknown when none is recorded (or the name was not asked
    // for).
    Verdict Check(const std::string& entryName, const std::string& salvagedFile) const;

    // A deflated stream that a local header names entryName and records, with its sizes (in
    // the header or in the descriptor that ends the stream), as inflating to size bytes of
    // checksum crc (encrypted entries are not counted); false when there is none. The stream's
    // bytes are what the records claim only: the copy that takes them over checks them.
    bool FindStream(const std::string& entryName, std::uint32_t crc, std::uint64_t size,
                    DeflatedStream& stream) const;

    // The work of the last load: signatures looked at and descriptors matched, each once. It
    // grows with the package's size, never with the number of records times their distance.
    std::uint64_t Steps() const { return m_steps; }

    // The piece read at a time.
    static constexpr size_t kPieceSize = 1u << 20;
    // The distance searched after the data of an entry written as a stream for its descriptor.
    static constexpr std::uint64_t kDescriptorSearch = 256ull << 20;
    // Different checksums kept for one name, and entries of one name written as a stream that
    // wait for their descriptor at once. A sound package records a name a few times; a package
    // made to flood the check cannot grow these beyond the bound.
    static constexpr size_t kMaxPerName = 64;

private:
    class Reader;
    friend class Reader;

    void Begin(const std::vector<std::string>& names);
    void Record(std::uint32_t name, std::uint32_t crc);

    struct Entry {
        std::vector<std::uint32_t> crcs;
        std::vector<DeflatedStream> streams;   // at most kMaxPerName
        size_t pending = 0;   // headers of this name waiting for their descriptor
    };
    std::unordered_map<std::string, std::uint32_t> m_index;   // name -> index in m_entries
    std::vector<Entry> m_entries;
    std::vector<bool> m_lengths;     // m_lengths[n]: some name asked for has n bytes
    std::uint64_t m_steps = 0;
};
