// Notices that explain why a recovery found nothing, where the usual advice ("select Advanced
// mode") would mislead: Advanced mode cannot help with these either. Every mode and the save
// of several documents give the same explanation for the same document.
#pragma once

#include <string>

struct PreviewOutcome;
struct SaveReport;

// A password-protected document whose parts came through whole: it can be repacked, not
// decrypted.
extern const wchar_t kEncryptedNotice[];
// A password-protected document whose encrypted parts were damaged.
extern const wchar_t kEncryptedDamagedNotice[];
extern const wchar_t kNoPackageNotice[];
// The status line and the Advanced log after the user stopped a run.
extern const wchar_t kStoppedStatus[];

// The notice that explains outcome, or null when the usual ending fits.
const wchar_t* RecoveryNoticeFor(const PreviewOutcome& outcome);

// The closing notice of a save: text (what the save page says of the run), followed by the
// documents whose ending has an explanation of its own, named under it. When every document
// was repacked still encrypted, "completed successfully" gives way to that explanation alone.
std::wstring WithSaveExplanations(const std::wstring& text, const SaveReport& report);

// document failed for a reason that WithSaveExplanations names, so the list of documents that
// were aborted leaves it out.
bool ExplainedApart(const SaveReport& report, const std::wstring& document);

// Notices that say what cut a run short: too little memory, an output bound, a full work folder.
extern const wchar_t kOutOfMemoryNotice[];
extern const wchar_t kOutputBoundNotice[];
extern const wchar_t kWorkFolderFullNotice[];
extern const wchar_t kLeftOutPrefix[];

// The notice for outcome's cause when it is one of those three (with the parts the salvage left
// out, when it left out any); empty otherwise. Shown beside the run's usual ending.
std::wstring RunCauseNoticeFor(const PreviewOutcome& outcome);
