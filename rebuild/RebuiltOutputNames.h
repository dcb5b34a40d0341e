// Names and files below the folder the user saves into. Nothing that already exists there is
// ever replaced: every file is created exclusively, and a name that is taken gets a numbered
// suffix ("name (1).odt", "name (2).odt", ...). Paths are file-system bytes.
//
// The saved files appear whole or not at all: their bytes are written to a file without a name
// (or, where the file system has no such files, under a temporary hidden name) in the same
// folder, flushed to disk, and only then linked under their final name, which never replaces
// anything. A save that is killed half-way leaves no file under a final name.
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

// A file being written in a folder, not yet under its final name.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();   // discards the file when it was not published
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Opens a new file without a final name in folder; false when none can be made.
    bool Open(const std::string& folder);
    // Appends bytes; false on any failure (a full disk included).
    bool Write(const char* data, size_t size);
    // Flushes the file to disk and links it as folder/name, or the first free numbered variant
    // (see CreateFreshFile), never replacing anything. False on any failure; the file is then
    // discarded.
    bool Publish(const std::string& name, std::string& createdPath);
    // Removes the file (nothing when it has been published).
    void Discard();

    // The temporary name, when the file system has no files without names (for tests).
    const std::string& TemporaryPath() const { return m_tempPath; }

private:
    int m_fd = -1;
    std::string m_folder;
    std::string m_tempPath;   // empty for a file without a name
};

// Copies the file at source to a fresh file folder/name through a PendingFile, so the copy
// appears whole or not at all. Returns false on any failure.
bool CopyToFreshFile(const std::string& source, const std::string& folder,
                     const std::string& name, std::string& createdPath);

// Writes bytes to a fresh file folder/name, as CopyToFreshFile does.
bool WriteFreshFile(const std::string& bytes, const std::string& folder,
                    const std::string& name, std::string& createdPath);
