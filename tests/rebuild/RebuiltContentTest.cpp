// The rebuilt content.xml: what is kept, what is rescued, and that the result always parses.
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/RebuiltContent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " office:version=\"1.2\">";

// Where the engine's scans would put their markers: every "<style:style", "<text:list-style ",
// "<text:p ", "<text:h " and "<table:table table:name".
RebuiltContentInput Located(const std::string& xml, const std::string& templ)
{
    RebuiltContentInput in;
    in.salvaged = xml;
    in.templateContent = templ;
    for (const char* t : {"<style:style", "<text:list-style "})
        for (size_t p = xml.find(t); p != std::string::npos; p = xml.find(t, p + 1))
            in.styleStarts.push_back(static_cast<int64_t>(p));
    for (const char* t : {"<text:p ", "<text:h ", "<table:table table:name"})
        for (size_t p = xml.find(t); p != std::string::npos; p = xml.find(t, p + 1))
            in.bodyStarts.push_back(static_cast<int64_t>(p));
    return in;
}

std::string Template()
{
    std::string t;
    EXPECT_TRUE(ReadTemplatePart("content.xml", t));
    return t;
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const std::string kStyles =
    "<office:font-face-decls><style:font-face style:name=\"Own Font\"/></office:font-face-decls>"
    "<office:automatic-styles>"
    "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties/></style:style>"
    "<style:style style:name=\"P2\" style:family=\"paragraph\"/>"
    "<text:list-style style:name=\"L1\"><text:list-level-style-bullet text:level=\"1\"/></text:list-style>"
    "</office:automatic-styles>";

}  // namespace

TEST(RebuiltContent, IntactDocumentKeepsEveryPieceInOrder)
{
    std::string templ = Template();
    std::string xml = kHead + kStyles +
        "<office:body><office:text><text:sequence-decls/>"
        "<text:h text:style-name=\"P1\" text:outline-level=\"1\">Title</text:h>"
        "<text:p>bare paragraph</text:p>"
        "<text:section text:name=\"S\"><text:p text:style-name=\"P2\">in section</text:p></text:section>"
        "<text:list text:style-name=\"L1\"><text:list-item><text:p text:style-name=\"P1\">item</text:p>"
        "</text:list-item></text:list>"
        "<table:table table:name=\"T\"><table:table-row><table:table-cell>"
        "<text:p text:style-name=\"P1\">cell</text:p></table:table-cell></table:table-row></table:table>"
        "<text:p text:style-name=\"P1\">with <draw:frame draw:name=\"f\"><draw:image/></draw:frame> frame</text:p>"
        "<text:tracked-changes><text:changed-region><text:p text:style-name=\"P1\">deleted</text:p>"
        "</text:changed-region></text:tracked-changes>"
        "<text:p text:style-name=\"P1\"/>"
        "</office:text></office:body></office:document-content>";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Located(xml, templ), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_TRUE(st.ownStartTag);
    EXPECT_TRUE(st.ownFontFaces);
    EXPECT_EQ(st.styles, 3);
    EXPECT_EQ(st.bodyElements, 7);
    EXPECT_EQ(st.dropped, 0);
    EXPECT_TRUE(Contains(out, "Own Font"));
    EXPECT_TRUE(Contains(out, "<office:automatic-styles><style:style style:name=\"P1\""));
    EXPECT_FALSE(Contains(out, "deleted"));   // text of tracked deletions is not body text
    EXPECT_FALSE(Contains(out, "text:section"));
    EXPECT_TRUE(Contains(out, " frame</text:p>"));
    const char* order[] = {"Title", "bare paragraph", "in section", "item", "cell", "frame"};
    size_t at = 0;
    for (const char* word : order) {
        size_t p = out.find(word, at);
        ASSERT_NE(p, std::string::npos) << word;
        at = p;
    }
    EXPECT_EQ(out.substr(out.size() - 55), " </office:text></office:body></office:document-content>");
}

TEST(RebuiltContent, CutShortDocumentKeepsCompleteElementsAndRescuesInsideBrokenOnes)
{
    std::string templ = Template();
    std::string xml = kHead + kStyles +
        "<office:body><office:text>"
        "<text:p text:style-name=\"P1\">first</text:p>"
        "<table:table table:name=\"T\"><table:table-row><table:table-cell>"
        "<text:p text:style-name=\"P1\">kept cell</text:p></table:table-cell><table:table-cell>"
        "<text:p text:style-name=\"P2\">cut ce";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Located(xml, templ), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_EQ(st.bodyElements, 1);
    EXPECT_EQ(st.rescuedElements, 1);
    EXPECT_EQ(st.plainParagraphs, 1);
    EXPECT_TRUE(Contains(out, "<text:p text:style-name=\"P1\">kept cell</text:p>"));
    // The paragraph cut by the end of the file keeps its text and style as a new paragraph.
    EXPECT_TRUE(Contains(out, "<text:p text:style-name=\"P2\">cut ce</text:p> </office:text>"));
    EXPECT_FALSE(Contains(out, "table:table-cell"));
}

