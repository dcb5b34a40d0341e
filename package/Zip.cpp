#include "package/Zip.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/FsPath.h"
#include "package/EntryData.h"
#include "package/EntryPath.h"

namespace {

constexpr std::size_t kPieceSize = 1048576;              // the scan reads the file in 1 MiB pieces
constexpr std::size_t kHeaderSize = 30;                  // fixed part of a local file header
constexpr std::size_t kFullPieceEnd = kPieceSize - kHeaderSize;   // a header found here fits
constexpr std::uint64_t kProgressStride = 10000;         // scan progress between signatures
constexpr int kProgressMax = 1000;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr int kMaxNameLength = 1024;                     // the scan lets 1024 pass; extraction not
constexpr int kZip64Version = 45;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint64_t kResumeSlack = 1024;             // see the resumption bound in ExtractEntry
// The bounds (see OutputBound and RoomFor).
constexpr std::uint64_t kPackageTimes = 4;
constexpr std::uint64_t kRoomReserveMax = std::uint64_t{64} << 20;
constexpr std::uint64_t kRoomReserveShare = 4;   // a quarter of the free space, up to the maximum

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::int16_t S16(const unsigned char* p) { return static_cast<std::int16_t>(U16(p)); }
std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t U64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

int ProgressAt(std::uint64_t reached, std::uint64_t total)
{
    return static_cast<int>(static_cast<double>(kProgressMax) * static_cast<double>(reached) /
                            static_cast<double>(total));
}

// The local-header test of a full piece: plausible field values only.
bool PlausibleLocalHeader(const unsigned char* header)
{
    return S16(header + 4) >= 0 && S16(header + 6) >= 0 && S16(header + 28) >= 0 &&
           S16(header + 26) <= kMaxNameLength;
}

// The file system has no more room for what the run writes.
bool IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Whether a name's bytes end as a text part's file name must (see Zip::IsTextPart): a quick
// test that spares laying out the paths of all other entries twice.
bool EndsLikeTextPart(const unsigned char* name, std::size_t length)
{
    for (const char* file : {"content.xml", "styles.xml", "meta.xml", "manifest.xml"}) {
        const std::size_t size = std::strlen(file);
        if (length >= size && std::memcmp(name + length - size, file, size) == 0) return true;
    }
    return false;
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using MallocBlock = std::unique_ptr<unsigned char, FreeDeleter>;

class FolderFd {
public:
    explicit FolderFd(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderFd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

enum class PieceEnd { Finished, Stopped };

// What one scan piece works on.
struct PieceScan {
    const StopToken* stop;      // the run's: one atomic load per poll
    const unsigned char* buffer;
    std::size_t examineEnd;
    std::uint64_t base;
    std::uint64_t length;       // of the whole file, for the progress position
    bool fullPiece;             // full pieces test a local header's fields; the final one not
    std::vector<std::uint64_t>* offsets;
    ProgressSink* sink;
    std::size_t stoppedAt = 0;  // relative position where the scan left the piece
};

// Examines the positions below examineEnd of the piece, whose first byte lies at absolute
// offset base, and records signatures. Plain bytes are passed over with memchr; the stop token
// is read at every candidate signature and wherever progress is due, so the scan stops within
// ten thousand bytes of a stop request.
PieceEnd ScanPiece(PieceScan& scan)
{
    const unsigned char* buffer = scan.buffer;
    std::size_t j = 0;
    while (j < scan.examineEnd) {
        const void* hit = std::memchr(buffer + j, 0x50, scan.examineEnd - j);
        const std::size_t next = hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - buffer)
                                     : scan.examineEnd;
        // Positions j .. next-1 hold no signature: each is a step of one byte, and every step
        // that lands on a multiple of the stride reports progress.
        std::uint64_t mark = (scan.base + j) / kProgressStride * kProgressStride + kProgressStride;
        for (; mark <= scan.base + next; mark += kProgressStride) {
            if (scan.stop->StopRequested()) {
                scan.stoppedAt = static_cast<std::size_t>(mark - scan.base) - 1;
                return PieceEnd::Stopped;
            }
            SendProgressPos(scan.sink, ProgressAt(mark, scan.length));
        }
        j = next;
        if (j >= scan.examineEnd) break;
        if (scan.stop->StopRequested()) {
            scan.stoppedAt = j;
            return PieceEnd::Stopped;
        }

        const unsigned char* p = buffer + j;
        if (p[1] == 0x4B && p[2] == 0x03 && p[3] == 0x04) {
            if (!scan.fullPiece || PlausibleLocalHeader(p)) scan.offsets->push_back(scan.base + j);
            j += scan.fullPiece ? kHeaderSize : 4;
            SendProgressPos(scan.sink, ProgressAt(scan.base + j, scan.length));
            continue;
        }
        if (p[1] == 0x4B && p[2] == 0x01 && p[3] == 0x02) {
            scan.offsets->push_back(scan.base + j);
            j += 4;
        } else {
            j += 1;
        }
        if ((scan.base + j) % kProgressStride == 0)
            SendProgressPos(scan.sink, ProgressAt(scan.base + j, scan.length));
    }
    scan.stoppedAt = j;
    return PieceEnd::Finished;
}

} // namespace

Zip::Scan Zip::ScanPackage(std::uint64_t length, unsigned char* pieceBuffer, std::size_t bufferSize)
{
    const std::uint64_t fullPieces = length / kPieceSize;
    std::uint64_t pieceStart = 0;

    for (std::uint64_t i = 0; i < fullPieces; ++i) {
        if (m_stop.StopRequested()) return Scan::Stopped;
        const long long got = m_inputFile.ReadAt(pieceStart, pieceBuffer, kPieceSize);
        if (got < 0) return Scan::ReadFailed;
        // The file shrank under us: the missing tail reads as zeros, which hold no signature.
        if (static_cast<std::size_t>(got) < kPieceSize)
            std::memset(pieceBuffer + got, 0, kPieceSize - static_cast<std::size_t>(got));

        PieceScan scan{&m_stop, pieceBuffer, kFullPieceEnd, pieceStart, length, true,
                       &m_entryOffsets, m_hProgressWnd};
        if (ScanPiece(scan) == PieceEnd::Stopped) return Scan::Stopped;
        pieceStart += scan.stoppedAt;   // the next piece starts exactly where this one left off
    }

    // The final piece: the rest of the file in one block, every signature recorded untested.
    const std::uint64_t rest = length - pieceStart;
    if (rest < 4) return Scan::Finished;
    unsigned char* block = pieceBuffer;
    MallocBlock ownBlock;
    if (rest > bufferSize) {
        ownBlock.reset(static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(rest))));
        if (!ownBlock) return Scan::Finished;   // not scanned; the full pieces' offsets stand
        block = ownBlock.get();
    }
    const long long got = m_inputFile.ReadAt(pieceStart, block, static_cast<std::size_t>(rest));
    if (got < 0) return Scan::ReadFailed;
    if (static_cast<std::uint64_t>(got) < rest)
        std::memset(block + got, 0, static_cast<std::size_t>(rest - static_cast<std::uint64_t>(got)));

