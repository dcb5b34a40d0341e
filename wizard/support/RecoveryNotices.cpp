/*
 * Holds the wording of the recovery notices and builds them from run results. RecoveryNoticeFor
 * picks one fixed notice from a preview outcome. WithSaveExplanations joins the save page's text
 * with one headed paragraph per non-empty list of a SaveReport, separated by blank lines.
 * ExplainedApart tells which documents those paragraphs already name. RunCauseNoticeFor adds the
 * cause of a cut-short run and names up to five left-out parts. The functions share no state and
 * may be called in any order.
 */
#include "wizard/support/RecoveryNotices.h"

#include "recovery/PreviewRun.h"
#include "recovery/RebuildRun.h"
#include "recovery/SaveRun.h"

#include <algorithm>

const wchar_t kEncryptedNotice[] =
    L"This document is protected by a password. Its contents are encrypted and cannot be "
    L"shown or recovered as text. Saving repacks it with its encrypted contents unchanged, not "
    L"decrypted: the saved document asks for the password when it is opened.";
const wchar_t kEncryptedDamagedNotice[] =
    L"This document is protected by a password and its encrypted contents were damaged. They "
    L"cannot be recovered.";
const wchar_t kNoPackageNotice[] =
    L"This file holds no OpenDocument package: no part of a ZIP package was found in it, so "
    L"there is nothing to recover.";
const wchar_t kStoppedStatus[] = L"Repairing process stopped.";

namespace {

// Headings for the save's closing notice; each is followed by the documents of one SaveReport
// list, one per line.
const wchar_t kSaveRepackedList[] =
    L"The following odt file(s) are protected by a password. They were repacked with their "
    L"encrypted contents unchanged, not decrypted, and ask for the password when opened:";
const wchar_t kSaveEncryptedDamagedList[] =
    L"The following odt file(s) are protected by a password and their encrypted contents were "
    L"damaged. They cannot be recovered:";
const wchar_t kSaveNoPackageList[] =
    L"The following file(s) hold no OpenDocument package, so there is nothing to recover in "
    L"them:";
const wchar_t kSavePartsTooLargeList[] =
    L"Part of the following odt file(s) unpacks to far more data than any real document holds, "
    L"so it was left out; the rest was recovered as usual:";
const wchar_t kSaveWorkFolderFullList[] =
    L"The disk that holds the work folder filled while the following odt file(s) were unpacked, "
    L"so not all of them could be recovered. Free some disk space and save them again:";

// Exact match of the whole wide string, by linear search, so a document must be named the same way
// in the list and in the query.
bool Holds(const std::vector<std::wstring>& list, const std::wstring& document)
{
    return std::find(list.begin(), list.end(), document) != list.end();
}

} // namespace

const wchar_t* RecoveryNoticeFor(const PreviewOutcome& outcome)
{
    // An encrypted outcome wins over noPackage; encryptedWhole then chooses between the repack
    // notice and the damaged one.
    if (outcome.encrypted) return outcome.encryptedWhole ? kEncryptedNotice : kEncryptedDamagedNotice;
    if (outcome.noPackage) return kNoPackageNotice;
    return nullptr;
}

std::wstring WithSaveExplanations(const std::wstring& text, const SaveReport& report)
{
    std::wstring notice;
    // Puts a blank line before every paragraph but the first, so the notice never starts with an
    // empty line.
    auto paragraph = [&](const std::wstring& words) {
        if (!notice.empty()) notice += L"\n\n";
        notice += words;
    };
    // "completed successfully" would say more than was done when every document was only
    // repacked.
    const bool onlyRepacked = !report.results.empty() &&
                              report.encryptedRepacked.size() == report.results.size();
    // With three results, all three in encryptedRepacked, and text equal to kSaveCompletedAll, the
    // text is dropped and the notice opens with the repacked heading. An empty report never counts
    // as only repacked.
    if (!text.empty() && !(onlyRepacked && text == kSaveCompletedAll)) paragraph(text);
    // The order of this list fixes the order of the paragraphs; a list with no documents adds
    // nothing.
    for (const auto& [heading, list] :
         {std::pair<const wchar_t*, const std::vector<std::wstring>*>{kSaveRepackedList, &report.encryptedRepacked},
          {kSaveEncryptedDamagedList, &report.encryptedDamaged},
          {kSaveNoPackageList, &report.noPackage},
          {kSavePartsTooLargeList, &report.partsTooLarge},
          {kSaveWorkFolderFullList, &report.workFolderFull}}) {
        if (list->empty()) continue;
        std::wstring words = heading;
        for (const std::wstring& document : *list) words += L"\n" + document;
        paragraph(words);
    }
    // Empty when text adds nothing and every list is empty.
    return notice;
}

bool ExplainedApart(const SaveReport& report, const std::wstring& document)
{
    // Only the damaged and no-package lists count here; the other lists of the report do not.
    return Holds(report.encryptedDamaged, document) || Holds(report.noPackage, document);
}

const wchar_t kOutOfMemoryNotice[] =
    L"There is not enough memory to recover this document. Close other programs and start the "
    L"recovery again.";
const wchar_t kOutputBoundNotice[] =
    L"Part of this document unpacks to far more data than any real document holds, so it was left "
    L"out; the rest was unpacked as usual.";
const wchar_t kWorkFolderFullNotice[] =
    L"The disk that holds the work folder is full, so not all of this document could be unpacked. "
    L"Free some disk space and start the recovery again.";
const wchar_t kLeftOutPrefix[] = L" Left out: ";

namespace {

// " Left out: a, b, c and 4 more." for the parts the salvage cut; empty when it cut none.
std::wstring LeftOutList(const std::vector<std::wstring>& cut)
{
    const std::size_t kNamed = 5;
    if (cut.empty()) return std::wstring();
    // The prefix starts with a space so it can follow the notice's closing period directly.
    std::wstring text = kLeftOutPrefix;
    for (std::size_t i = 0; i < cut.size() && i < kNamed; ++i) {
        if (i > 0) text += L", ";
        text += cut[i];
    }
    // With seven cut parts a to g this gives " Left out: a, b, c, d, e and 2 more."
    if (cut.size() > kNamed) text += L" and " + std::to_wstring(cut.size() - kNamed) + L" more";
    return text + L".";
}

} // namespace

std::wstring RunCauseNoticeFor(const PreviewOutcome& outcome)
{
    // Only the output limit and the full work folder carry the list of cut parts; any other cause
    // gives an empty string.
    switch (outcome.cause) {
    case RunCause::OutOfMemory: return kOutOfMemoryNotice;
    case RunCause::OutputLimit: return kOutputBoundNotice + LeftOutList(outcome.cutEntries);
    case RunCause::WorkFolderFull: return kWorkFolderFullNotice + LeftOutList(outcome.cutEntries);
    default: return std::wstring();
    }
}
