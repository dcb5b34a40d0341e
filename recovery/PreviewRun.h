// The preview run without a GUI: from a source document and a work folder to the salvaged
// package, the pictures found in it and (in Standard mode) the preview page of its text.
//
//   PreviewRun run;
//   PreviewOutcome outcome = run.Run({source, workFolder, mode, stop}, observer);
//
// The run salvages the document into its salvage folder (SalvageFolderFor), lists the pictures
// to the observer, and in Standard mode runs the engine's six passes over content.xml and
// writes output.html. It reports each step to the observer on the calling thread and ends in
// one of the endings below, with the cause of an early end. The salvage and the passes poll the
// request's stop token; a stop request ends the run with the Stopped ending. PreviewRunner runs
// it on a thread of its own for the preview page; the benchmarks and tests call it directly.
#pragma once

#include "core/RunCause.h"
#include "core/StopToken.h"
#include "recovery/RecoveryMode.h"
#include "recovery/RunSteps.h"

#include <cstdint>
#include <string>
#include <vector>

// Lower bounds for a salvage than the ones it takes itself (0: its own), for callers with less
// room and for tests: on what it writes (Zip::SetOutputLimit), and the free space it assumes in
// the work folder (Zip::SetFreeSpace).
struct SalvageLimits {
    std::uint64_t outputLimit = 0;
    std::uint64_t freeSpace = 0;
};

struct PreviewRequest {
    std::wstring source;       // the document to recover
    std::wstring workFolder;   // an existing private folder, ending in '/'
    RecoveryMode mode = RecoveryMode::Standard;   // Standard: text and pictures; Advanced:
                                                  // pictures only
    StopToken stop;            // the run's; none: it runs to its end
};

enum class PreviewEnding {
    Success,         // Standard: the page was written; Advanced: the salvage was looked through
    EngineAbort,     // content.xml could not be opened, a pass failed, or the page not written
    NoData,          // nothing to show: no salvage folder, no package in the file, an
                     // encrypted document, or (Standard) no content.xml
    UnpackFailure,   // the package could not be read, or the salvage could not be written
    Stopped,         // the user stopped the run; the pictures salvaged so far are listed
};

struct PreviewOutcome {
    PreviewEnding ending = PreviewEnding::UnpackFailure;
    RunCause cause = RunCause::None;   // why the run did not succeed; None on success
    std::wstring salvageFolder;        // set once the pictures were looked for
    std::vector<std::wstring> pictures;
    bool picturesListed = false;       // the picture search ended (the list is complete)
    std::wstring page;                 // the preview page written (Standard success only)
    // Entries the salvage cut (a bound on its output, or a full work folder: cause OutputLimit
    // or WorkFolderFull, unless a later step ended the run for a cause of its own). The run went
    // on with what the salvage kept.
    std::vector<std::wstring> cutEntries;
    // Package facts, for notices that explain an ending.
    bool noPackage = false;            // not one ZIP header was found in the file
    bool encrypted = false;            // the salvaged manifest marks content.xml as encrypted
    bool encryptedWhole = false;       // ... and every part it lists came through whole, so a
                                       // save can repack the document still encrypted
};

class PreviewRun {
public:
    PreviewOutcome Run(const PreviewRequest& request, RunObserver& observer);
    // Lower salvage bounds for the runs of this object (none by default).
    void SetSalvageLimits(const SalvageLimits& limits) { m_limits = limits; }

private:
    PreviewOutcome RunSteps(const PreviewRequest& request, RunObserver& observer);
    bool Salvage(const PreviewRequest& request, const std::wstring& salvage, RunObserver& observer,
                 PreviewOutcome& outcome);
    void RecoverText(const PreviewRequest& request, RunObserver& observer, PreviewOutcome& outcome);

    SalvageLimits m_limits;
};

// Salvages source into salvageFolder (created when missing), until stop reads a stop request
// (cause Stopped). False when the package cannot be read or the salvage cannot be written;
// cause and noPackage say more. A salvage that cut entries returns true with cause OutputLimit
// or WorkFolderFull; cutEntries, when given, receives their names.
bool SalvagePackage(const std::wstring& source, const std::wstring& salvageFolder,
                    ProgressSink* progress, const StopToken& stop, RunCause& cause, bool& noPackage,
                    std::vector<std::wstring>* cutEntries = nullptr, const SalvageLimits& limits = {});
