#include "wizard/PreviewEndingLook.h"

#include "recovery/PreviewRun.h"
#include "wizard/support/RecoveryNotices.h"

namespace {

const wchar_t kDone[] = L"Repairing process completed successfully.";
const wchar_t kStatusAborted[] = L"Repairing process aborted.";
// Standard: the message pages.
const wchar_t kNoData[] = L"No data has been found to recover,select Advanced mode to recover data.";
const wchar_t kEngineAborted[] = L"Repair process aborted, please again start recovery to recover the data.";
const wchar_t kUnpackAborted[] =
    L"Repairing process aborted, please again start recovery process to recover data.";
const wchar_t kStopped[] = L"Repairing process stopped, please again start recovery to recover the data.";
// Advanced: the log's closing lines.
const wchar_t kAdvancedNoData[] = L"No data to recover,please select standard mode to recover the data.";

// Standard, nothing to show. why: a notice that explains the ending better than the usual
// advice (an encrypted document, a file that is no package, what cut the run short); shown
// whether pictures were found or not. Without one, the advice is a box only when no picture
// was found either.
void NoDataLook(PreviewEndingLook& look, const std::wstring& why, bool noPictures)
{
    if (!why.empty())
        look.notices.push_back(why);
    else if (noPictures)
        look.notices.push_back(kNoData);
    look.messagePage = why.empty() ? kNoData : why;
    look.rewindBar = true;
}

PreviewEndingLook StandardLook(const PreviewOutcome& outcome)
{
    PreviewEndingLook look;
    const wchar_t* why = RecoveryNoticeFor(outcome);
    // Too little memory, a bound or a full work folder: said beside the usual ending, or in
    // place of the no-data advice, which would mislead.
    const std::wstring causeNotice = RunCauseNoticeFor(outcome);
    if (!causeNotice.empty() && outcome.ending != PreviewEnding::NoData) look.notices.push_back(causeNotice);
    switch (outcome.ending) {
    case PreviewEnding::Success:
        // "completed" only once the page is on screen.
        look.showPreview = true;
        look.statusText = kDone;
        look.repairDone = true;
        break;
    case PreviewEnding::Stopped:
        // The pictures salvaged before the stop stay listed; no page of text is shown.
        look.messagePage = kStopped;
        look.statusText = kStoppedStatus;
        break;
    case PreviewEnding::EngineAbort:
        if (why) {
            NoDataLook(look, why, outcome.pictures.empty());
        } else {
            look.messagePage = kEngineAborted;
            look.statusText = kStatusAborted;
        }
        break;
    case PreviewEnding::NoData:
        look.forgetPictures = !outcome.picturesListed;
        NoDataLook(look, why ? std::wstring(why) : causeNotice, outcome.pictures.empty());
        break;
    case PreviewEnding::UnpackFailure:
        look.messagePage = kUnpackAborted;
        look.statusText = kStatusAborted;
        break;
    }
    return look;
}

PreviewEndingLook AdvancedLook(const PreviewOutcome& outcome)
{
    PreviewEndingLook look;
    // Too little memory, a bound or a full work folder: said beside the usual ending.
    const std::wstring causeNotice = RunCauseNoticeFor(outcome);
    if (!causeNotice.empty()) look.notices.push_back(causeNotice);
    switch (outcome.ending) {
    case PreviewEnding::Success:
        look.logLine = look.statusText = kDone;
        break;
    case PreviewEnding::Stopped:
        // The pictures salvaged before the stop stay listed.
        look.logLine = look.statusText = kStoppedStatus;
        break;
    case PreviewEnding::NoData:
        // A file without a package or an encrypted document: the same explanation as in
        // Standard mode, where "select standard mode" would mislead.
        if (const wchar_t* why = RecoveryNoticeFor(outcome)) {
            look.notices.push_back(why);
            look.logLine = why;
        } else {
            look.logLine = kAdvancedNoData;
        }
        break;
    case PreviewEnding::EngineAbort:
    case PreviewEnding::UnpackFailure:
        look.logLine = kStatusAborted;
        break;
    }
    return look;
}

} // namespace

PreviewEndingLook EndingLookFor(const PreviewOutcome& outcome, int mode)
{
    return mode == 2 ? AdvancedLook(outcome) : StandardLook(outcome);
}
