// Helpers of the package tests: a small ZIP writer that can also write damaged and unusual
// packages, a scratch folder, and a progress recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/ProgressSink.h"
#include "core/StopToken.h"
#include "package/SalvageFailure.h"

std::string DeflateRaw(const std::string& data);
std::string PseudoRandomBytes(std::size_t count, std::uint32_t seed);
std::string TextBytes(std::size_t count);   // compressible, varied text

struct EntrySpec {
    EntrySpec(std::string entryName, std::string entryData, bool deflated = true, bool withDescriptor = false,
              bool withDescriptorSignature = true, bool asZip64 = false, std::uint16_t moreFlags = 0)
        : name(std::move(entryName)), data(std::move(entryData)), deflate(deflated), descriptor(withDescriptor),
          descriptorSignature(withDescriptorSignature), zip64(asZip64), extraFlags(moreFlags) {}
    std::string name;
    std::string data;
    bool deflate;               // method 8, else stored
    bool descriptor;            // zero sizes and CRC in the header, a descriptor after the data
    bool descriptorSignature;
    bool zip64;                 // version 45, 0xFFFFFFFF sizes and a ZIP64 extra record
    std::uint16_t extraFlags;   // more general-purpose flag bits
};

class ZipBuilder {
public:
    // Appends one entry and returns the offset of its local header.
    std::size_t Add(const EntrySpec& entry);
    void AddBytes(const std::string& bytes) { m_bytes += bytes; }
    // Appends the central directory and its end record (for the entries added so far).
    ZipBuilder& Finish();
    const std::string& Bytes() const { return m_bytes; }

private:
    struct Central {
        std::string name;
        std::uint16_t method, flags;
        std::uint32_t crc;
        std::uint64_t compressed, uncompressed, offset;
    };
    std::string m_bytes;
    std::vector<Central> m_central;
};

void PutU16(std::string& out, std::uint16_t value);
void PutU32(std::string& out, std::uint32_t value);
void PutU64(std::string& out, std::uint64_t value);

// A local header with both sizes given (CRC crc) and no descriptor, then the name and the data.
std::string EntryWithSizes(const std::string& name, std::uint16_t method, const std::string& data,
                           std::uint32_t uncompressed, std::uint32_t crc = 0x12345678);

// A folder under the temporary folder, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& Path() const { return m_path; }   // no final '/'
    std::string Write(const std::string& name, const std::string& bytes) const;   // returns its path

private:
    std::string m_path;
};

bool FileExists(const std::string& path);   // anything, links included, without following
std::string ReadWholeFile(const std::string& path);
// Relative paths of every file and link below folder, sorted.
std::vector<std::string> ListTree(const std::string& folder);

std::wstring Widen(const std::string& bytes);   // for paths: decoded as the file system would

// Runs one salvage of package into dest (a folder path without final '/'); failure, when given,
// receives the run's LastFailure; stop is the run's stop token (none by default).
bool Salvage(const std::string& package, const std::string& dest, ProgressSink* sink = nullptr,
             SalvageFailure* failure = nullptr, StopToken stop = {});

// Records every progress call; onPos runs inside SetPos (to stop a run at a chosen moment).
class RecordingSink : public ProgressSink {
public:
    struct Call {
        bool isRange;
        int first;    // range minimum, or the position
        int second;   // range maximum
        bool operator==(const Call& other) const
        {
            return isRange == other.isRange && first == other.first && second == other.second;
        }
    };
    void SetRange(int minimum, int maximum) override { calls.push_back({true, minimum, maximum}); }
    void SetPos(int position) override
    {
        calls.push_back({false, position, 0});
        if (onPos) onPos(position);
    }
    std::vector<int> Positions() const;
    std::vector<Call> calls;
    std::function<void(int)> onPos;
};
