// The steps of the recovery runs and the status text each shows, in one table, with the
// observer through which a run reports them and the cause that ends a run early.
#pragma once

#include "core/ProgressSink.h"
#include "core/RunCause.h"

#include <string>
#include <vector>

enum class RunStep {
    PicturesStarting,    // "Please wait while images are extracting.."
    PicturesDone,        // "Image extraction done.."
    RecoveringImages,    // Advanced preview: "Recovering images from file..."
    ScanStyles,          // engine pass 1
    ScanBody,            // engine pass 2
    PruneMarkers,        // engine pass 3
    ParseStyles,         // engine pass 4
    ExtractItems,        // engine pass 5
    JoinStyles,          // engine pass 6
    MakeRepairedFile,    // Advanced save: rebuilt content.xml
    ExtractParts,        // Advanced save: parts taken over
    WriteParts,          // Advanced save: package written
    CreateOutputStandard,
    CreateOutputAdvanced,
    SaveImages,          // Advanced save: pictures copied
};

// The status text of a step, as the user sees it.
const wchar_t* StepText(RunStep step);

// Receives what a run does, on the run's own thread. Every member has a default that ignores it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // A step is about to run; a page shows StepText(step).
    virtual void StepStarted(RunStep) {}
    // The pictures of the salvaged package, in folder order; the observer lists them (as
    // thumbnails) before the run goes on.
    virtual void PicturesFound(const std::vector<std::wstring>&) {}
    // The sink that follows the salvage's and the engine's progress; null for none.
    virtual ProgressSink* Progress() { return nullptr; }
};
