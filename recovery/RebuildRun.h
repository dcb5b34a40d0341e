// The save step without a GUI: turns one damaged source document into a repaired document in
// the folder the user chose, with, on request, its pictures and (in Standard mode) the page of
// recovered text.
//
// The run salvages the package again into the work folder (the save page removed the
// preview's), drives the content engine through the same passes and step texts as the preview
// (EngineSession), rebuilds content.xml from what survived (BuildRebuiltContent), takes the
// other parts over from the salvage when they are there and parse (the built-in template's
// otherwise), assembles the package in the work folder's "sampleDir" and writes it into the
// destination under a new name. Nothing in the destination is ever replaced, and every file
// written there appears whole or not at all (PendingFile). The destination is opened once, when
// the run begins, and every output is made through that handle (OutputFolder); the salvage and
// assembly folders are likewise reached through handles, and no link in the work folder is
// followed.
//
// A password-protected document is never decrypted nor read as text: it is repacked with its
// encrypted parts and manifest exactly as the source stored them (EncryptedPackage), or, when
// one of them did not survive whole, not written at all.
//
// It polls the request's stop token between its steps (the salvage, the engine and the writer
// poll it inside theirs) and stops once a stop is requested.
#pragma once

#include "core/RunCause.h"
#include "core/StopToken.h"
#include "rebuild/RebuiltContent.h"
#include "recovery/PreviewRun.h"
#include "recovery/RecoveryMode.h"
#include "recovery/RunSteps.h"

#include <ctime>
#include <string>
#include <vector>

struct RebuildRequest {
    std::wstring source;          // the damaged document
    std::wstring destination;     // the folder chosen on the save page
    std::wstring workFolder;      // the private work folder, ending in '/'
    bool saveImages = true;       // copy the pictures under "Images"
    RecoveryMode recoveryMode = RecoveryMode::Standard;   // Standard also saves the HTML page
    std::time_t when = 0;         // time stamp of the output names; 0 means now
    SalvageLimits salvageLimits;  // lower bounds on the salvage's output, for tests
    StopToken stop;               // the run's; none: it runs to its end
};

enum class RebuildOutcome { Saved, Failed, Stopped };

struct RebuildResult {
    RebuildOutcome outcome = RebuildOutcome::Failed;
    RunCause cause = RunCause::None;   // why the run failed or stopped
    std::wstring document;        // the repaired document written, or empty
    std::wstring htmlPage;        // the page of recovered text written, or empty
    std::wstring imagesFolder;    // the folder the pictures went to, or empty
    int imagesSaved = 0;
    int imagesFailed = 0;         // pictures that could not be written
    bool writeFailed = false;     // an output (the document, the page, a picture or their
                                  // folder) could not be written: the save failed
    RebuiltContentStats content;  // what the rebuilt content.xml kept
    bool encrypted = false;       // password-protected: repacked with its encrypted parts as
                                  // they were stored (never decrypted), or failed
    bool encryptedDamaged = false;   // ... failed because a part did not survive whole
    bool noPackage = false;       // the file holds no ZIP package at all
    // Parts the salvage left out (an output bound, or a full work folder: salvageCut says
    // which); the document was repaired from the rest.
    std::vector<std::wstring> cutEntries;
    RunCause salvageCut = RunCause::None;

    // No text of the document could be kept, so no document was written, but some of its
    // pictures were saved.
    bool PicturesOnly() const
    {
        return document.empty() && imagesSaved > 0 && !content.KeptContent();
    }
};

class RebuildRun {
public:
    // Runs the whole save step for one document, reporting its steps to observer.
    RebuildResult Run(const RebuildRequest& request, RunObserver& observer);
    // The same without anybody listening.
    RebuildResult Run(const RebuildRequest& request);
};

// The texts of the save step.
extern const wchar_t kSaveCompletedOne[];    // "Repairing process completed successfully..."
extern const wchar_t kSaveAborted[];         // "Repairing process aborted."
extern const wchar_t kSaveCompletedAll[];    // "Recovery for selected odt file(s) has been ..."
extern const wchar_t kSavePicturesOnly[];    // no text kept, the pictures saved
extern const wchar_t kSaveRepackedEncrypted[];   // password-protected, repacked not decrypted
extern const wchar_t kSaveEncryptedDamaged[];    // password-protected, contents damaged
extern const wchar_t kSaveNoPackage[];           // the file holds no package
