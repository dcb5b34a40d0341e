// The folder listing every walk uses: whole, without "." and "..", in byte order of the names.
#include "core/FolderListing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(FolderListing, EntriesInByteOrderWithoutDotsAndWithTheirTypes)
{
    const fs::path root = fs::temp_directory_path() / ("qd-listing-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "b-folder");
    for (const char* name : {"c", "B", "a", ".hidden", "a.odt"}) std::ofstream(root / name) << "x";
    fs::create_symlink("c", root / "link");

    DIR* dir = opendir(root.c_str());
    ASSERT_NE(dir, nullptr);
    const std::vector<FolderEntry> entries = SortedEntries(dir);
    closedir(dir);
    fs::remove_all(root);

    std::vector<std::string> names;
    for (const FolderEntry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "a", "a.odt", "b-folder", "c", "link"}));
    for (const FolderEntry& e : entries) {
        // A file system that does not tell the type leaves it unknown; where it tells, it is right.
        if (e.type == DT_UNKNOWN) continue;
        const unsigned char expected = e.name == "b-folder" ? DT_DIR : e.name == "link" ? DT_LNK : DT_REG;
        EXPECT_EQ(e.type, expected) << e.name;
    }
}