    // Positions up to the piece's length minus 4 are examined.
    PieceScan scan{&m_stop, block, static_cast<std::size_t>(rest) - 3, pieceStart, length, false,
                   &m_entryOffsets, m_hProgressWnd};
    return ScanPiece(scan) == PieceEnd::Stopped ? Scan::Stopped : Scan::Finished;
}

std::uint64_t Zip::OutputBound(std::uint64_t packageLength, std::uint64_t allowance)
{
    const std::uint64_t room = UINT64_MAX - allowance;
    return packageLength > room / kPackageTimes ? UINT64_MAX : allowance + packageLength * kPackageTimes;
}

std::uint64_t Zip::RoomFor(std::uint64_t freeBytes)
{
    const std::uint64_t reserve = std::min(kRoomReserveMax, freeBytes / kRoomReserveShare);
    return freeBytes - reserve;
}

bool Zip::IsTextPart(const EntryPath& path)
{
    // The components as they lie on disk: folder levels, then the file part's own.
    const std::size_t count = path.folderLevels.size() + path.fileComponents.size();
    auto component = [&path](std::size_t i) -> const std::string& {
        return i < path.folderLevels.size() ? path.folderLevels[i] : path.fileComponents[i - path.folderLevels.size()];
    };
    if (count == 1) {
        const std::string& name = component(0);
        return name == "content.xml" || name == "styles.xml" || name == "meta.xml";
    }
    return count == 2 && component(0) == "META-INF" && component(1) == "manifest.xml";
}

