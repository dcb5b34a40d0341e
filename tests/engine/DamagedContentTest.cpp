// Damaged content: a real content.xml damaged in memory in the ways a broken package leaves it.
// For every kind of damage the preview keeps at least the words that the damaged file's plain
// text still holds (ordered word recall against the intact text, at most 0.05 under it).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

namespace {

const std::string kData = QD_TEST_DATA;

bool IsWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Words of a text in which tags (and a final half tag) and entity references are left out.
// A paragraph's end tag separates words.
std::vector<std::string> WordsOutsideTags(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '<') {
            flush();
            std::size_t close = text.find('>', i);
            if (close == std::string::npos) break;
            i = close;
        } else if (c == '&') {
            flush();
            std::size_t semi = text.find(';', i);
            if (semi != std::string::npos && semi - i < 10) i = semi;
        } else if (IsWordByte(c)) {
            word.push_back(char(c));
        } else {
            flush();
        }
    }
    flush();
    return words;
}

// The plain text a salvage tool would read from the damaged bytes: the body only, tags left out.
std::vector<std::string> PlainWords(const std::string& xml)
{
    std::size_t body = xml.find("<office:body");
    return WordsOutsideTags(body == std::string::npos ? xml : xml.substr(body));
}

// Length of the longest common subsequence over the reference words.
double OrderedRecall(const std::vector<std::string>& reference, const std::vector<std::string>& found)
{
    if (reference.empty()) return 1.0;
    std::vector<int> row(found.size() + 1, 0), previous(found.size() + 1, 0);
    for (const std::string& word : reference) {
        for (std::size_t j = 1; j <= found.size(); ++j)
            row[j] = word == found[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
        std::swap(row, previous);
    }
    return double(previous[found.size()]) / double(reference.size());
}

std::string Intact()
{
    return ReadWholeFile(kData + "/complicated-content.xml");
}

std::size_t BodyStart(const std::string& xml)
{
    return xml.find("<office:body");
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Bytes of a fixed pseudo-random sequence, so that every run damages the same way.
std::string Noise(std::size_t n)
{
    std::string out;
    unsigned state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        out.push_back(char((state >> 16) & 0xFF));
    }
    return out;
}

struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> apply;
};

std::vector<Damage> Damages()
{
    auto bodyPoint = [](const std::string& xml, double fraction) {
        std::size_t body = BodyStart(xml);
        return body + std::size_t(double(xml.size() - body) * fraction);
    };
    std::vector<Damage> damages = {
        {"intact", [](const std::string& xml) { return xml; }},
        {"table end tag lost", [](const std::string& xml) { return ReplaceAll(xml, "</table:table>", ""); }},
        {"table end tag garbled", [](const std::string& xml) { return ReplaceAll(xml, "</table:table>", "</table:tabke>"); }},
        {"frame end tags lost", [](const std::string& xml) { return ReplaceAll(xml, "</draw:frame>", ""); }},
        {"row and cell end tags garbled",
         [](const std::string& xml) {
             return ReplaceAll(ReplaceAll(xml, "</table:table-row>", "</table:table-rox>"), "</table:table-cell>",
                               "</table:table-cel>");
         }},
        {"no paragraph marker left",
         [](const std::string& xml) {
             return ReplaceAll(ReplaceAll(ReplaceAll(xml, "<text:p ", "<text:x "), "</text:p>", "</text:x>"),
                               "<table:table ", "<table:tablx ");
         }},
        {"paragraph end tags garbled", [](const std::string& xml) { return ReplaceAll(xml, "</text:p>", "</tex:p>"); }},
        {"tags turned to noise after the middle",
         [bodyPoint](const std::string& xml) {
             // What a wrong back-reference leaves: the tags lose their "<" and their names
             // come out mangled, while the literal text survives.
             std::size_t from = bodyPoint(xml, 0.5);
             std::string tail = ReplaceAll(ReplaceAll(xml.substr(from), "<", ""), "text:", ":tex");
             return xml.substr(0, from) + tail;
         }},
        {"garbled stretch", [bodyPoint](const std::string& xml) {
             std::string out = xml;
             out.replace(bodyPoint(xml, 0.4), 64, Noise(64));
             return out;
         }},
        {"stretch deleted", [bodyPoint](const std::string& xml) {
             std::string out = xml;
             out.erase(bodyPoint(xml, 0.5), 100);
             return out;
         }},
        {"zero block", [bodyPoint](const std::string& xml) {
             std::string out = xml;
             out.replace(bodyPoint(xml, 0.3), 200, std::string(200, '\0'));
             return out;
         }},
    };
    for (double cut : {0.1, 0.3, 0.5, 0.7, 0.9, 0.99}) {
        damages.push_back({"cut", [bodyPoint, cut](const std::string& xml) { return xml.substr(0, bodyPoint(xml, cut)); }});
    }
    return damages;
}

}  // namespace

