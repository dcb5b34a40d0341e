// The work folder and the small file helpers around it.
//
// Everything the program writes, apart from what the user saves, goes into one folder,
// "sRecTmp123", in a place of the user's own: under $TMPDIR when that is a folder only this user
// can write in, else in the program's private folder in the user's cache (~/.cache/
// QuendrimarDorvellan), never in a folder that other users share, where one of them could
// create it first. The folder is created with mode 0700 and used only when it is a real folder
// (not a symbolic link) owned by this user; otherwise the helpers fail by their results.
// Cleaning never follows a symbolic link.
//
// These are free functions so pages, workers and tests reach them without the application
// object. Folder paths always end with '/'. Listings are sorted by name so results repeat.
#pragma once

#include <string>

// The work folder's path, ending with '/'. Creates the folder when it is missing. Returns an
// empty string when the folder cannot be made or is not a private folder of this user.
std::wstring GetWorkFolder();

// Removes everything inside folder (recursively); the folder itself stays. Symbolic links are
// removed as links, never followed. Failures are silent: what cannot go stays.
void DeleteFolderContents(std::wstring folder);

// Empties and removes the work folder (when it is a private folder of this user).
void CleanWorkFolder();

// Writes text into the work folder's "tmpWr.htm" as UTF-16LE code units (no byte-order mark,
// no markup). Returns the file's path, or an empty string when nothing was written.
std::wstring WriteMessagePage(std::wstring text);

// Writes the built-in wait page into the work folder as "temp.mht", replacing an older one.
// Returns 1 and sets path, or returns 0 with path emptied.
int ExtractWaitPage(std::wstring& path);

// Opens the help page kHelpFileName beside the program in the desktop's browser, or tells the
// user that it is missing, or where it is when no browser could show it.
void OpenHelpFile();

// The folder of the running program, ending with '/'.
std::wstring ProgramFolder();

// The name of the help file looked for in ProgramFolder().
extern const wchar_t kHelpFileName[];
