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