void Zip::CutFile(std::size_t i, int destFolderFd)
{
    CreatedFile& file = m_createdFiles[i];
    if (file.removed) return;
    RemoveEntryFile(destFolderFd, file.path, file.firstNewLevel);
    file.removed = true;
    m_cutEntries.push_back(file.name);
}

bool Zip::Finish(SalvageFailure failure, int destFolderFd)
{
    const bool keepsOutput = failure == SalvageFailure::None || failure == SalvageFailure::Stopped ||
                             failure == SalvageFailure::WorkFolderFull;
    // Every queued write is done (or failed) and every output file closed before the result.
    if (m_writer) {
        const bool written = m_writer->Finish();
        if (!written && keepsOutput) {
            if (IsNoRoom(m_writer->Error()) && destFolderFd >= 0) {
                // The files closed before the file system filled up are whole; the one being
                // written then, and any after it, lost their bytes.
                for (std::size_t i = m_writer->FilesClosedBeforeFailure(); i < m_createdFiles.size(); ++i)
                    CutFile(i, destFolderFd);
                if (failure != SalvageFailure::Stopped) failure = SalvageFailure::WorkFolderFull;
            } else {
                failure = SalvageFailure::WriteFailed;
            }
        }
        m_writer.reset();
    }
    // Cuts that let the run go on still end it with their cause; a bound's is the one to tell
    // (a bomb is no less one on a roomier disk). A stop is told as a stop.
    if (failure == SalvageFailure::None) {
        if (m_boundCut) failure = SalvageFailure::OutputLimit;
        else if (m_roomCut) failure = SalvageFailure::WorkFolderFull;
    } else if (failure == SalvageFailure::WorkFolderFull && m_boundCut) {
        failure = SalvageFailure::OutputLimit;
    }
    m_inputFile.Close();
    m_lastFailure = failure;
    const bool succeeded = failure == SalvageFailure::None || failure == SalvageFailure::Stopped ||
                           failure == SalvageFailure::OutputLimit || failure == SalvageFailure::WorkFolderFull;
    // Files of a failed run are no result: partial ones least of all, and they take room.
    if (!succeeded && destFolderFd >= 0) {
        for (auto it = m_createdFiles.rbegin(); it != m_createdFiles.rend(); ++it)
            if (!it->removed) RemoveEntryFile(destFolderFd, it->path, it->firstNewLevel);
        m_cutEntries.clear();
    }
    m_createdFiles.clear();
    return succeeded;
}

