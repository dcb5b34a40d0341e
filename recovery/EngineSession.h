// One content engine over one salvaged content.xml, driven pass by pass with each pass's step
// announced to the run's observer. The preview run and the save run both drive the engine
// through this, so they run the same passes under the same texts.
#pragma once

#include "engine/ContentParser.h"
#include "recovery/RunSteps.h"

#include <functional>
#include <string>

class EngineSession {
public:
    explicit EngineSession(RunObserver& observer);
    ~EngineSession();   // frees the engine's buffers
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Opens the content file; false (cause ReadError) when it cannot be opened.
    bool Open(const std::wstring& contentPath);

    // Announces step (one of ScanStyles .. ExtractItems) and runs its pass, unless an earlier
    // pass failed. True while every pass so far returned nonzero.
    bool RunPass(RunStep step);

    // The engine's passes in their order, from ScanStyles up to `last`, each as RunPass. After
    // each, goOn(what RunPass returned) tells whether to go on to the next. What the last pass
    // run returned.
    bool RunPasses(RunStep last, const std::function<bool(bool)>& goOn);

    // Announces JoinStyles, joins every item with its style and writes the preview page as the
    // items are joined; false (cause WriteError) when the page is not written whole.
    bool JoinStylesAndWritePage(const std::wstring& path);

    // Why the session failed, or None while it has not.
    RunCause Cause() const { return m_cause; }

private:
    RunObserver& m_observer;
    ContentParser m_engine;
    RunCause m_cause = RunCause::None;
};
