// The rules for the files a run works with, in one place: the document's name and its salvage
// folder, which salvaged files are pictures, whole-file reads and writes, and path checks.
//
// Paths are wide strings for callers that hold wide paths and byte strings (the file system's
// own form, see core/FsPath.h) for the rest. Folder paths end with '/'.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The last part of a path: what follows its last '/', or the whole path when it has none.
std::wstring PathLeaf(const std::wstring& path);

// The name a document's salvage folder takes inside the work folder: the part of the path after
// its last '/', or the whole path when it has none. A name that could not be a folder of its own
// beside the work folder's other files ("", ".", "..", or one of the names the runs use
// themselves) becomes "document.odt". Bytes of the name that are not UTF-8 become '_': the
// browser cannot load a page from such a folder.
std::wstring DocumentFileName(const std::wstring& source);

// workFolder + DocumentFileName(source) + '/'.
std::wstring SalvageFolderFor(const std::wstring& workFolder, const std::wstring& source);

// Creates folder (ending in '/') with mode 0700 when it is missing; true when a real folder
// (not a link) stands there afterwards.
bool MakePrivateFolder(const std::wstring& folder);

// True for the extensions of the pictures a package carries (jpg, bmp, png, gif, emf, jpeg,
// wmf), in any case.
bool IsPictureFileName(const std::string& name);

// Every picture file below folder, searched recursively without following links; names sorted
// so results repeat. Paths are full paths.
std::vector<std::wstring> FindPictureFiles(const std::wstring& folder);

// The regular files below the folder open as dirFd (which it closes), as names relative to it
// ("Pictures/a.png"), folder by folder in name order. Entries are examined without following
// links and sub-folders are opened through their folder's handle, so a link, or a folder
// swapped for one meanwhile, leads nowhere. A folder that cannot be read is passed over.
std::vector<std::string> RegularFilesBelow(int dirFd);

// Reads a regular file (never through a link) whole into bytes. False when it is not a regular
// file, cannot be read, or is larger than maxBytes.
bool ReadWholeFile(const std::string& path, std::string& bytes,
                   std::size_t maxBytes = static_cast<std::size_t>(-1));

// The same for a file already open as fd (which stays open).
bool ReadWholeFd(int fd, std::string& bytes, std::size_t maxBytes = static_cast<std::size_t>(-1));

// Handles of folders, so that work inside a folder stays in that folder even when its path is
// given to another folder (or a link) meanwhile. Each returns an open descriptor or -1.
//
// The folder at path, opened once now. A link in the path is followed: the caller chose it.
int OpenFolder(const std::string& path);
// The folder at path, refused when path itself is a link (the folders above it are the
// caller's). A trailing '/' is ignored rather than let it follow a link.
int OpenFolderNoFollow(const std::string& path);
// The entry rel ('/'-separated, below the folder open as dirFd) opened with flags, never
// through a link at any of its parts; "..", "." and empty parts are refused.
int OpenBelow(int dirFd, const std::string& rel, int flags);
// The regular file rel below dirFd opened for reading as OpenBelow does (a fifo or a device
// is refused without waiting on it); -1 otherwise.
int OpenFileBelow(int dirFd, const std::string& rel);
// The folder rel below dirFd, with every missing folder on the way made (mode 0700), never
// through a link.
int MakeFoldersBelow(int dirFd, const std::string& rel);

// The path by which the folder open as dirFd is reached through its handle
// ("/proc/self/fd/N/"), for code that takes paths; empty where there is no such path.
std::string HandlePath(int dirFd);

// Empties the folder open as dirFd and closes it. Links are removed as links; folders below are
// reached only through handles, so one swapped for a link meanwhile is never followed. What
// cannot be removed stays.
void DeleteContentsAt(int dirFd);

// Removes path and everything below it in the same way; a link at path is removed itself.
void RemoveTreeNoFollow(const std::string& path);

// Writes all size bytes of data to fd, going on after a partial write or an interrupted call.
// False on any error or when the file takes nothing more (a full disk).
bool WriteAllBytes(int fd, const void* data, std::size_t size);

// Copies all of the file open as in to the file open as out. False on any error of either.
bool CopyAllBytes(int in, int out);

// Creates or replaces path with data, never through a link, mode 0600. False on any error,
// including a short write (a full disk): the caller takes it for a failure.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);
inline bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

// True when anything (file, folder, or the target of a link) exists at path.
bool PathExists(const std::wstring& path);

// True when path is an existing folder this process may create files in.
bool IsWritableFolder(const std::string& path);

// True when anything, a dangling link included, stands at path itself.
bool ExistsNoFollow(const std::string& path);

// True when path is a regular file itself (a link to one does not count).
bool IsRegularFileNoFollow(const std::string& path);
