// Salvage of a damaged ZIP package without its central directory.
//
// ExtractPackage scans the whole file for local-header and central-directory signatures, then
// walks the recorded offsets in file order and writes every entry whose header and data hold
// up into the destination folder under the entry's own path: deflated entries (and entries of
// any other method whose two sizes differ) are inflated as raw deflate streams, decoding past
// damage where it can; the others are copied. Progress goes to m_hProgressWnd
// (0 to 1000); a stop requested through the run's StopToken ends it early. LastFailure says
// why a run failed or ended early. The output files are written by a writer thread of the run
// (OutputWriter), which has finished and closed every file when ExtractPackage returns; a run
// that fails leaves none of the files it made.
//
// Entries whose local header is lost come after the walk of their group (ZipLostEntries.cpp):
// from a central-directory record that survived (CentralDirectory.h), or from a deflate stream
// in bytes no entry claims, named by what it holds (OrphanStreams.h). A surviving local header
// always wins over both.
//
// What a run may write is bounded (see kExpansionAllowance, OutputBound, RoomFor). The parts
// that hold the text (TextPart) are written first, so a picture can never take their room. An
// entry that would pass a bound, or that finds the destination's file system full, is cut: its
// file is removed and its name listed in CutEntries; every entry written whole is kept, and the
// run goes on (after a full file system it ends) and returns true with LastFailure OutputLimit
// or WorkFolderFull.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ProgressSink.h"
#include "core/StopToken.h"
#include "package/EntryData.h"
#include "package/EntryPath.h"
#include "package/OutputWriter.h"
#include "package/PackageFile.h"
#include "package/SalvageFailure.h"
#include "package/WideString.h"

class Zip {
public:
    Zip() = default;
    ~Zip() = default;
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // sourcePath: the package. destFolder: an existing folder (ending in '/'); nothing is ever
    // written outside it. Returns false when the package cannot be opened, the destination
    // folder does not exist, a buffer cannot be allocated, or reading the package or writing an
    // output file fails; true in every other case, also when the run was stopped, when a bound
    // or a full file system cut entries, or when nothing could be extracted.
    bool ExtractPackage(std::wstring sourcePath, std::wstring destFolder);

    // The cause of the last run's failure or early end; None after a run that went through.
    SalvageFailure LastFailure() const { return m_lastFailure; }

    // The bytes that all entries of a run together may write beyond the package bytes their
    // data spans, whatever the package's size, so that padding a package cannot raise it. Real
    // documents stay far below: the measured largest are a document with two 4000x3000 white
    // bitmaps (72 MB beyond its data; a white bitmap deflates up to 1028:1, as a bomb does), a
    // content.xml of 123 MB of blank table cells (283:1) and a scanned page as an uncompressed
    // grey bitmap (8.7 MB, 572:1); the real documents of the fixtures add at most 1 MB. One
    // entry may take half of what is left (see OutputFile), so a bomb's first entry stops at
    // 192 MiB and all of them together at this figure, in a fraction of a second, with room
    // left for the entries after the first.
    static constexpr std::uint64_t kExpansionAllowance = std::uint64_t{384} << 20;
    // Every byte of a run's output, for a package of L bytes: the expansion allowance plus 4 L.
    // Data that does not expand is written at most a few times over (a package stored inside
    // the package comes out whole and entry by entry); entries whose data overlaps would
    // otherwise write it again and again.
    static std::uint64_t OutputBound(std::uint64_t packageLength, std::uint64_t allowance = kExpansionAllowance);
    // Every byte of a run's output, for a destination with freeBytes free: all but a reserve for
    // the steps after the salvage (the preview page), a quarter of the free space, at most 64 MiB.
    static std::uint64_t RoomFor(std::uint64_t freeBytes);
    // A lower expansion allowance than kExpansionAllowance (0: none), for callers that want
    // less and for tests. Kept for the object's later runs.
    void SetOutputLimit(std::uint64_t bytes) { m_outputLimit = bytes; }
    // The destination's free space as the run is to take it, in place of asking its file system
    // (0: ask). Kept for the object's later runs.
    void SetFreeSpace(std::uint64_t bytes) { m_freeSpace = bytes; }
    // The entries the last run cut (their names, in the order cut).
    const std::vector<std::wstring>& CutEntries() const { return m_cutEntries; }

