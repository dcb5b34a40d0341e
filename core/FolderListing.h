// The one way the program lists a folder: every entry of an open listing, read whole, sorted by
// name, so that walks over the same tree always go the same way.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

struct FolderEntry {
    std::string name;     // file-system bytes, never "." or ".."
    unsigned char type;   // the listing's d_type: DT_DIR, DT_REG, DT_LNK, ...; DT_UNKNOWN when
                          // the file system does not say
};

// The entries of dir, read from where the listing stands to its end, in byte order of their
// names. dir stays open; the caller closes it.
std::vector<FolderEntry> SortedEntries(DIR* dir);