bool Zip::ExtractPackage(std::wstring sourcePath, std::wstring destFolder)
{
    m_entryOffsets.clear();   // one run's offsets only, even if the object is used again
    m_lastFailure = SalvageFailure::None;
    m_cutEntries.clear();
    m_createdFiles.clear();
    m_boundCut = m_roomCut = false;
    if (!m_inputFile.Open(WideToFsPath(sourcePath))) return Finish(SalvageFailure::OpenFailed);
    const std::uint64_t length = m_inputFile.GetLength();

    // The destination is always taken as a folder, so a missing final '/' cannot put entries
    // beside it; a folder that is not there fails the run before anything is sent or scanned.
    const FolderFd destination(WideToFsPath(destFolder));
    if (destination.Get() < 0) return Finish(SalvageFailure::NoDestination);

    // A package smaller than one piece needs no more buffer than its own length.
    const std::size_t bufferSize = length < kPieceSize ? static_cast<std::size_t>(length) + 4 : kPieceSize;
    MallocBlock pieceBuffer(static_cast<unsigned char*>(std::malloc(bufferSize)));
    if (!pieceBuffer) return Finish(SalvageFailure::OutOfMemory);

    SendProgressRange(m_hProgressWnd, kProgressMax);
    Scan scanned;
    try {
        scanned = ScanPackage(length, pieceBuffer.get(), bufferSize);
    } catch (const std::bad_alloc&) {
        return Finish(SalvageFailure::OutOfMemory);   // the offsets outgrew memory
    }
    pieceBuffer.reset();
    if (scanned == Scan::ReadFailed) return Finish(SalvageFailure::ReadFailed);

    // The bounds on what this run may write, with the room the destination has now.
    std::uint64_t freeBytes = m_freeSpace;
    struct statvfs room;
    if (freeBytes == 0)
        freeBytes = ::fstatvfs(destination.Get(), &room) == 0 ? static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize
                                                              : UINT64_MAX;
    m_allowance = OutputAllowance{};
    m_allowance.expansion = m_outputLimit > 0 ? std::min(kExpansionAllowance, m_outputLimit) : kExpansionAllowance;
    m_allowance.total = OutputBound(length, m_allowance.expansion);
    m_allowance.room = RoomFor(freeBytes);
    m_writer.reset(new (std::nothrow) OutputWriter);
    if (m_writer && !m_writer->Start()) m_writer.reset();   // then each entry writes its own

    SendProgressPos(m_hProgressWnd, 0);
    const std::size_t count = m_entryOffsets.size();
    bool stopped = scanned == Scan::Stopped;
    // The text parts first: whatever the pictures take, the text has had its room. The first
    // walk marks the entries it leaves to the second, which reads no other offset again.
    std::vector<bool> leftForOthers;
    try {
        leftForOthers.assign(count, false);
    } catch (const std::bad_alloc&) {
        return Finish(SalvageFailure::OutOfMemory, destination.Get());
    }
    for (const EntryGroup group : {EntryGroup::TextParts, EntryGroup::Others}) {
        for (std::size_t k = 0; k < count && !stopped; ++k) {
            if (m_stop.StopRequested()) {
                stopped = true;
                break;
            }
            if (group == EntryGroup::Others) {
                SendProgressPos(m_hProgressWnd,
                                static_cast<int>(static_cast<double>(kProgressMax) * static_cast<double>(k) /
                                                 static_cast<double>(count)));
                if (!leftForOthers[k]) continue;
            }
            SalvageFailure failure;
            bool otherGroup = false;
            try {
                failure = ExtractEntry(k, length, destination.Get(), group, otherGroup);
            } catch (const std::bad_alloc&) {
                failure = SalvageFailure::OutOfMemory;
            }
            if (otherGroup) leftForOthers[k] = true;
            if (failure == SalvageFailure::WorkFolderFull) {
                SendProgressPos(m_hProgressWnd, kProgressMax);
                return Finish(failure, destination.Get());
            }
            if (failure != SalvageFailure::None) return Finish(failure, destination.Get());
        }
        if (stopped) break;
        // Then the group's entries whose local header is lost.
        SalvageFailure failure;
        try {
            failure = WriteLostEntries(group, length, destination.Get(), stopped);
        } catch (const std::bad_alloc&) {
            failure = SalvageFailure::OutOfMemory;
        }
        if (failure == SalvageFailure::WorkFolderFull) SendProgressPos(m_hProgressWnd, kProgressMax);
        if (failure != SalvageFailure::None) return Finish(failure, destination.Get());
    }

    SendProgressPos(m_hProgressWnd, kProgressMax);
    return Finish(stopped ? SalvageFailure::Stopped : SalvageFailure::None, destination.Get());
}