TEST(RebuiltContent, BrokenParagraphsAreNotCopiedButKeepTheirTextAsPlainParagraphs)
{
    std::string templ = Template();
    std::string xml = kHead + kStyles +
        "<office:body><office:text>"
        "<text:p text:style-name=\"P1\">good one</text:p>"
        "<text:p text:style-name=\"P1\">unknown <loext:x/>prefix</text:p>"
        "<text:p text:style-name=\"P1\">bad &nosuch; entity &amp; &#x41; &#0; ok</text:p>"
        "<text:p text:style-name=\"P1\">bad \xff\xfe\xc0\xaf bytes \xe6\x97\xa5</text:p>"
        "<text:h text:style-name=\"P&quot;\" text:outline-level=\"2\">mis<text:span>nest</text:h></text:span>"
        "<text:p text:style-name=\"P1\">a<text:s/>b<text:tab/>c > d \x01</text:p>"
        "<text:p text:style-name=\"P1\">good two</text:p>"
        "</office:text></office:body></office:document-content>";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Located(xml, templ), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_EQ(st.bodyElements, 2);
    EXPECT_EQ(st.plainParagraphs, 5);
    const char* expected[] = {
        "<text:p text:style-name=\"P1\">good one</text:p>",
        "<text:p text:style-name=\"P1\">unknown prefix</text:p>",
        "<text:p text:style-name=\"P1\">bad &amp;nosuch; entity &amp; &#x41; &amp;#0; ok</text:p>",
        "<text:p text:style-name=\"P1\">bad  bytes \xe6\x97\xa5</text:p>",
        "<text:h text:outline-level=\"2\">misnest</text:h>",   // the odd style name is left out
        "<text:p text:style-name=\"P1\">a b c &gt; d </text:p>",
        "<text:p text:style-name=\"P1\">good two</text:p>",
    };
    size_t at = 0;
    for (const char* piece : expected) {
        size_t p = out.find(piece, at);
        ASSERT_NE(p, std::string::npos) << piece << "\n" << out;
        at = p;
    }
    EXPECT_FALSE(Contains(out, "loext"));
}

TEST(RebuiltContent, DamagedHeadOrFontsFallBackOnTheTemplate)
{
    std::string templ = Template();
    // The start tag is cut in the middle of an attribute value; the fonts never close.
    std::string xml =
        "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:o"
        "<office:font-face-decls><style:font-face style:name=\"X\"/>"
        "<office:body><office:text><text:p text:style-name=\"P1\">survivor</text:p>"
        "</office:text></office:body></office:document-content>";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Located(xml, templ), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_FALSE(st.ownStartTag);
    EXPECT_FALSE(st.ownFontFaces);
    EXPECT_TRUE(Contains(out, "Times New Roman"));
    EXPECT_TRUE(Contains(out, "survivor"));
}

TEST(RebuiltContent, EmptyOrGarbageInputStillGivesAParsingDocument)
{
    std::string templ = Template();
    for (std::string xml : {std::string(), std::string("\x00\x01<<<>>>\"'<a b='", 15),
                            std::string("<text:p text:style-name=\"x\">no head</text:p>")}) {
        std::string out = BuildRebuiltContent(Located(xml, templ));
        EXPECT_TRUE(IsWellFormedXml(out)) << out;
    }
}

TEST(RebuiltContent, FindElementEnd)
{
    struct Case { const char* xml; size_t pos; size_t end; } cases[] = {
        {"<a>x</a>tail", 0, 8},
        {"<a/>tail", 0, 4},
        {"<a x='>'><b>t</b></a>", 0, 21},
        {"<a><!-- </a> --></a>", 0, 20},
        {"<a><b></a></b>", 0, std::string::npos},
        {"<a><b></b>", 0, std::string::npos},
        {"<a x='<'></a>", 0, std::string::npos},
        {"text", 0, std::string::npos},
        {"<a></a>", 9, std::string::npos},
    };
    for (const Case& c : cases) EXPECT_EQ(FindElementEnd(c.xml, c.pos), c.end) << c.xml;
}

TEST(OdfFragmentChecker, NamespacesComeFromTheStartTagOrTheFragment)
{
    OdfFragmentChecker c("<r:root xmlns:r=\"urn:r\" xmlns:t=\"urn:t\">");
    ASSERT_TRUE(c.Usable());
    EXPECT_TRUE(c.Accepts("<t:p>x</t:p>"));
    EXPECT_TRUE(c.Accepts("<u:p xmlns:u=\"urn:u\"><u:q/></u:p>"));
    EXPECT_FALSE(c.Accepts("<u:p/>"));
    EXPECT_FALSE(c.Accepts("<t:p/><t:p/>"));     // one element only
    EXPECT_FALSE(c.Accepts("text<t:p/>"));
    EXPECT_FALSE(c.Accepts(""));
    EXPECT_FALSE(OdfFragmentChecker("<r:root>").Usable());   // r undeclared
    // Several at once: each must be one whole element on its own.
    EXPECT_TRUE(c.AcceptsAll({"<t:p>a</t:p>", "<t:q/>", "<u:p xmlns:u=\"urn:u\"/>"}));
    EXPECT_FALSE(c.AcceptsAll({"<t:p>", "</t:p><t:q/>"}));   // parses whole, not piece by piece
    EXPECT_FALSE(c.AcceptsAll({"<t:p/>", "<u:p/>"}));
    EXPECT_FALSE(c.AcceptsAll({"<t:p/>", "x"}));
    EXPECT_FALSE(c.AcceptsAll({}));
    EXPECT_FALSE(IsWellFormedXml("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"));
}
