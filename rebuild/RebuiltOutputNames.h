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

// name with the n-th suffix before its extension: "a.odt", "a (1).odt", ... (n = 0 is name).
std::string NumberedName(const std::string& name, int n, bool keepExtension);

// A folder that outputs are made in, held by a handle: every file and folder is created
// relative to it, so that its path (or that of a folder inside it) given to another folder or
// to a link while a save runs sends nothing elsewhere.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the folder the user chose. Links in its path are followed once, now: the folder
    // reached then is the one written into for as long as this object lives.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }
    // The folder's path as opened, for showing; never used to reach it again.
    const std::string& Path() const { return m_path; }
    std::string PathOf(const std::string& name) const;

    // Creates name, or the first free numbered variant, as a new file (never through a link,
    // never replacing anything). Returns an open descriptor and sets createdPath, or -1.
    int CreateFreshFile(const std::string& name, std::string& createdPath) const;
    // Creates name, or the first free numbered variant, as a new folder and opens it as sub.
    bool CreateFreshFolder(const std::string& name, OutputFolder& sub) const;
    // Opens name as sub when it already is a real folder (a link is not), else a fresh folder
    // as above.
    bool UseOrCreateFolder(const std::string& name, OutputFolder& sub) const;

private:
    int m_fd = -1;
    std::string m_path;
};

// The same for a folder given by its path (opened once per call).
int CreateFreshFile(const std::string& folder, const std::string& name, std::string& createdPath);
bool CreateFreshFolder(const std::string& folder, const std::string& name,
                       std::string& createdPath);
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
    bool Open(const OutputFolder& folder);
    bool Open(const std::string& folder);
    // Appends bytes; false on any failure (a full disk included).
    bool Write(const char* data, size_t size);
    // Copies the rest of the file open as in; false on any failure of the read or the write.
    bool CopyFrom(int in);
    // Flushes the file to disk and links it as name in its folder, or the first free numbered
    // variant (see CreateFreshFile), never replacing anything. False on any failure; the file
    // is then discarded.
    bool Publish(const std::string& name, std::string& createdPath);
    // Removes the file (nothing when it has been published).
    void Discard();

    // The temporary name, when the file system has no files without names (for tests).
    const std::string& TemporaryPath() const { return m_tempPath; }

private:
    int m_fd = -1;
    int m_dirFd = -1;
    std::string m_folder;     // the folder's path, for the names reported
    std::string m_tempName;   // empty for a file without a name
    std::string m_tempPath;
};

// Copies the file open as source to a fresh file name in folder through a PendingFile, so the
// copy appears whole or not at all. Returns false on any failure.
bool CopyToFreshFile(int source, const OutputFolder& folder, const std::string& name,
                     std::string& createdPath);
// The same for a source given by its path (never read through a link) and a folder path.
bool CopyToFreshFile(const std::string& source, const std::string& folder,
                     const std::string& name, std::string& createdPath);

// Gives the file rel below the folder open as fromDir (a work file that is done with; never
// reached through a link) a fresh name in folder as a second hard link, when both lie on one
// file system: nothing is copied. The file first gets the permissions a new file gets (0644
// less the process's umask) and is flushed to disk, as a copy is. False, with nothing made,
// when it cannot (another file system, one without hard links, a file linked elsewhere
// already), for the caller to copy it instead.
bool LinkToFreshFile(int fromDir, const std::string& rel, const OutputFolder& folder,
                     const std::string& name, std::string& createdPath);
