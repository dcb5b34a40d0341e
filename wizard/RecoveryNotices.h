// Notices that explain why a recovery found nothing, where the usual advice ("select Advanced
// mode") would mislead: Advanced mode cannot help with these either.
#pragma once

struct PreviewOutcome;

extern const wchar_t kEncryptedNotice[];
extern const wchar_t kNoPackageNotice[];

// The notice that explains outcome, or null when the usual ending fits.
const wchar_t* RecoveryNoticeFor(const PreviewOutcome& outcome);
