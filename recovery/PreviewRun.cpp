#include "recovery/PreviewRun.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "package/Zip.h"
#include "recovery/EngineSession.h"

#include <new>

namespace {

RunCause CauseOf(SalvageFailure failure)
{
    switch (failure) {
    case SalvageFailure::None: return RunCause::None;
    case SalvageFailure::Stopped: return RunCause::Stopped;
    case SalvageFailure::OutOfMemory: return RunCause::OutOfMemory;
    case SalvageFailure::WriteFailed:
    case SalvageFailure::NoDestination: return RunCause::WriteError;
    case SalvageFailure::OutputLimit: return RunCause::OutputLimit;
    case SalvageFailure::WorkFolderFull: return RunCause::WorkFolderFull;
    case SalvageFailure::OpenFailed:
    case SalvageFailure::ReadFailed: return RunCause::ReadError;
    }
    return RunCause::BadData;
}

} // namespace

bool SalvagePackage(const std::wstring& source, const std::wstring& salvageFolder,
                    ProgressSink* progress, RunCause& cause, bool& noPackage,
                    std::vector<std::wstring>* cutEntries, const SalvageLimits& limits)
{
    if (!MakePrivateFolder(salvageFolder)) {
        cause = RunCause::WriteError;
        return false;
    }
    Zip zip;
    zip.m_hProgressWnd = progress;
    zip.SetOutputLimit(limits.outputLimit);
    zip.SetFreeSpace(limits.freeSpace);
    const bool ok = zip.ExtractPackage(source, salvageFolder);
    cause = CauseOf(zip.LastFailure());
    if (ok && IsProcessRunning() == 0) cause = RunCause::Stopped;
    if (cutEntries) *cutEntries = zip.CutEntries();
    noPackage = ok && zip.EntryOffsets().empty() && cause == RunCause::None;
    return ok;
}

bool SalvageIsEncrypted(const std::wstring& salvageFolder)
{
    std::string manifest;
    if (!ReadWholeFile(WideToFsPath(salvageFolder) + "META-INF/manifest.xml", manifest, 16 << 20))
        return false;
    return manifest.find("encryption-data") != std::string::npos;
}

PreviewOutcome PreviewRun::Run(const PreviewRequest& request, RunObserver& observer)
{
    try {
        return RunSteps(request, observer);
    } catch (const std::bad_alloc&) {
        PreviewOutcome outcome;
        outcome.cause = RunCause::OutOfMemory;
        return outcome;
    }
}

PreviewOutcome PreviewRun::RunSteps(const PreviewRequest& request, RunObserver& observer)
{
    PreviewOutcome outcome;
    const bool standard = request.mode != 2;
    const std::wstring salvage = SalvageFolderFor(request.workFolder, request.source);
    if (!Salvage(request, salvage, observer, outcome)) return outcome;

    if (!standard) observer.StepStarted(RunStep::RecoveringImages);
    if (!PathExists(salvage)) {
        outcome.ending = PreviewEnding::NoData;
        return outcome;
    }

    // Pictures: the observer lists them (thumbnails) before the text is recovered.
    if (standard) observer.StepStarted(RunStep::PicturesStarting);
    outcome.pictures = FindPictureFiles(salvage);
    outcome.picturesListed = true;
    observer.PicturesFound(outcome.pictures);
    if (standard) observer.StepStarted(RunStep::PicturesDone);
    outcome.salvageFolder = salvage;
    outcome.encrypted = SalvageIsEncrypted(salvage);

    if (!standard) {
        outcome.ending = PreviewEnding::Success;
        return outcome;
    }
    if (outcome.encrypted) {
        // Encrypted parts inflate to noise: there is no text to look for.
        outcome.ending = PreviewEnding::NoData;
        outcome.cause = RunCause::BadData;
        return outcome;
    }
    RecoverText(observer, outcome);
    return outcome;
}

bool PreviewRun::Salvage(const PreviewRequest& request, const std::wstring& salvage,
                         RunObserver& observer, PreviewOutcome& outcome)
{
    RunCause cause = RunCause::None;
    if (!SalvagePackage(request.source, salvage, observer.Progress(), cause, outcome.noPackage, &outcome.cutEntries,
                        m_limits)) {
        outcome.ending = PreviewEnding::UnpackFailure;
        outcome.cause = cause;
        return false;
    }
    // A stopped salvage, and one that cut entries, keep what they wrote: the run goes on with it.
    outcome.cause = cause;
    return true;
}

void PreviewRun::RecoverText(RunObserver& observer, PreviewOutcome& outcome)
{
    const std::wstring content = outcome.salvageFolder + L"content.xml";
    if (!PathExists(content)) {
        outcome.ending = PreviewEnding::NoData;
        if (outcome.cause == RunCause::None) outcome.cause = RunCause::BadData;
        return;
    }
    EngineSession engine(observer);
    bool ok = engine.Open(content);
    for (RunStep pass : {RunStep::ScanStyles, RunStep::ScanBody, RunStep::PruneMarkers,
                         RunStep::ParseStyles, RunStep::ExtractItems}) {
        if (!ok) break;
        ok = engine.RunPass(pass);
    }
    if (ok) {
        ok = engine.JoinStylesAndWritePage(outcome.salvageFolder + L"output.html");
    }
    if (!ok) {
        outcome.ending = PreviewEnding::EngineAbort;
        // A page that could not be written into a work folder the salvage found full failed
        // for that reason.
        const bool folderFull = outcome.cause == RunCause::WorkFolderFull && engine.Cause() == RunCause::WriteError;
        if (!folderFull) outcome.cause = engine.Cause();
        return;
    }
    outcome.ending = PreviewEnding::Success;
    outcome.page = outcome.salvageFolder + L"output.html";
    // A run stopped on the way keeps what the passes found; the cause says it was stopped.
    if (outcome.cause == RunCause::None && IsProcessRunning() == 0) outcome.cause = RunCause::Stopped;
}
