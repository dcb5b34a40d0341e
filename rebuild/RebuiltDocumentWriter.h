// The save step: turns one damaged source document into a repaired document in the folder the
// user chose, with, on request, its pictures and (in Standard mode) the page of recovered text.
//
// For each document the writer salvages the package again into the work folder, runs the
// content engine's passes over its content.xml (in Standard mode they make the page of
// recovered text), rebuilds content.xml from what survived (BuildRebuiltContent), takes the
// other parts over from the salvage when they are there and parse (the built-in template's
// otherwise), assembles the package in the work folder's "sampleDir" and writes it into the
// destination under a new name. Nothing in the destination is ever replaced, and every file
// written there appears whole or not at all (PendingFile).
//
// The writer runs on a worker thread. It polls the application's running flag between its
// steps (and the salvage and the engine poll it inside theirs) and stops when it reads 0.
#pragma once

#include "core/ProgressSink.h"
#include "rebuild/RebuiltContent.h"

#include <ctime>
#include <functional>
#include <string>

struct RebuildRequest {
    std::wstring source;          // the damaged document
    std::wstring destination;     // the folder chosen on the save page
    std::wstring workFolder;      // the private work folder, ending in '/'
    bool saveImages = true;       // copy the pictures under "Images"
    int recoveryMode = 1;         // 1 Standard (also saves the HTML page), 2 Advanced
    std::time_t when = 0;         // time stamp of the output names; 0 means now
};

enum class RebuildOutcome { Saved, Failed, Stopped };

struct RebuildResult {
    RebuildOutcome outcome = RebuildOutcome::Failed;
    std::wstring document;        // the repaired document written, or empty
    std::wstring htmlPage;        // the page of recovered text written, or empty
    std::wstring imagesFolder;    // the folder the pictures went to, or empty
    int imagesSaved = 0;
    int imagesFailed = 0;         // pictures that could not be written
    bool writeFailed = false;     // an output (the document, the page, a picture or their
                                  // folder) could not be written: the save failed
    RebuiltContentStats content;  // what the rebuilt content.xml kept

    // No text of the document could be kept, so no document was written, but some of its
    // pictures were saved.
    bool PicturesOnly() const
    {
        return document.empty() && imagesSaved > 0 && !content.KeptContent();
    }
};

class RebuiltDocumentWriter {
public:
    // Runs the whole save step for one document.
    RebuildResult Run(const RebuildRequest& request);

    // Receives the progress of every step; null means nobody listens.
    ProgressSink* m_hProgressWnd = nullptr;

    // Receives each step text ("Scanning....(1/6)", ...), on the writer's thread.
    std::function<void(const std::wstring&)> m_onStatus;

private:
    void Status(const wchar_t* text);
};

// The texts of the save step.
extern const wchar_t kSaveCompletedOne[];    // "Repairing process completed successfully..."
extern const wchar_t kSaveAborted[];         // "Repairing process aborted."
extern const wchar_t kSaveCompletedAll[];    // "Recovery for selected odt file(s) has been ..."
extern const wchar_t kSavePicturesOnly[];    // no text kept, the pictures saved