    // The parts that hold a document's text and its description: content.xml, styles.xml,
    // meta.xml and META-INF/manifest.xml (at the package's top).
    static bool IsTextPart(const EntryPath& path);

    // Receives the progress of the run; null means nobody listens.
    ProgressSink* m_hProgressWnd = nullptr;
    // Polled by every loop of a run, which ends early once a stop is requested (none by
    // default). Kept for the object's later runs.
    void SetStopToken(StopToken stop) { m_stop = stop; }

    // Offsets recorded by the last scan (local headers and central-directory headers, in file
    // order). Exposed for tests and diagnostics.
    const std::vector<std::uint64_t>& EntryOffsets() const { return m_entryOffsets; }

private:
    enum class Scan { Finished, Stopped, ReadFailed };

    // Fills m_entryOffsets, reading the file in 1 MiB pieces through pieceBuffer (which holds
    // bufferSize bytes: 1 MiB, or less for a smaller package).
    Scan ScanPackage(std::uint64_t length, unsigned char* pieceBuffer, std::size_t bufferSize);
    // Extracts the entry whose local header starts at the k-th recorded offset, when it belongs
    // to the group (text parts or the others; otherGroup is set when it belongs to the other).
    // None: the walk goes on (whether or not the entry gave a file, or was cut by a bound);
    // WorkFolderFull ends the walk and keeps what was written; anything else ends the run.
    enum class EntryGroup { TextParts, Others };
    SalvageFailure ExtractEntry(std::size_t k, std::uint64_t length, int destFolderFd, EntryGroup group,
                                bool& otherGroup);
    // Entries whose local header is lost (ZipLostEntries.cpp): found from the central
    // directory's records and from deflate streams that no entry claims, once, when called after
    // the walk of the text parts, and written with the group. stopped is set when a stop
    // request ended it.
    struct LostEntry {
        std::string name;   // raw bytes
        std::uint64_t dataStart, compressed, uncompressed;
        bool deflated, hasCrc;
        std::uint32_t crc;
        std::uint64_t resumeEnd;
    };
    SalvageFailure WriteLostEntries(EntryGroup group, std::uint64_t length, int destFolderFd, bool& stopped);
    SalvageFailure FindLostEntries(std::uint64_t length);
    SalvageFailure WriteLostEntry(const LostEntry& entry, const EntryPath& path, int destFolderFd);
    // Creates the file of an entry named name at path and records it (fd set). None with fd -1:
    // the entry is skipped (a place taken already, a refused name); anything else ends the walk.
    SalvageFailure CreateEntryOutput(int destFolderFd, const EntryPath& path, const WideString& name, int& fd);
    // The end of the last recorded entry's write: a bound or a full file system cuts it (None:
    // the walk goes on), other failures end the run.
    SalvageFailure FinishEntryOutput(DataResult result, OutputFile& output, int destFolderFd);
    // Ends a run: closes the package and records the cause; returns the run's result. A run
    // that failed leaves none of its files (destFolderFd: -1 when it wrote none).
    bool Finish(SalvageFailure failure, int destFolderFd = -1);
    // Removes the file made for the i-th created entry and lists it as cut.
    void CutFile(std::size_t i, int destFolderFd);

    struct CreatedFile {
        EntryPath path;
        std::size_t firstNewLevel;
        std::wstring name;
        bool removed;
    };

    PackageFile m_inputFile;
    std::vector<std::uint64_t> m_entryOffsets;
    std::vector<WideString> m_pathParts;
    SalvageFailure m_lastFailure = SalvageFailure::None;
    std::uint64_t m_outputLimit = 0;
    std::uint64_t m_freeSpace = 0;
    StopToken m_stop;
    bool m_boundCut = false;                   // this run's: a bound cut an entry
    bool m_roomCut = false;                    // this run's: the file system's room did
    std::vector<std::wstring> m_cutEntries;
    OutputAllowance m_allowance;
    std::unique_ptr<OutputWriter> m_writer;    // this run's, when its thread could start
    std::vector<CreatedFile> m_createdFiles;   // this run's, in the order made
    std::vector<LostEntry> m_lostEntries;      // this run's
};
