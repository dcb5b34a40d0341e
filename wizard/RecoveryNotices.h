// Notices that explain why a recovery found nothing, where the usual advice ("select Advanced
// mode") would mislead: Advanced mode cannot help with these either.
#pragma once

#include <string>

struct PreviewOutcome;

extern const wchar_t kEncryptedNotice[];
extern const wchar_t kNoPackageNotice[];

// The notice that explains outcome, or null when the usual ending fits.
const wchar_t* RecoveryNoticeFor(const PreviewOutcome& outcome);

// Notices that say what cut a run short: too little memory, an output bound, a full work folder.
extern const wchar_t kOutOfMemoryNotice[];
extern const wchar_t kOutputBoundNotice[];
extern const wchar_t kWorkFolderFullNotice[];
extern const wchar_t kLeftOutPrefix[];

// The notice for outcome's cause when it is one of those three (with the parts the salvage left
// out, when it left out any); empty otherwise. Shown beside the run's usual ending.
std::wstring RunCauseNoticeFor(const PreviewOutcome& outcome);