SalvageFailure Zip::ExtractEntry(std::size_t k, std::uint64_t length, int destFolderFd, EntryGroup group,
                                 bool& otherGroup)
{
    const std::uint64_t offset = m_entryOffsets[k];
    unsigned char header[kHeaderSize];
    const long long got = m_inputFile.ReadAt(offset, header, kHeaderSize);
    if (got < 0) return SalvageFailure::ReadFailed;
    if (static_cast<std::size_t>(got) < kHeaderSize) return SalvageFailure::None;   // cut off by the end of file

    // Central-directory offsets only end the entry before them.
    if (U32(header) != kLocalHeaderSignature) return SalvageFailure::None;
    const int nameLength = S16(header + 26);
    if (nameLength >= kMaxNameLength || nameLength < 1) return SalvageFailure::None;   // no name: nothing is written

    // The name: its bytes widened one to a character, up to the first zero byte or the end of
    // the file. It decides the walk the entry belongs to before anything else is read.
    unsigned char nameBytes[kMaxNameLength];
    const long long nameRead = m_inputFile.ReadAt(offset + kHeaderSize, nameBytes, static_cast<std::size_t>(nameLength));
    if (nameRead < 0) return SalvageFailure::ReadFailed;
    const std::size_t nameEnd = static_cast<std::size_t>(
        std::find(nameBytes, nameBytes + nameRead, 0) - nameBytes);
    if (group == EntryGroup::TextParts && !EndsLikeTextPart(nameBytes, nameEnd)) {
        otherGroup = true;   // the other walk's, told without laying out its path
        return SalvageFailure::None;
    }
    WideString name;
    for (std::size_t i = 0; i < nameEnd; ++i) name.push_back(static_cast<wchar_t>(nameBytes[i]));

    EntryPath path;
    if (!SplitEntryName(name, m_pathParts, path)) return SalvageFailure::None;   // would leave the folder
    if (IsTextPart(path) != (group == EntryGroup::TextParts)) {
        otherGroup = true;   // the other walk's
        return SalvageFailure::None;
    }

    const bool zip64 = S16(header + 4) >= kZip64Version;
    const std::int16_t flags = S16(header + 6);
    const std::uint16_t method = U16(header + 8);
    std::uint32_t crc = U32(header + 14);
    std::uint64_t compressed = U32(header + 18);
    std::uint64_t uncompressed = U32(header + 22);
    const bool headerSizesZero = compressed == 0 && uncompressed == 0;
    const int extraLength = S16(header + 28) < 0 ? 0 : S16(header + 28);
    const std::uint64_t dataStart = offset + kHeaderSize + static_cast<std::uint64_t>(nameLength) +
                                    static_cast<std::uint64_t>(extraLength);
    const bool hasNext = k + 1 < m_entryOffsets.size();
    const std::uint64_t next = hasNext ? m_entryOffsets[k + 1] : length;

    // Data descriptor: an entry written as a stream has zero sizes in its header and its real
    // sizes in the 12 or 16 bytes (20 or 24 for ZIP64) just before the next recorded offset.
    bool fromDescriptor = false;
    bool descriptorFits = false;
    bool descriptorSigned = false;   // the bytes read as a descriptor begin with its signature
    if (offset + kHeaderSize + 12 < length && flags >= 8 && hasNext && headerSizesZero) {
        unsigned char descriptor[24];
        std::uint64_t descriptorSize = 0;
        if (zip64 && next >= 24 && m_inputFile.ReadAt(next - 24, descriptor, 24) == 24 &&
            U32(descriptor) == kDescriptorSignature) {
            crc = U32(descriptor + 4);
            compressed = U64(descriptor + 8);
            uncompressed = U64(descriptor + 16);
            descriptorSize = 24;
            descriptorSigned = true;
        } else if (next >= 16 && m_inputFile.ReadAt(next - 16, descriptor, 16) == 16) {
            descriptorSigned = U32(descriptor) == kDescriptorSignature;
            crc = U32(descriptor + 4);
            compressed = U32(descriptor + 8);
            uncompressed = U32(descriptor + 12);
            descriptorSize = 16;
        }
        if (descriptorSize > 0) {
            fromDescriptor = true;
            // A descriptor that belongs to this entry ends exactly at the next offset, with or
            // without its 4-byte signature.
            descriptorFits = compressed <= next &&
                             (dataStart + compressed + descriptorSize == next ||
                              dataStart + compressed + descriptorSize - 4 == next);
        }
    }
    // A deflated stream whose sizes cannot be trusted (no descriptor found, as in a copy cut
    // short before the central directory, or one that does not fit) is decoded until the
    // deflate stream itself ends.
    const bool toStreamEnd = method == kMethodDeflate && headerSizesZero && (flags & kFlagDescriptor) &&
                             !(fromDescriptor && descriptorFits);

    if (!toStreamEnd && crc == 0 && compressed == 0 && uncompressed == 0)
        return SalvageFailure::None;   // an empty file or a folder: nothing is created

    // ZIP64: the sizes of the first extra record replace the header's 0xFFFFFFFF values.
    if (zip64 && !fromDescriptor && extraLength >= 20) {
        unsigned char record[20];
        const std::uint64_t extraStart = offset + kHeaderSize + static_cast<std::uint64_t>(nameLength);
        if (m_inputFile.ReadAt(extraStart, record, sizeof record) == static_cast<long long>(sizeof record) &&
            U16(record) == kZip64ExtraId && U16(record + 2) >= 16) {
            uncompressed = U64(record + 4);
            compressed = U64(record + 12);
        }
    }

    int fd = -1;
    const SalvageFailure created = CreateEntryOutput(destFolderFd, path, name, fd);
    if (fd < 0) return created;

    // Resumed decoding after damage stays within this entry's data: it ends where the next
    // recorded offset after the data's start is, and for an entry of known size shortly after
    // its compressed size (a few stray bytes inserted into the data still leave its end).
    const auto after = std::upper_bound(m_entryOffsets.begin(), m_entryOffsets.end(), dataStart);
    std::uint64_t resumeEnd = after != m_entryOffsets.end() ? *after : length;
    if (!toStreamEnd && compressed <= length && dataStart + compressed + kResumeSlack < resumeEnd)
        resumeEnd = dataStart + compressed + kResumeSlack;
    if (resumeEnd > length) resumeEnd = length;

    // The package bytes the entry's data takes up: output up to their size costs no expansion.
    // A copy never expands; inflated data is taken at its recorded size or as far as decoding
    // may read, whichever is more (the package's bytes, counted once: padding adds no more).
    const std::uint64_t dataRoom = length > dataStart ? length - dataStart : 0;
    const bool copied = !toStreamEnd && method != kMethodDeflate && compressed == uncompressed;
    std::uint64_t inputSpan = resumeEnd > dataStart ? resumeEnd - dataStart : 0;
    if (!toStreamEnd) inputSpan = std::max(inputSpan, std::min(compressed, dataRoom));
    OutputFile output(fd, &m_allowance, m_writer.get(), copied ? UINT64_MAX : inputSpan);
    DataResult result;
    if (toStreamEnd) {
        // A descriptor found where its compressed size says it cannot stand (bytes inserted into
        // the data moved it) still records the entry's CRC-32 and size: they confirm an exact
        // repair, and the stream is decoded to its end as before when none is found.
        const bool descriptorMoved = fromDescriptor && descriptorSigned && !descriptorFits;
        result = InflateRawData(m_inputFile, dataStart, dataRoom, UINT64_MAX, resumeEnd,
                                descriptorMoved ? &crc : nullptr, output, descriptorMoved ? &uncompressed : nullptr);
    }
    else if (copied)
        result = CopyStoredData(m_inputFile, dataStart, compressed, output);
    else
        result = InflateRawData(m_inputFile, dataStart, compressed, uncompressed, resumeEnd, &crc, output);

    return FinishEntryOutput(result, output, destFolderFd);
}

