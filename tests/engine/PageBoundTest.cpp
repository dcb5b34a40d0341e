// The preview page stays within a small multiple of its content.xml, whatever the document
// holds: style values no real document has are not copied into every paragraph.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "EngineTestSupport.h"

namespace {

// The page of any content.xml is at most this many times its size. The style fields a piece
// carries (a font name of up to 128 bytes, five more values of up to 32, their property names,
// the background span, the underline and the span of a piece that continues its paragraph)
// come to about 415 bytes. The cheapest pieces a document can make are two in the 25 bytes of
// "<text:span ></text:span>x" (a span without a style name of its own takes its paragraph's),
// which gives about 33. A run of <text:s text:c="99"/> gives 6.5, of tabs 4; real documents
// stay below 1.2.
constexpr double kPageBound = 36.0;

std::string Repeat(const std::string& unit, int count)
{
    std::string out;
    out.reserve(unit.size() * std::size_t(count));
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

// A style whose text properties hold values of the given lengths: the font name, and the
// eight others.
std::string Style(const std::string& name, std::size_t fontName, std::size_t other)
{
    const std::string f(fontName, 'f'), v(other, 'v');
    return "<style:style style:name=\"" + name + "\" style:family=\"paragraph\"><style:text-properties fo:color=\"" + v +
           "\" style:font-name=\"" + f + "\" fo:font-size=\"" + v + "\" fo:font-style=\"" + v +
           "\" fo:font-weight=\"" + v + "\" fo:background-color=\"" + v + "\" style:text-underline-width=\"" + v +
           "\" style:font-style-asian=\"" + v + "\" style:font-weight-asian=\"" + v + "\"/></style:style>";
}

std::string Document(const std::string& styles, const std::string& body)
{
    return "<office:document-content><office:automatic-styles>" + styles +
           "</office:automatic-styles><office:body><office:text>" + body +
           "</office:text></office:body></office:document-content>";
}

const std::string kParagraph = "<text:p text:style-name=\"P\">x</text:p>";

}  // namespace

TEST(EnginePageBound, ThePageIsASmallMultipleOfTheDocument)
{
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        // A hundredth of a 28.7 KB package whose page once took 1.5 GB.
        {"paragraphs of one style with nine 1000-byte text properties",
         Document(Style("P", 1000, 1000), Repeat(kParagraph, 2500))},
        {"paragraphs of one style with every value at its limit", Document(Style("P", 128, 32), Repeat(kParagraph, 2500))},
        {"spans without a style name between one-letter texts, values at their limits",
         Document(Style("P", 128, 32),
                  "<text:p text:style-name=\"P\">" + Repeat("<text:span ></text:span>x", 2500) + "</text:p>")},
        {"runs of spaces", Document("", "<text:p>" + Repeat("<text:s text:c=\"99\"/>", 2500) + "</text:p>")},
        {"tabs", Document("", "<text:p>" + Repeat("<text:tab/>", 2500) + "</text:p>")},
    };
    for (const Case& c : cases) {
        EngineFixture f(c.xml);
        const std::string page = f.RunToPage();
        ASSERT_FALSE(page.empty()) << c.name;
        EXPECT_LE(double(page.size()), kPageBound * double(c.xml.size()))
            << c.name << ": " << page.size() << " bytes from " << c.xml.size();
    }
}

// Over-long values count as absent: the page is the one of the same paragraphs whose style has
// no text properties at all, each paragraph's text kept.
TEST(EnginePageBound, OverLongValuesLeaveThePageAsIfAbsent)
{
    const std::string body = Repeat(kParagraph, 3) + "<text:p text:style-name=\"P\">last</text:p>";
    EngineFixture hostile(Document(Style("P", 1000, 1000), body));
    EngineFixture plain(
        Document("<style:style style:name=\"P\" style:family=\"paragraph\"></style:style>", body));
    const std::string page = hostile.RunToPage();
    EXPECT_EQ(page, plain.RunToPage());
    EXPECT_EQ(page,
              "<Html><body><p style=\"\">x</p><p style=\"\">x</p><p style=\"\">x</p><p style=\"\">last</body> </html>");
}
