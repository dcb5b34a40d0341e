/*
 * Reads an open listing to its end, drops "." and "..", and sorts the rest by std::string byte
 * order, so every walk over the same tree takes the same order.
 */
#include "core/FolderListing.h"

#include <algorithm>
#include <cstring>

std::vector<FolderEntry> SortedEntries(DIR* dir)
{
    std::vector<FolderEntry> entries;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        entries.push_back({entry->d_name, entry->d_type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}