SalvageFailure Zip::CreateEntryOutput(int destFolderFd, const EntryPath& path, const WideString& name, int& fd)
{
    std::size_t firstNewLevel = 0;
    fd = CreateEntryFile(destFolderFd, path, &firstNewLevel);
    if (fd < 0) {
        // A full file system ends the walk with what it holds; a failing one fails the run; a
        // place taken already (the first copy wins) or a name the file system refuses only
        // skips the entry.
        const int error = errno;
        if (IsNoRoom(error)) {
            m_cutEntries.push_back(name);
            return SalvageFailure::WorkFolderFull;
        }
        return IsStorageError(error) ? SalvageFailure::WriteFailed : SalvageFailure::None;
    }
    m_createdFiles.push_back({path, firstNewLevel, name, false});
    return SalvageFailure::None;
}

SalvageFailure Zip::FinishEntryOutput(DataResult result, OutputFile& output, int destFolderFd)
{
    if (!output.Close() && result == DataResult::Done) result = DataResult::WriteFailed;
    switch (result) {
    case DataResult::Done: return SalvageFailure::None;
    case DataResult::ReadFailed: return SalvageFailure::ReadFailed;
    case DataResult::WriteFailed: break;
    }

    // A bound refused a write: the entry is cut and the walk goes on with what is left. A cut
    // for room gives that room back (its file is gone); the bound keeps what writing it cost.
    if (m_allowance.reached != OutputAllowance::Limit::None) {
        const bool forRoom = m_allowance.reached == OutputAllowance::Limit::Room;
        m_allowance.reached = OutputAllowance::Limit::None;
        CutFile(m_createdFiles.size() - 1, destFolderFd);
        if (forRoom) {
            output.ReturnRoom();
            m_roomCut = true;
        } else {
            m_boundCut = true;
        }
        return SalvageFailure::None;
    }
    // The file system filled up. Written here, this entry is cut now; written on the writer's
    // thread, the failure may belong to an earlier file, and Finish sorts them out.
    const bool writerFailed = m_writer && m_writer->Failed();
    if (IsNoRoom(writerFailed ? m_writer->Error() : output.Error())) {
        if (!writerFailed) CutFile(m_createdFiles.size() - 1, destFolderFd);
        return SalvageFailure::WorkFolderFull;
    }
    return SalvageFailure::WriteFailed;
}
