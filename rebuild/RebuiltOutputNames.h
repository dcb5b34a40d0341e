// Names and files below the folder the user saves into. Nothing that already exists there is
// ever replaced: every file is created exclusively, and a name that is taken gets a numbered
// suffix ("name (1).odt", "name (2).odt", ...). Paths are file-system bytes.
#pragma once

#include <ctime>
#include <string>

// strftime in the C locale on local time, e.g. "(%b-%d-%Y)(%I-%M-%S-%p)".
std::string FormatLocalTime(const char* format, std::time_t when);

// The file name of a source path without its folder and without a final ".odt" (any case).
std::wstring DocumentStem(const std::wstring& sourcePath);

// The name of the repaired document: stem, then "(%b-%d-%Y)(%I-%M-%S-%p)", then ".odt". A stem
// too long for a file name (with ".html" in place of ".odt" and a numbered suffix) is cut short.
std::wstring RepairedDocumentName(const std::wstring& sourcePath, std::time_t when);

// The name of a picture folder: stem followed by "%b-%d-%Y(%I-%M-%S-%p)", the stem cut short
// as above when needed.
std::wstring ImageFolderName(const std::wstring& sourcePath, std::time_t when);

// True when path is an existing folder this process may create files in.
bool IsWritableFolder(const std::string& path);

// name with the n-th suffix before its extension: "a.odt", "a (1).odt", ... (n = 0 is name).
std::string NumberedName(const std::string& name, int n, bool keepExtension);

// Creates folder/name, or the first free numbered variant, as a new file (never following a
// link, never replacing anything). Returns an open descriptor and sets createdPath, or -1.
int CreateFreshFile(const std::string& folder, const std::string& name, std::string& createdPath);

// Creates folder/name, or the first free numbered variant, as a new folder. Returns false when
// none could be made.
bool CreateFreshFolder(const std::string& folder, const std::string& name,
                       std::string& createdPath);

// folder/name when it already is a real folder (not a link), else a fresh folder as above.
bool UseOrCreateFolder(const std::string& folder, const std::string& name,
                       std::string& path);

// Copies the file at source to a fresh file folder/name (see CreateFreshFile). A copy that
// fails half-way is removed. Returns false on any failure.
bool CopyToFreshFile(const std::string& source, const std::string& folder,
                     const std::string& name, std::string& createdPath);

// Writes bytes to a fresh file folder/name, as CopyToFreshFile does.
bool WriteFreshFile(const std::string& bytes, const std::string& folder,
                    const std::string& name, std::string& createdPath);
