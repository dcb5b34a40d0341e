/*
 * Holds the notice texts and the two functions that choose among them from a recovery outcome.
 * RecoveryNoticeFor tests encryption before a missing package, so an outcome flagged both ways
 * gets the encryption notice. RunCauseNoticeFor maps the run's cause to its notice and, for an
 * output bound or a full work folder, appends a list of the parts the salvage cut.
 */
#include "wizard/RecoveryNotices.h"

#include "recovery/PreviewRun.h"

const wchar_t kEncryptedNotice[] =
    L"This document is protected by a password. Its contents are encrypted and cannot be "
    L"recovered.";
const wchar_t kNoPackageNotice[] =
    L"This file holds no OpenDocument package: no part of a ZIP package was found in it, so "
    L"there is nothing to recover.";

const wchar_t* RecoveryNoticeFor(const PreviewOutcome& outcome)
{
    if (outcome.encrypted) return kEncryptedNotice;
    if (outcome.noPackage) return kNoPackageNotice;
    return nullptr;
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
    // At most five names are listed; for example, seven cut parts a to g give " Left out: a, b, c,
    // d, e and 2 more."
    const std::size_t kNamed = 5;
    if (cut.empty()) return std::wstring();
    std::wstring text = kLeftOutPrefix;
    for (std::size_t i = 0; i < cut.size() && i < kNamed; ++i) {
        if (i > 0) text += L", ";
        text += cut[i];
    }
    if (cut.size() > kNamed) text += L" and " + std::to_wstring(cut.size() - kNamed) + L" more";
    return text + L".";
}

} // namespace

std::wstring RunCauseNoticeFor(const PreviewOutcome& outcome)
{
    switch (outcome.cause) {
    // The memory notice never carries the list of cut parts, even when the outcome names some.
    case RunCause::OutOfMemory: return kOutOfMemoryNotice;
    case RunCause::OutputLimit: return kOutputBoundNotice + LeftOutList(outcome.cutEntries);
    case RunCause::WorkFolderFull: return kWorkFolderFullNotice + LeftOutList(outcome.cutEntries);
    default: return std::wstring();
    }
}
