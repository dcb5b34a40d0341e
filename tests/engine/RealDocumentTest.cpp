// Real documents: the text of the preview page against what an office suite exports, measured
// with the shared scoring script (ordered word recall), and held to the figure that the plain
// text of the intact content.xml reaches.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "EngineTestSupport.h"

namespace {

const std::string kFixtures = QD_SHARED_FIXTURES;

struct Ceiling {
    double recall = 0;
    int referenceWords = 0;
};

std::map<std::string, Ceiling> ReadCeilings()
{
    std::map<std::string, Ceiling> ceilings;
    std::ifstream in(kFixtures + "/ceiling.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file;
        Ceiling c;
        if (fields >> file >> c.recall >> c.referenceWords) ceilings[file] = c;
    }
    return ceilings;
}

// recall_ordered of the page against the reference text, or -1 when the script gave nothing.
double OrderedRecall(const std::string& reference, const std::string& page)
{
    std::string command = "/usr/bin/python3 '" + kFixtures + "/score.py' '" + reference + "' '" + page + "' --json";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    std::size_t at = out.find("\"recall_ordered\": ");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 18);
}

}  // namespace

TEST(EngineRealDocuments, PreviewKeepsTheWordsOfEveryDocument)
{
    std::map<std::string, Ceiling> ceilings = ReadCeilings();
    ASSERT_FALSE(ceilings.empty()) << "no ceiling.tsv under " << kFixtures;
    for (const auto& [file, ceiling] : ceilings) {
        SCOPED_TRACE(file);
        std::string xml;
        ASSERT_TRUE(ReadContentXml(kFixtures + "/real/" + file, &xml));
        EngineFixture f(xml);
        int passes = f.RunPasses();
        if (passes != 5) {
            // A document without a single paragraph has nothing to show; the run stops at pass 3.
            EXPECT_EQ(ceiling.referenceWords, 0) << "passes done: " << passes;
            std::cout << "  " << file << ": no paragraph, the run stops at pass " << passes + 1 << "\n";
            continue;
        }
        f.engine.JoinStyles();
        ASSERT_FALSE(f.WritePage().empty());
        std::string reference = kFixtures + "/ref/" + std::filesystem::path(file).stem().string() + ".txt";
        double recall = OrderedRecall(reference, f.folder.Path() + "/output.html");
        std::cout << "  " << file << ": recall_ordered " << recall << " (ceiling " << ceiling.recall << ")\n";
        EXPECT_GE(recall, ceiling.recall - 0.03);
    }
}
