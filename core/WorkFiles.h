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

// Reads a regular file (never through a link) whole into bytes. False when it is not a regular
// file, cannot be read, or is larger than maxBytes.
bool ReadWholeFile(const std::string& path, std::string& bytes,
                   std::size_t maxBytes = static_cast<std::size_t>(-1));

// Writes all size bytes of data to fd, going on after a partial write or an interrupted call.
// False on any error or when the file takes nothing more (a full disk).
bool WriteAllBytes(int fd, const void* data, std::size_t size);

// Creates or replaces path with data, never through a link, mode 0600. False on any error,
// including a short write (a full disk): the caller takes it for a failure.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);
inline bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

// True when anything (file, folder, or the target of a link) exists at path.
bool PathExists(const std::wstring& path);

// True when anything, a dangling link included, stands at path itself.
bool ExistsNoFollow(const std::string& path);

// True when path is a regular file itself (a link to one does not count).
bool IsRegularFileNoFollow(const std::string& path);
