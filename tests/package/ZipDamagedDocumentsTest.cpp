// Real documents damaged in the ways copies get damaged (cut short, bytes flipped, zeroed,
// inserted or deleted, headers or the central directory destroyed, junk around): every entry
// the damage did not touch comes out exactly as from the undamaged document, an entry that a
// cut runs through keeps a correct beginning, and nothing lands outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "PackageTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Byte range of one entry in the undamaged document, read from an "E" line; Touched treats it as
// half-open, so an offset equal to end already lies past the entry.
struct EntrySpan {
    long long start, end;   // local header to the end of its data and descriptor
    std::string name;
};

// One damaged copy, read from a "V" line: its file name under the variants folder, where it was
// cut, the byte ranges the damage changed, and whether its entries may be compared with the
// reference at all.
struct Variant {
    std::string file;
    long long cut;                                  // -1: not cut
    std::vector<std::pair<long long, long long>> ranges;   // touched bytes: offset, length
    bool comparable;
};

// Runs damage_ranges.py (which runs the shared damage.py) and reads what it prints.
bool MakeVariants(const std::string& document, const std::string& outdir, std::vector<EntrySpan>& entries,
                  std::vector<Variant>& variants)
{
    // Each argument is wrapped in single quotes so that paths with spaces reach the script as
    // single arguments; the damaged copies are expected under outdir, where the test later opens
    // them by the names the script prints.
    const std::string command = "python3 '" + std::string(QD_TEST_DATA) + "/damage_ranges.py' '" +
                                std::string(QD_SHARED_FIXTURES) + "/damage.py' '" + document + "' '" + outdir + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    if (::pclose(pipe) != 0) return false;

    std::istringstream lines(text);
    std::string line;
    // Two line kinds matter: "E start end name" and "V file cut ranges comparable"; any other line
    // is passed over.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "E") {
            EntrySpan e;
            fields >> e.start >> e.end;
            // std::ws drops the blank after end, so the name is the rest of the line and may
            // itself contain spaces.
            std::getline(fields >> std::ws, e.name);
            entries.push_back(e);
        } else if (kind == "V") {
            Variant v;
            std::string ranges;
            int comparable = 0;
            fields >> v.file >> v.cut >> ranges >> comparable;
            v.comparable = comparable != 0;
            // "-" stands for no ranges; otherwise the list is "offset:length" items joined by
            // commas, for example "10:4,200:1" gives (10,4) and (200,1).
            std::istringstream list(ranges == "-" ? "" : ranges);
            std::string item;
            while (std::getline(list, item, ',')) {
                const std::size_t colon = item.find(':');
                v.ranges.emplace_back(std::stoll(item.substr(0, colon)), std::stoll(item.substr(colon + 1)));
            }
            variants.push_back(v);
        }
    }
    // A script that printed no entries or no copies fails the test instead of letting it pass with
    // nothing checked.
    return !entries.empty() && !variants.empty();
}

// An entry counts as touched when any damaged range overlaps [start, end) or the copy is cut
// anywhere before end. Example: entry 100..500, range (480, 30) overlaps because 480 < 500 and 510
// > 100; a cut at 600 leaves it untouched, a cut at 499 or at 50 touches it.
bool Touched(const EntrySpan& e, const Variant& v)
{
    for (const auto& [offset, length] : v.ranges)
        if (offset < e.end && offset + length > e.start) return true;
    return v.cut >= 0 && v.cut < e.end;
}

} // namespace

TEST(ZipDamagedDocuments, UntouchedEntriesSurviveAndCutEntriesKeepTheirStart)
{
    // The damaged copies are made by python3, so without it the test is skipped rather than
    // failed.
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed to make the damaged copies";

    std::vector<std::string> documents;
    for (const auto& item : fs::directory_iterator(std::string(QD_SHARED_FIXTURES) + "/real"))
        if (item.path().extension() == ".odt") documents.push_back(item.path().string());
    // directory_iterator gives no fixed order; sorting makes the documents, and so the failures,
    // come in the same order on every run.
    std::sort(documents.begin(), documents.end());

    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ScratchFolder scratch;
        const std::string reference = scratch.Path() + "/reference";
        ASSERT_EQ(::mkdir(reference.c_str(), 0700), 0);
        // The undamaged document's own salvage is the yardstick: every expected entry content
        // below is read from this folder.
        ASSERT_TRUE(Salvage(document, reference));
        std::vector<EntrySpan> entries;
        std::vector<Variant> variants;
        ASSERT_TRUE(MakeVariants(document, scratch.Path() + "/variants", entries, variants));

        int run = 0;
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.file);
            // Each copy gets its own box with the destination inside it, so anything written
            // beside out, not into it, shows up in the listing below.
            const std::string box = scratch.Path() + "/run" + std::to_string(run++);
            const std::string dest = box + "/out";
            ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
            EXPECT_TRUE(Salvage(scratch.Path() + "/variants/" + v.file, dest));
            // rfind with position 0 is a prefix test: every path found in the box must begin with
            // "out/".
            for (const std::string& path : ListTree(box)) EXPECT_EQ(path.rfind("out/", 0), 0u) << path;
            // Copies not marked comparable are checked only for writing nothing outside the
            // destination.
            if (!v.comparable) continue;

            for (const EntrySpan& e : entries) {
                const std::string expectedPath = reference + "/" + e.name;
                // Names without a regular file in the reference, such as folder entries or entries
                // the reference salvage did not write, have nothing to compare with.
                if (!FileExists(expectedPath) || fs::is_directory(expectedPath)) continue;
                const std::string expected = ReadWholeFile(expectedPath);
                const std::string gotPath = dest + "/" + e.name;
                // An entry the damage did not reach must come out and match the reference byte for
                // byte.
                if (!Touched(e, v)) {
                    EXPECT_TRUE(FileExists(gotPath) && ReadWholeFile(gotPath) == expected) << e.name << " lost";
                } else if (v.cut >= 0 && v.ranges.empty() && FileExists(gotPath)) {
                    const std::string got = ReadWholeFile(gotPath);
                    EXPECT_TRUE(got.size() <= expected.size() && expected.compare(0, got.size(), got) == 0)
                        << e.name << " does not start like the original";
                }
            }
        }
    }
}
