#include "recovery/PreviewRun.h"

#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "package/Zip.h"
#include "recovery/EncryptedPackage.h"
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
    // A scan that was stopped found no header only because it did not look at the whole file.
    noPackage = ok && zip.EntryOffsets().empty() && cause == RunCause::None;
    return ok;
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
    const bool stopped = outcome.cause == RunCause::Stopped;

    if (!standard) observer.StepStarted(RunStep::RecoveringImages);
    if (!PathExists(salvage)) {
        outcome.ending = stopped ? PreviewEnding::Stopped : PreviewEnding::NoData;
        return outcome;
    }

    // Encrypted parts inflate to noise: none is shown, as a picture or as text.
    EncryptedPackage sealed;
    sealed.Read(WideToFsPath(salvage));
    outcome.encrypted = sealed.ContentEncrypted();

    // Pictures: the observer lists them (thumbnails) before the text is recovered. A run stopped
    // during the salvage lists every picture salvaged before the stop.
    if (standard) observer.StepStarted(RunStep::PicturesStarting);
    const std::string salvageBytes = WideToFsPath(salvage);
    for (std::wstring& picture : FindPictureFiles(salvage)) {
        const std::string path = WideToFsPath(picture);
        if (!sealed.IsEncryptedPart(path.substr(salvageBytes.size())))
            outcome.pictures.push_back(std::move(picture));
    }
    outcome.picturesListed = true;
    observer.PicturesFound(outcome.pictures);
    if (standard) observer.StepStarted(RunStep::PicturesDone);
    outcome.salvageFolder = salvage;

    if (stopped || IsProcessRunning() == 0) {
        outcome.ending = PreviewEnding::Stopped;
        outcome.cause = RunCause::Stopped;
        return outcome;
    }
    if (outcome.noPackage) {
        outcome.ending = PreviewEnding::NoData;
        outcome.cause = RunCause::BadData;
        return outcome;
    }
    if (outcome.encrypted) {
        // The engine never runs over an encrypted content.xml. Whether the document can be
        // repacked as it was decides what the notice says.
        outcome.encryptedWhole = sealed.SurvivedWhole(WideToFsPath(request.source));
        outcome.ending = PreviewEnding::NoData;
        outcome.cause = RunCause::BadData;
        return outcome;
    }
    if (!standard) {
        outcome.ending = PreviewEnding::Success;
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
    if (!IsEmptyOrHoldsOdfMarkup(WideToFsPath(content))) {
        // Noise without any markup (an encrypted part whose manifest was lost): the engine
        // never runs over it, so nothing of it is shown as text.
        outcome.ending = PreviewEnding::EngineAbort;
        outcome.cause = RunCause::BadData;
        return;
    }
    EngineSession engine(observer);
    bool ok = engine.Open(content);
    if (ok) ok = engine.RunPasses(RunStep::ExtractItems, [](bool passed) { return passed; });
    if (ok) {
        ok = engine.JoinStylesAndWritePage(outcome.salvageFolder + L"output.html");
    }
    // The passes end early when stopped and may still return 1: a stopped run shows no page
    // made of what they found before the stop.
    if (IsProcessRunning() == 0) {
        outcome.ending = PreviewEnding::Stopped;
        outcome.cause = RunCause::Stopped;
        return;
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
}