TEST(EngineDamagedContent, PreviewKeepsWhatTheDamagedFileHolds)
{
    const std::string intact = Intact();
    ASSERT_FALSE(intact.empty()) << "no test data under " << kData;
    const std::vector<std::string> reference = PlainWords(intact);
    ASSERT_GT(reference.size(), 80u);
    int index = 0;
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(std::string(damage.name) + " #" + std::to_string(index++));
        const std::string damaged = damage.apply(intact);
        if (index > 1) {
            ASSERT_NE(damaged, intact);
        }
        EngineFixture f(damaged);
        const std::string page = f.RunToPage();
        ASSERT_FALSE(page.empty()) << "no page";
        EXPECT_EQ(page.compare(0, 12, "<Html><body>"), 0);
        EXPECT_EQ(page.substr(page.size() - 15), "</body> </html>");
        const double plain = OrderedRecall(reference, PlainWords(damaged));
        const double shown = OrderedRecall(reference, WordsOutsideTags(page));
        EXPECT_GE(shown, plain - 0.05) << "plain text " << plain << ", preview " << shown << "\n" << page;
        // Remains of damaged tags do not reach the page as text.
        const std::vector<std::string> words = WordsOutsideTags(page);
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            EXPECT_FALSE(words[i] == "style" && words[i + 1] == "name") << page;
    }
}

// The undamaged file's page shows every word of its plain text, the text of its text boxes
// included, and a table whose start tag names its style before its name is a table.
TEST(EngineDamagedContent, IntactFileShowsEveryWord)
{
    const std::string intact = Intact();
    EngineFixture f(intact);
    const std::string page = f.RunToPage();
    EXPECT_GE(OrderedRecall(PlainWords(intact), WordsOutsideTags(page)), 0.98);
    EXPECT_NE(page.find("<table border=1>"), std::string::npos);

    const std::string styleFirst = ReplaceAll(intact, "<table:table table:name=\"Table1\" table:style-name=\"Table1\">",
                                              "<table:table table:style-name=\"Table1\" table:name=\"Table1\">");
    ASSERT_NE(styleFirst, intact);
    EngineFixture g(styleFirst);
    EXPECT_EQ(g.RunToPage(), page);
}

// Small damaged files of the kinds real damage leaves in a body: the words around the damage
// reach the page, and the remains of the damaged tags do not.
TEST(EngineDamagedContent, TextAroundTheDamageIsKept)
{
    const std::string lead = "<office:document-content><office:body><office:text>" + std::string(60, ' ') +
                             "<text:p text:style-name=\"P1\">Intact first</text:p>";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> shown;
    } cases[] = {
        // A zeroed block inside a paragraph: the text after it is the paragraph's too.
        {"zero bytes inside a paragraph",
         "<text:p text:style-name=\"P1\">words before" + std::string(16, '\0') + "words after</text:p>",
         {"words", "before", "words", "after"}},
        // Tags that lost their "<" and a quotation mark: the next quotation mark would close a
        // "value" that runs over a tag's ">" and the text after it.
        {"value running over a tag's end",
         ":textp\":text-style-name=\"P8>Uricaru and Rizk wrote:textp/>:textp\":text-style-name=\"P9\">last words",
         {"textp", "P8", "Uricaru", "and", "Rizk", "wrote", "textp", "textp", "last", "words"}},
        // The same where the next quotation mark opens the next attribute's value.
        {"value ending with the next attribute's name",
         ":textp fo:country=\"U1 Graphite is used fo:language=\"en\" end",
         {"textp", "U1", "Graphite", "is", "used", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f(lead + c.body);
        const std::string page = f.RunToPage();
        ASSERT_FALSE(page.empty());
        std::vector<std::string> expected = {"Intact", "first"};
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        EXPECT_EQ(WordsOutsideTags(page), expected) << page;
    }
}
