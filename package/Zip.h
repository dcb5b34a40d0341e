// Salvage of a damaged ZIP package without its central directory.
//
// ExtractPackage scans the whole file for local-header and central-directory signatures, then
// walks the recorded offsets in file order and writes every entry whose header and data hold
// up into the destination folder under the entry's own path: deflated entries (and entries of
// any other method whose two sizes differ) are inflated as raw deflate streams, decoding past
// damage where it can; the others are copied. Progress goes to m_hProgressWnd
// (0 to 1000); clearing the application's running flag ends the run early. LastFailure says
// why a run failed or ended early. The output files are written by a writer thread of the run
// (OutputWriter), which has finished and closed every file when ExtractPackage returns; a run
// that fails leaves none of the files it made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ProgressSink.h"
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
    // output file fails; true in every other case, also when the run was stopped or nothing
    // could be extracted.
    bool ExtractPackage(std::wstring sourcePath, std::wstring destFolder);

    // The cause of the last run's failure or early end; None after a run that went through.
    SalvageFailure LastFailure() const { return m_lastFailure; }

    // The run's output files may hold at most OutputBound(L, F) bytes together, for a package of
    // L bytes and F bytes free in the destination's file system: 200 times the package (real
    // documents come to at most about 18 times their package), at least 64 MiB, and never more
    // than the free space less 64 MiB. A run that reaches the bound ends with OutputLimit.
    static std::uint64_t OutputBound(std::uint64_t packageLength, std::uint64_t freeBytes);
    // A lower bound for callers with less room (0: none). Kept for the object's later runs.
    void SetOutputLimit(std::uint64_t bytes) { m_outputLimit = bytes; }

    // Receives the progress of the run; null means nobody listens.
    ProgressSink* m_hProgressWnd = nullptr;

    // Offsets recorded by the last scan (local headers and central-directory headers, in file
    // order). Exposed for tests and diagnostics.
    const std::vector<std::uint64_t>& EntryOffsets() const { return m_entryOffsets; }

private:
    enum class Scan { Finished, Stopped, ReadFailed };

    // Fills m_entryOffsets, reading the file in 1 MiB pieces through pieceBuffer (which holds
    // bufferSize bytes: 1 MiB, or less for a smaller package).
    Scan ScanPackage(std::uint64_t length, unsigned char* pieceBuffer, std::size_t bufferSize);
    // Extracts the entry whose local header starts at the k-th recorded offset. None: the walk
    // goes on (whether or not the entry gave a file); anything else ends the run.
    SalvageFailure ExtractEntry(std::size_t k, std::uint64_t length, int destFolderFd);
    // After the walk: writes the entries whose local header is lost, from the central
    // directory's records and from deflate streams that no entry claims (ZipLostEntries.cpp).
    // stopped is set when the running flag ended it.
    SalvageFailure SalvageLostEntries(std::uint64_t length, int destFolderFd, bool& stopped);
    // Writes one such entry under name unless something is there already (None then too).
    SalvageFailure WriteLostEntry(const std::string& name, std::uint64_t dataStart, std::uint64_t compressed,
                                  std::uint64_t uncompressed, bool deflated, const std::uint32_t* crc,
                                  std::uint64_t resumeEnd, int destFolderFd);
    // Ends a run: closes the package and records the cause; returns the run's result. A run
    // that failed leaves none of its files (destFolderFd: -1 when it wrote none).
    bool Finish(SalvageFailure failure, int destFolderFd = -1);

    struct CreatedFile {
        EntryPath path;
        std::size_t firstNewLevel;
    };

    PackageFile m_inputFile;
    std::vector<std::uint64_t> m_entryOffsets;
    std::vector<WideString> m_pathParts;
    SalvageFailure m_lastFailure = SalvageFailure::None;
    std::uint64_t m_outputLimit = 0;
    OutputAllowance m_allowance;
    std::unique_ptr<OutputWriter> m_writer;    // this run's, when its thread could start
    std::vector<CreatedFile> m_createdFiles;   // this run's, in the order made
};
