// Salvage of a damaged ZIP package without its central directory.
//
// ExtractPackage scans the whole file for local-header and central-directory signatures, then
// walks the recorded offsets in file order and writes every entry whose header and data hold
// up into the destination folder under the entry's own path: entries whose two sizes are equal
// are copied, all others are inflated as raw deflate streams. Progress goes to m_hProgressWnd
// (0 to 1000); clearing the application's running flag ends the run early. LastFailure says
// why a run failed or ended early.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ProgressSink.h"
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
    // Ends a run: closes the package and records the cause; returns the run's result.
    bool Finish(SalvageFailure failure);

    PackageFile m_inputFile;
    std::vector<std::uint64_t> m_entryOffsets;
    std::vector<WideString> m_pathParts;
    SalvageFailure m_lastFailure = SalvageFailure::None;
};
