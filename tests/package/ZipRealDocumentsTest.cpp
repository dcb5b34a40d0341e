// Every undamaged real document salvages to exactly what a ZIP reader extracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

#include "PackageTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Name and bytes of every file entry, as libzip reads them through the central directory.
std::vector<std::pair<std::string, std::string>> ReadWithLibzip(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &info) != 0) continue;
        const std::string name = info.name;
        if (name.empty() || name.back() == '/') continue;
        std::string data(static_cast<std::size_t>(info.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) continue;
        const zip_int64_t got = zip_fread(file, &data[0], info.size);
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(info.size)) continue;
        entries.emplace_back(name, data);
    }
    zip_close(archive);
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

TEST(ZipRealDocuments, UndamagedDocumentsMatchAZipReader)
{
    std::vector<std::string> documents;
    for (const auto& item : fs::directory_iterator(std::string(QD_SHARED_FIXTURES) + "/real"))
        if (item.path().extension() == ".odt") documents.push_back(item.path().string());
    std::sort(documents.begin(), documents.end());
    ASSERT_FALSE(documents.empty());

    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const auto expected = ReadWithLibzip(document);
        ASSERT_FALSE(expected.empty());
        ScratchFolder scratch;
        const std::string dest = scratch.Path() + "/out";
        ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
        EXPECT_TRUE(Salvage(document, dest));

        // An empty file whose header holds no sizes and no CRC is left out like a folder;
        // every other entry must be there with exactly the reader's bytes, and nothing else.
        std::vector<std::string> expectedNames;
        for (const auto& [name, data] : expected) {
            const std::string path = dest + "/" + name;
            if (data.empty() && !FileExists(path)) continue;
            expectedNames.push_back(name);
            EXPECT_TRUE(ReadWholeFile(path) == data) << name << " differs";
        }
        EXPECT_EQ(ListTree(dest), expectedNames);
    }
}
