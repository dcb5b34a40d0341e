// Where a salvaged entry goes inside the destination folder, and creating it there safely.
#pragma once

#include <string>
#include <vector>

#include "package/WideString.h"

// The place of one entry, relative to the destination folder, as file-system bytes.
struct EntryPath {
    std::vector<std::string> folderLevels;     // created one after the other
    std::vector<std::string> fileComponents;   // below the levels; the last one is the file
};

// Lays out an entry name (its bytes widened one to a character) the way the salvage writes
// entries: when the name has a slash after its first character, every component but the last
// (split at '/' and '\') is a folder level and the file is the text after the last slash;
// otherwise the whole name is taken as it stands, with no folder created. A backslash still in
// the file part separates folders on disk, as it does where these packages come from.
// pathParts receives the components. Returns false for a name that could lead outside the
// destination folder (a ".." component).
bool SplitEntryName(const WideString& name, std::vector<WideString>& pathParts, EntryPath& out);

// Creates the folder levels of path under the open folder destFolderFd, then the file itself,
// never following a symbolic link and never replacing anything that exists. Returns the new
// file's descriptor (open for writing), or -1 when the file cannot be created or something
// already exists at its place; then errno says why (a folder level that could not be made
// reports its own error). firstNewLevel, when given, receives the index of the first folder
// level this call created (folderLevels.size() when it created none).
int CreateEntryFile(int destFolderFd, const EntryPath& path, std::size_t* firstNewLevel = nullptr);

// Whether a failed creation means the file system cannot take more (full, over quota, I/O
// error, read-only) rather than a name it refuses or a place already taken.
bool IsStorageError(int error);

// Removes a file that CreateEntryFile made, and the folder levels from firstNewLevel down that
// are empty then, walking the levels again without following a link.
void RemoveEntryFile(int destFolderFd, const EntryPath& path, std::size_t firstNewLevel);

// Each character (0x00 to 0xFF) back to the byte it was widened from.
std::string NarrowEntryText(const std::wstring& text);
