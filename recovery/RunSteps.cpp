/*
 * Maps each run step to the status text a page shows for it through one fixed table, searched in
 * order. StepText is the only way to read the table, so a preview and a save show the same words
 * for the same step.
 */
#include "recovery/RunSteps.h"

namespace {

struct StepEntry {
    RunStep step;
    const wchar_t* text;
};

// The engine passes show the same texts in the preview and in a Standard save.
const StepEntry kSteps[] = {
    {RunStep::PicturesStarting, L"Please wait while images are extracting.."},
    {RunStep::PicturesDone, L"Image extraction done.."},
    {RunStep::RecoveringImages, L"Recovering images from file..."},
    {RunStep::ScanStyles, L"Scanning....(1/6)"},
    {RunStep::ScanBody, L"Analyzing....(2/6)"},
    {RunStep::PruneMarkers, L"Preparing....(3/6)"},
    {RunStep::ParseStyles, L"Extracting....(4/6)"},
    {RunStep::ExtractItems, L"Writing data ....(5/6)"},
    {RunStep::JoinStyles, L"Verifying data ....(6/6)"},
    {RunStep::MakeRepairedFile, L"Making repaired file....(4/6)"},
    {RunStep::ExtractParts, L"Extracting data....(5/6)"},
    {RunStep::WriteParts, L"Writing data ....(5/6)"},
    {RunStep::CreateOutputStandard, L"Creating output file.."},
    {RunStep::CreateOutputAdvanced, L"Creating output file..."},
    {RunStep::SaveImages, L"Saving images...."},
};

} // namespace

const wchar_t* StepText(RunStep step)
{
    // A linear scan over the small table. Each step appears in it once, so the first match is the
    // only one.
    for (const StepEntry& entry : kSteps)
        if (entry.step == step) return entry.text;
    // A value that matches no entry gives an empty text rather than null, so callers can still
    // build a string from it.
    return L"";
}
