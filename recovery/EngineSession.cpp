/*
 * Drives a ContentParser through its passes in the order of a fixed table, and keeps in m_cause
 * the first failure. Calls are expected in this order: Open, then RunPass or RunPasses, then
 * JoinStylesAndWritePage. Once a cause is set, later steps are still announced to the observer but
 * do not run.
 */
#include "recovery/EngineSession.h"

namespace {

struct PassEntry {
    RunStep step;
    // A pass returns zero on failure; the engine's LastCause then says why.
    int (ContentParser::*run)();
};

// The engine's passes, in the order they run.
const PassEntry kPasses[] = {
    {RunStep::ScanStyles, &ContentParser::ScanStyleMarkers},
    {RunStep::ScanBody, &ContentParser::ScanBodyMarkers},
    {RunStep::PruneMarkers, &ContentParser::PruneNestedMarkers},
    {RunStep::ParseStyles, &ContentParser::ParseStyles},
    {RunStep::ExtractItems, &ContentParser::ExtractItems},
};

} // namespace

EngineSession::EngineSession(RunObserver& observer) : m_observer(observer)
{
    m_engine.SetProgressSink(observer.Progress());
}

EngineSession::~EngineSession()
{
    m_engine.FreeBuffers();
}

bool EngineSession::Open(const std::wstring& contentPath)
{
    if (m_engine.OpenContent(contentPath)) return true;
    m_cause = RunCause::ReadError;
    return false;
}

bool EngineSession::RunPass(RunStep step)
{
    m_observer.StepStarted(step);
    if (m_cause != RunCause::None) return false;
    // A step missing from the table runs nothing and returns the current state.
    for (const PassEntry& pass : kPasses) {
        if (pass.step != step) continue;
        if ((m_engine.*pass.run)() == 0) m_cause = m_engine.LastCause();
        break;
    }
    return m_cause == RunCause::None;
}

bool EngineSession::RunPasses(RunStep last, const std::function<bool(bool)>& goOn)
{
    bool ok = true;
    for (const PassEntry& pass : kPasses) {
        ok = RunPass(pass.step);
        // The run stops at last even when goOn would go on.
        if (pass.step == last || !goOn(ok)) break;
    }
    return ok;
}

bool EngineSession::JoinStylesAndWritePage(const std::wstring& path)
{
    m_observer.StepStarted(RunStep::JoinStyles);
    if (m_cause != RunCause::None) return false;
    if (m_engine.JoinStylesAndWriteHtml(path)) return true;
    m_cause = RunCause::WriteError;
    return false;
}
