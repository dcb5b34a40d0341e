// The rebuilt content.xml: what is kept, what is rescued, and that the result always parses.
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/PackageParts.h"
#include "rebuild/RebuiltContent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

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

RebuiltContentInput Input(const std::string& xml, const std::string& templ)
{
    RebuiltContentInput in;
    in.salvaged = xml;
    in.templateContent = templ;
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


// Each word must come after the one before.
void ExpectInOrder(const std::string& out, std::initializer_list<const char*> pieces)
{
    size_t at = 0;
    for (const char* piece : pieces) {
        size_t p = out.find(piece, at);
        ASSERT_NE(p, std::string::npos) << piece << "\n" << out;
        at = p;
    }
}

const std::string kBody =
    "<text:sequence-decls/>"
    "<text:h text:style-name=\"P1\" text:outline-level=\"1\">Title</text:h>"
    "<text:section text:name=\"S\"><text:p text:style-name=\"P2\">in section</text:p></text:section>"
    "<text:list text:style-name=\"L1\"><text:list-item><text:p text:style-name=\"P1\">item</text:p>"
    "</text:list-item></text:list>"
    "<table:table table:name=\"T\"><table:table-row><table:table-cell>"
    "<text:p text:style-name=\"P1\">cell</text:p></table:table-cell></table:table-row></table:table>"
    "<text:p text:style-name=\"P1\">with <draw:frame draw:name=\"f\"><draw:text-box>"
    "<text:p>boxed</text:p></draw:text-box></draw:frame> frame</text:p>"
    "<text:table-of-content text:name=\"C\"><text:index-body><text:p>indexed</text:p>"
    "</text:index-body></text:table-of-content>"
    "<text:tracked-changes><text:changed-region><text:p text:style-name=\"P1\">deleted</text:p>"
    "</text:changed-region></text:tracked-changes>"
    "<text:p text:style-name=\"P1\">field <text:page-number>7</text:page-number> end</text:p>";

std::string Document(const std::string& body)
{
    return kHead + kStyles + "<office:body><office:text>" + body +
           "</office:text></office:body></office:document-content>";
}

}  // namespace

TEST(RebuiltContent, ContentThatParsesIsTakenOverByteForByte)
{
    std::string xml = Document(kBody);
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_EQ(out, xml);
    EXPECT_TRUE(st.wholeCopy);
    EXPECT_TRUE(st.ownStartTag);
    EXPECT_TRUE(st.ownFontFaces);
    EXPECT_TRUE(st.KeptContent());
    // Title, in section, item, cell, with, boxed, frame, indexed, field, 7, end: the deleted
    // text of tracked changes is no visible text.
    EXPECT_EQ(st.textCharacters, std::string("Titleinsectionitemcellwithboxedframeindexedfield7end").size());
    EXPECT_EQ(CountBodyText(xml), st.textCharacters);
}

// Bytes the salvage could not recover become one mark a stretch in the repaired document too,
// with the blanks and the fragments of markup that lost bytes frame again and again; words stay.
TEST(RebuiltContent, LostBytesBecomeOneMarkAStretch)
{
    const std::string lost = "\xEF\xBF\xBD";
    const std::string mark = "[\xE2\x80\xA6]";
    std::string body = "<text:p text:style-name=\"P1\">Sound words here</text:p>";
    for (int i = 0; i < 5; ++i)
        body += "<text:p text:style-name=\"P1\">Kept" + lost + "ell" + lost + " " + lost + "words" + lost + "</text:p>";
    body += "<text:p text:style-name=\"P1\">Three" + lost + lost + lost + "in a row</text:p>";
    RebuiltContentStats st;
    const std::string out = BuildRebuiltContent(Input(Document(body), Template()), &st);
    EXPECT_FALSE(Contains(out, lost));
    EXPECT_FALSE(Contains(out, "ell"));
    EXPECT_TRUE(Contains(out, "Kept" + mark + "words" + mark + "</text:p>")) << out;
    EXPECT_TRUE(Contains(out, "Three" + mark + "in a row")) << out;
    EXPECT_TRUE(Contains(out, "Sound words here"));
    // A document without lost bytes stays as it is (see ContentThatParsesIsTakenOverByteForByte).
}

// Bytes that are not UTF-8 in names and values (found by the fuzzer) come out as lost bytes
// where brackets alone cannot tell text from markup: the content still parses, marked or not.
TEST(RebuiltContent, LostBytesAmongDamagedMarkupLeaveTheContentReadable)
{
    std::ifstream in(std::string(QD_TEST_DATA) + "/invalid-bytes-in-names-and-values.xml", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string salvaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string out = BuildRebuiltContent(Input(salvaged, Template()));
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
}

TEST(RebuiltContent, ACutDocumentKeepsItsWellFormedPartWithOpenElementsClosed)
{
    std::string whole = Document(kBody);
    std::string xml = whole.substr(0, whole.find("ell</text:p>"));   // "...<text:p ...>c"
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_FALSE(st.wholeCopy);
    EXPECT_EQ(st.keptPrefix, xml.size());
    EXPECT_EQ(out.substr(0, xml.size()), xml);
    EXPECT_EQ(out.substr(xml.size()),
              "</text:p></table:table-cell></table:table-row></table:table></office:text>"
              "</office:body></office:document-content>");
    EXPECT_GT(st.textCharacters, 0u);
}

// Damage in the middle: the well-formed part before it, then every complete element after it
// (sections, frames, text boxes, indexes, fields), in document order.
TEST(RebuiltContent, EverythingCompleteAfterTheDamageIsKept)
{
    std::string body = kBody;
    size_t at = body.find("<text:section") + 5;
    body.replace(at, 4, "\xff\x01<<");   // the section's start tag is garbled
    std::string xml = Document(body);
    at += xml.find(body);
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_TRUE(st.ownStartTag);
    EXPECT_EQ(out.substr(0, at), xml.substr(0, at));
    ExpectInOrder(out, {">Title</text:h>", "in section", "<text:list text:style-name=\"L1\">",
                        "<table:table table:name=\"T\">", "<draw:text-box><text:p>boxed</text:p>",
                        "<text:table-of-content text:name=\"C\">",
                        "<text:page-number>7</text:page-number>"});
    EXPECT_FALSE(Contains(out, "deleted"));
    EXPECT_GE(st.bodyElements, 4);
}

// A document larger than the slices the parser is fed in, damaged inside a paragraph in the
// middle: the part before the damage is kept as it stands, the rest of the broken paragraph
// closes it, and every paragraph after it follows in order before the end tags.
TEST(RebuiltContent, ALargeDocumentDamagedInTheMiddleKeepsEveryParagraph)
{
    std::string body;
    const int paragraphs = 60000;   // about 3 MiB
    for (int i = 0; i < paragraphs; ++i)
        body += "<text:p text:style-name=\"P1\">paragraph " + std::to_string(i) + " of the text</text:p>";
    std::string whole = Document(body);
    ASSERT_GT(whole.size(), 3u << 20);
    RebuiltContentStats st;
    EXPECT_EQ(BuildRebuiltContent(Input(whole, Template()), &st), whole);
    EXPECT_TRUE(st.wholeCopy);

    const std::string damaged = "paragraph 30000 of";
    std::string xml = whole;
    size_t at = xml.find(damaged) + 10;
    xml.replace(at, 1, "\x01<<");
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out));
    EXPECT_FALSE(st.wholeCopy);
    EXPECT_EQ(st.keptPrefix, at);
    EXPECT_EQ(out.substr(0, at), xml.substr(0, at));
    EXPECT_EQ(st.bodyElements, paragraphs - 30001);
    ExpectInOrder(out, {"paragraph 29999 of", "of the text</text:p>",
                        "<text:p text:style-name=\"P1\">paragraph 30001 of",
                        "paragraph 59999 of the text</text:p></office:text></office:body>"
                        "</office:document-content>"});
}

// Complete elements after the body has closed have nowhere to go: the document is closed after
// the kept part and nothing more.
TEST(RebuiltContent, ElementsAfterTheClosedBodyAreLeftOut)
{
    std::string xml = kHead + kStyles + "<office:body><office:text><text:p>kept</text:p>"
                      "</office:text></office:body><\x01<<<text:p>stray</text:p>"
                      "</office:document-content>";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    size_t cut = xml.find("<\x01");
    EXPECT_EQ(st.keptPrefix, cut);
    EXPECT_EQ(out, xml.substr(0, cut) + "</office:document-content>");
}

// Damage among the automatic styles: the styles after it still go among the automatic styles,
// and the body follows.
TEST(RebuiltContent, StylesAndFontsAfterTheDamageGoWhereTheyBelong)
{
    const std::string body = "<office:body><office:text><text:p text:style-name=\"P2\">text</text:p>"
                             "</office:text></office:body></office:document-content>";
    struct Case {
        const char* name;
        std::string xml;
        const char* fonts;    // the font declarations expected, in order
        const char* styles;   // the automatic styles expected, in order
    } cases[] = {
        {"styles", kHead + "<office:font-face-decls><style:font-face style:name=\"F\"/>"
                   "</office:font-face-decls><office:automatic-styles>"
                   "<style:style style:name=\"P1\" sty\x01le:family=\"paragraph\"/>"
                   "<style:style style:name=\"P2\" style:family=\"paragraph\"/>"
                   "<text:list-style style:name=\"L1\"/></office:automatic-styles>" + body,
         "<office:font-face-decls><style:font-face style:name=\"F\"/></office:font-face-decls>",
         "<office:automatic-styles><style:style style:name=\"P2\" style:family=\"paragraph\"/>"
         "<text:list-style style:name=\"L1\"/></office:automatic-styles>"},
        {"fonts", kHead + "<office:font-face-decls><style:font-face style:name=\"F\" <\"/>"
                  "<style:font-face style:name=\"G\"/></office:font-face-decls>"
                  "<office:automatic-styles><style:style style:name=\"P2\" style:family=\"paragraph\"/>"
                  "</office:automatic-styles>" + body,
         "<office:font-face-decls><style:font-face style:name=\"G\"/></office:font-face-decls>",
         "<office:automatic-styles><style:style style:name=\"P2\" style:family=\"paragraph\"/>"
         "</office:automatic-styles>"},
    };
    for (const Case& c : cases) {
        RebuiltContentStats st;
        std::string out = BuildRebuiltContent(Input(c.xml, Template()), &st);
        EXPECT_TRUE(IsWellFormedXml(out)) << c.name << "\n" << out;
        ExpectInOrder(out, {c.fonts, c.styles, "<office:body><office:text>",
                            "<text:p text:style-name=\"P2\">text</text:p>"});
        EXPECT_EQ(st.textCharacters, 4u) << c.name << "\n" << out;
    }
}

// Prefixes that nothing declares (as damage makes them) never reach the output; the text of
// broken paragraphs is kept in paragraphs of their style.
TEST(RebuiltContent, BrokenPiecesAfterTheDamageKeepTheirText)
{
    std::string xml = kHead + kStyles +
        "<office:body><office:text>"
        "<text:p text:style-name=\"P1\">good one</text:p>"
        "<text:p text:style-name=\"P1\">unknown <texv:span>prefix</texv:span> inside</text:p>"
        "<text:p text:style-name=\"P1\">bad &nosuch; entity &amp; &#x41; &#0; ok</text:p>"
        "<text:p text:style-name=\"P1\">bad \xff\xfe\xc0\xaf bytes \xe6\x97\xa5</text:p>"
        "<text:h text:style-name=\"P&quot;\" text:outline-level=\"2\">mis<text:span>nest</text:h></text:span>"
        "<text:p text:style-name=\"P1\">a<text:s/>b<text:tab/>c > d \x01</text:p>"
        "<text:p text:style-name=\"P1\">good <text:span>two</text:span></text:p>"
        "</office:text></office:body></office:document-content>";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    ExpectInOrder(out, {
        "<text:p text:style-name=\"P1\">good one</text:p>",
        "<text:p text:style-name=\"P1\">unknown prefix inside</text:p>",
        "<text:p text:style-name=\"P1\">bad &amp;nosuch; entity &amp; &#x41; &amp;#0; ok</text:p>",
        "<text:p text:style-name=\"P1\">bad  bytes \xe6\x97\xa5</text:p>",
        "<text:h text:outline-level=\"2\">misnest</text:h>",   // the odd style name is left out
        "<text:p text:style-name=\"P1\">a<text:s/>b<text:tab/>c &gt; d </text:p>",
        "<text:p text:style-name=\"P1\">good <text:span>two</text:span></text:p>",
    });
    EXPECT_FALSE(Contains(out, "texv"));
}

// A stretch whose tags came out as noise (a back-reference gone wrong in the compressed
// stream) keeps its words, and keeps them apart: the noise between two words never joins them,
// a '<' that no '>' closes does not swallow the text after it, the bytes after a '<' that
// opens no element name are text, and bytes that are no character stand between words.
TEST(RebuiltContent, TextInTagNoiseKeepsItsWordsApart)
{
    struct Case {
        const char* name;
        std::string damaged;                    // after a good paragraph
        std::vector<const char*> words;         // expected in order, each on its own
        std::vector<const char*> glued;         // what must not appear
    } cases[] = {
        {"noise tag between words", "<text:p text:style-name=\"P1\">alpha<sttext-lis\"t\" xmp rsid=T3f>beta"
         "</text:p>", {"alpha", "beta"}, {"alphabeta"}},
        {"unknown element between words", "<text:p>one<foo:bar x=\"1\">two</foo:bar>three</text:p>",
         {"one", "two", "three"}, {"onetwo", "twothree"}},
        {"end tag between cells", "gamma</table:table-cell><table:table-cell>delta<text:span>"
         "ep</text:span>silon", {"gamma", "delta<text:span>ep</text:span>silon"}, {"gammadelta"}},
        {"open tag runs into the next", "<text:p text:stUBLIC LICENSE</text:h>after",
         {"UBLIC LICENSE", "after"}, {}},
        {"bytes of no character between words", "<text:p>wid\xe8\xa8\xe8\xa8\xad\xe5\xae\x9a</text:p>",
         {"wid \xe8\xa8\xad\xe5\xae\x9a"}, {}},
        {"no element name", "front.<yle:\xa3" "a\" sype, and words (U+0623, U+0625)tail\">next",
         {"front.", "sype, and words (U+0623, U+0625)tail", "next"}, {}},
    };
    for (const Case& c : cases) {
        std::string xml = kHead + kStyles + "<office:body><office:text><text:p>good</text:p>" +
                          "<text:p text:style-name=\"P1\">cut \x01" + c.damaged +
                          "</office:text></office:body></office:document-content>";
        RebuiltContentStats st;
        std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
        ASSERT_TRUE(IsWellFormedXml(out)) << c.name << "\n" << out;
        std::string tail = out.substr(out.find("<text:p>good</text:p>"));
        size_t at = 0;
        for (const char* word : c.words) {
            size_t p = tail.find(word, at);
            ASSERT_NE(p, std::string::npos) << c.name << ": " << word << "\n" << tail;
            at = p + std::string(word).size();
        }
        for (const char* bad : c.glued) EXPECT_FALSE(Contains(tail, bad)) << c.name << "\n" << tail;
    }
}

TEST(RebuiltContent, DamagedHeadFallsBackOnTheTemplate)
{
    // The start tag is cut in the middle of an attribute value; the fonts never close.
    std::string xml =
        "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:o"
        "<office:font-face-decls><style:font-face style:name=\"X\"/>"
        "<office:body><office:text><text:p text:style-name=\"P1\">survivor</text:p>"
        "</office:text></office:body></office:document-content>";
    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_FALSE(st.ownStartTag);
    EXPECT_TRUE(Contains(out, "<office:font-face-decls><style:font-face style:name=\"X\"/>"));
    EXPECT_TRUE(Contains(out, "<text:p text:style-name=\"P1\">survivor</text:p>"));
    // With no font declaration of its own, the template's are used.
    xml.replace(xml.find("<style:font-face"), 6, "<xtyle");
    out = BuildRebuiltContent(Input(xml, Template()), &st);
    EXPECT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_TRUE(Contains(out, "Times New Roman"));
}

// A start tag that survived with nothing after it keeps no text: nothing worth saving.
TEST(RebuiltContent, NoSurvivingTextIsNoContent)
{
    std::string whole = Document(kBody);
    for (std::string xml : {whole.substr(0, whole.find("<office:body>") + 30),
                            kHead + std::string(3000, '\x9b')}) {
        RebuiltContentStats st;
        std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
        EXPECT_TRUE(IsWellFormedXml(out)) << out;
        EXPECT_EQ(st.textCharacters, 0u);
        EXPECT_FALSE(st.KeptContent());
    }
}

TEST(RebuiltContent, EmptyOrGarbageInputStillGivesAParsingDocument)
{
    std::string templ = Template();
    for (std::string xml : {std::string(), std::string("\x00\x01<<<>>>\"'<a b='", 15),
                            std::string("<text:p text:style-name=\"x\">no head</text:p>"),
                            std::string("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"),
                            kHead + std::string(100000, '<') + "<text:p>",
                            kHead + "<office:body><office:text></office:text></office:body>"
                                    "</office:document-content><text:p>after</text:p>"}) {
        std::string out = BuildRebuiltContent(Input(xml, templ));
        EXPECT_TRUE(IsWellFormedXml(out)) << out.substr(0, 300);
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

// What damage leaves well-formed but out of place (a lost end tag puts the paragraphs after it
// inside the one before) is unwrapped where a word processor would drop it: the text stays, a
// line break keeps it apart, and elements that may stand where they are stay as they are.
TEST(RebuiltContent, ElementsThatMayNotStandWhereTheyAreAreUnwrapped)
{
    struct Case {
        const char* name;
        std::string body;
        std::string expected;   // the body as rebuilt; empty: unchanged
    } cases[] = {
        {"paragraph in paragraph",
         "<text:p text:style-name=\"P1\">outer <text:p text:style-name=\"P2\">inner</text:p> tail</text:p>",
         "<text:p text:style-name=\"P1\">outer <text:line-break/>inner<text:line-break/> tail</text:p>"},
        {"heading in a span of a paragraph",
         "<text:p>a<text:span>b<text:h text:outline-level=\"1\">c</text:h></text:span></text:p>",
         "<text:p>a<text:span>b<text:line-break/>c</text:span></text:p>"},
        {"paragraphs nested one in the next",
         "<text:p>one<text:p>two<text:p>three</text:p></text:p></text:p>",
         "<text:p>one<text:line-break/>two<text:line-break/>three</text:p>"},
        {"office:text in a paragraph",
         "<text:p>x<office:text><text:p>y</text:p><text:p>z</text:p></office:text></text:p>",
         "<text:p>x<text:line-break/>y<text:line-break/>z</text:p>"},
        {"list item in a paragraph",
         "<text:p>x<text:list-item><text:p>y</text:p></text:list-item></text:p>",
         "<text:p>x<text:line-break/>y</text:p>"},
        {"list and table in a paragraph",
         "<text:p>x<text:list><text:list-item><text:p>y</text:p></text:list-item></text:list>"
         "<table:table table:name=\"T\"><table:table-row><table:table-cell><text:p>z</text:p>"
         "</table:table-cell></table:table-row></table:table></text:p>",
         "<text:p>x<text:line-break/>y<text:line-break/>z</text:p>"},
        {"list item outside a list",
         "<text:list-item><text:p>loose</text:p></text:list-item>", "<text:p>loose</text:p>"},
        {"paragraphs in text boxes, notes and annotations stay",
         "<text:p>a<draw:frame draw:name=\"f\"><draw:text-box><text:p>b</text:p></draw:text-box>"
         "</draw:frame><text:note><text:note-citation>1</text:note-citation><text:note-body>"
         "<text:p>c</text:p></text:note-body></text:note><office:annotation><text:p>d</text:p>"
         "</office:annotation></text:p>", ""},
    };
    for (const Case& c : cases) {
        for (bool damaged : {false, true}) {
            // Damaged: a broken paragraph after the body's own, so the content is rebuilt.
            std::string xml = Document(c.body + (damaged ? "<text:p>cut \x01<<</text:p>" : ""));
            RebuiltContentStats st;
            std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
            ASSERT_TRUE(IsWellFormedXml(out)) << c.name << "\n" << out;
            std::string expected = c.expected.empty() ? c.body : c.expected;
            EXPECT_TRUE(Contains(out, "<office:text>" + expected)) << c.name << "\n" << out;
            EXPECT_EQ(st.unwrapped > 0, !c.expected.empty()) << c.name;
            if (!damaged && c.expected.empty()) {
                EXPECT_EQ(out, xml) << c.name;
            }
        }
    }
}

// Damage before the body that leaves nothing where the body belongs (a start tag whose flipped
// bit no longer declares the prefix of the body's elements, or names another namespace for the
// office elements) still gives a document with the text that follows, in a fresh body.
TEST(RebuiltContent, TextAfterDamageBeforeTheBodyReachesAFreshBody)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    } cases[] = {
        {"undeclared text prefix", "xmlns:text=", "xmlns:tuxt="},
        {"other office namespace", "opendocument:xmlns:office:1.0", "opendocument:xmlns:office:1.1"},
    };
    for (const Case& c : cases) {
        std::string xml = Document("<text:h text:style-name=\"P1\">Title</text:h>"
                                   "<text:p text:style-name=\"P2\">first words</text:p>"
                                   "<text:list><text:list-item><text:p>listed</text:p></text:list-item></text:list>");
        size_t at = xml.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        xml.replace(at, std::strlen(c.from), c.to);
        RebuiltContentStats st;
        std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
        ASSERT_TRUE(IsWellFormedXml(out)) << c.name << "\n" << out;
        EXPECT_TRUE(st.freshBody) << c.name;
        EXPECT_TRUE(st.KeptContent()) << c.name;
        EXPECT_EQ(CountBodyText(out), std::string("Titlefirstwordslisted").size()) << c.name << "\n" << out;
        ExpectInOrder(out, {"<office:body><office:text>", "Title</text:h>", "first words",
                            "<text:list><text:list-item><text:p>listed</text:p>"});
    }
}

TEST(PartNames, OnlyNamesAPackageMayHoldAreAccepted)
{
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"Pictures/100000000000025300000096BB289E21.jpg", true},
        {"Pictures/a picture (1).png", true},
        {"Pictures/\xe6\x97\xa5\xe6\x9c\xac.png", true},
        {"Configurations2/accelerator/current.xml", true},
        {"Pictures/100000000000025300000096BB289E21.jpge xlink:typ", false},
        {"Pictures/1000\x01" "0000.png", false},
        {"Pictures/a\x7f.png", false},
        {"Pictures/a\xc2\x85.png", false},             // a control character of Latin-1
        {"Pictures/a\\b.png", false},
        {"Pictures/a?b.png", false},
        {"Pictures/a#b.png", false},
        {"Pictures/a%41.png", false},
        {"Pictures/a\"b.png", false},
        {"Pictures/\xff\xfe.png", false},              // not UTF-8
        {"Pictures/\xc0\xae.png", false},              // an overlong '.'
        {"Pictures/\xed\xa0\x80.png", false},          // a surrogate
        {"Pictures//a.png", false},
        {"Pictures/../content.xml", false},
        {"./Pictures/a.png", false},
        {"/Pictures/a.png", false},
        {"Pictures/", false},
        {"", false},
        {"Pictures/" + std::string(255, 'a'), true},
        {"Pictures/" + std::string(256, 'a'), false},
        {std::string(2000, 'a'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAcceptablePartName(c.name), c.accepted) << c.name;
}

// A link garbled by damage names a picture no package may hold: no stand-in is made for it, and
// the element that links to it goes, in the rebuilt content as in any XML part.
TEST(PartNames, LinksToPicturesNoPackageMayHoldAreLeftOut)
{
    const std::string garbled = "Pictures/100000000000025300000096BB289E21.jpge xlink:typ";
    std::string body =
        "<text:p>before<draw:frame draw:name=\"a\"><draw:image xlink:href=\"" + garbled +
        "\" e=\"simple\"/></draw:frame>between<draw:frame draw:name=\"b\"><draw:image "
        "xlink:href=\"./Pictures/1\t2.png\"><text:p>caption</text:p></draw:image></draw:frame>"
        "<draw:frame draw:name=\"c\"><draw:image xlink:href=\"Pictures/good.png\"/></draw:frame>after</text:p>";
    std::string xml = kHead;
    xml.insert(xml.size() - 1, " xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    xml += "<office:body><office:text>" + body + "</office:text></office:body></office:document-content>";
    EXPECT_EQ(PictureReferences(xml), std::vector<std::string>{"Pictures/good.png"});

    RebuiltContentStats st;
    std::string out = BuildRebuiltContent(Input(xml, Template()), &st);
    ASSERT_TRUE(IsWellFormedXml(out)) << out;
    EXPECT_EQ(st.unlinked, 2);
    EXPECT_FALSE(Contains(out, "xlink:typ"));
    EXPECT_FALSE(Contains(out, "caption"));
    ExpectInOrder(out, {"before<draw:frame draw:name=\"a\"></draw:frame>between",
                        "<draw:frame draw:name=\"b\"></draw:frame>",
                        "<draw:image xlink:href=\"Pictures/good.png\"/>", "after"});

    std::string styles = "<office:document-styles xmlns:office=\"o\" xmlns:draw=\"d\" "
                         "xmlns:xlink=\"x\"><draw:fill-image draw:name=\"f\" xlink:href=\"Pictures/a:b.png\"/>"
                         "<draw:fill-image draw:name=\"g\" xlink:href=\"Pictures/g.png\"/></office:document-styles>";
    EXPECT_EQ(DropLinksToUnacceptableParts(styles), 1);
    EXPECT_TRUE(IsWellFormedXml(styles));
    EXPECT_FALSE(Contains(styles, "a:b"));
    EXPECT_TRUE(Contains(styles, "Pictures/g.png"));
}

TEST(OdfFragmentChecker, ChecksInARowShareNothingButTheStartTag)
{
    // The checks share one parser; what a fragment leaves behind (a '<' waiting for more, an
    // element left open, a failure) must never count for the next one.
    struct Step {
        std::vector<std::string_view> fragments;
        bool accepted;
    };
    const Step steps[] = {
        {{"<t:p>a</t:p>"}, true},
        {{"<t:p/><"}, false},           // a '<' that starts no tag yet
        {{"t:p/>"}, false},             // ... is not the start of the next fragment
        {{"<t:p>"}, false},             // left open
        {{"</t:p>"}, false},            // ... is not closed by the next one
        {{"<t:p/>  \n"}, true},         // white space after the element is fine
        {{"<u:p xmlns:u=\"urn:u\"/>"}, true},
        {{"<u:p/>"}, false},            // a declaration ends with its element
        {{"<t:p/>", "<t:q>", "</t:q>"}, false},
        {{"</t:q>"}, false},
        {{"<t:q/>", "<t:p>b</t:p>"}, true},
        {{"<t:p>&bad;</t:p>"}, false},
        {{"<t:p>c</t:p>"}, true},
        {{"<t:p/><!-- x >"}, false},   // ends in '>' but not with the element
        {{"<t:p>d</t:p>"}, true},
    };
    OdfFragmentChecker c("<r:root xmlns:r=\"urn:r\" xmlns:t=\"urn:t\">");
    ASSERT_TRUE(c.Usable());
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(c.AcceptsAll({step.fragments.begin(), step.fragments.end()}), step.accepted)
            << "step " << index;
        ++index;
    }
}

TEST(RebuiltContent, AParseMadeBeforeGivesTheSameContentAsOneMadeByTheBuild)
{
    // The save parses the salvaged content.xml from its file beside the engine's passes and
    // hands the build what it found; the build must come to the same result as when it parses
    // the bytes itself, whole, cut short or damaged.
    const std::string body = "<office:body><office:text><text:p>One two</text:p>"
                             "<text:p>three <text:span>four</text:span></text:p>";
    const std::string end = "</office:text></office:body></office:document-content>";
    std::string large = body;
    large += "<text:section text:name=\"s\">";
    for (int i = 0; large.size() < (3u << 20); ++i) {
        large += "<text:p text:style-name=\"a>b/\">paragraph " + std::to_string(i) +
                 "<!-- <text:p> --><x:y xmlns:x=\"urn:x\"><![CDATA[</text:p><b>]]></x:y>"
                 "<text:span>&amp; more</text:span></text:p>\n";
        if (i % 5000 == 4999) large += "</text:section><text:section text:name=\"s\">";
    }
    large += "</text:section>";
    auto link = [](const std::string& target) {
        return "<draw:frame><draw:image xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"" +
               target + "\"/></draw:frame>";
    };
    struct Case {
        const char* what;
        std::string xml;
        bool whole, asItStands, leftToCaller;
    };
    const Case cases[] = {
        {"whole", kHead + kStyles + body + end, true, true, true},
        {"paragraph in a paragraph", kHead + body + "<text:p>a<text:p>b</text:p></text:p>" + end,
         true, false, false},
        {"link to a name no package holds", kHead + body + "<text:p>" + link("Pictures/a:b.png") +
             "</text:p>" + end, true, false, false},
        // Looked at as written before it is left alone.
        {"link with a reference", kHead + body + "<text:p>" + link("Pictures/a&amp;b.png") +
             "</text:p>" + end, true, false, true},
        {"cut short", kHead + kStyles + body + "<text:p>fi", false, false, false},
        {"damaged", kHead + body + "<text:p>x\x01y</text:p><text:p>after</text:p>" + end, false,
         false, false},
        {"another document element", "<a><b>text</b></a>", false, false, false},
        {"document type", "<!DOCTYPE a><a/>", false, false, false},
        // Content of some megabytes is parsed in pieces side by side: tags in comments, CDATA
        // and attribute values, declarations on inner elements and sections open across the
        // cuts must read as in one parse.
        {"large", kHead + kStyles + large + end, true, true, true},
        {"large, damaged late", kHead + kStyles + large.substr(0, large.size() - 300) + "\x01" +
             large.substr(large.size() - 300) + end, false, false, false},
        {"large, broken before the first cut", kHead + "<text:p>a</text:h>" + large + end, false,
         false, false},
        {"large, damaged early", kHead + large.substr(0, 600000) + "\x01" + large.substr(600000) +
             end, false, false, false},
        {"large, an end tag that closes another", kHead + large + "<text:p>a</text:h>" + end,
         false, false, false},
        {"large, misplaced late", kHead + large + "<text:p>a<text:p>b</text:p></text:p>" + end,
         true, false, false},
        {"large, cut short", kHead + large.substr(0, large.size() - 5), false, false, false},
        {"large, cut after a whole tag", kHead + large, false, false, false},
    };
    const std::string templ = Template();
    const std::string path = testing::TempDir() + "parsed-content.xml";
    auto parseFile = [&](const std::string& xml) {
        { std::ofstream(path, std::ios::binary) << xml; }
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        const WholeContentCheck check = CheckWholeContentFile(fd);
        ::close(fd);
        return check;
    };
    for (const Case& c : cases) {
        const WholeContentCheck check = parseFile(c.xml);
        EXPECT_EQ(check.bytes, c.xml.size()) << c.what;
        EXPECT_EQ(check.whole, c.whole) << c.what;
        EXPECT_EQ(check.asItStands, c.asItStands) << c.what;
        if (c.whole) {
            EXPECT_EQ(check.bodyText, CountBodyText(c.xml)) << c.what;
        }

        RebuiltContentStats own, given;
        const std::string expected = BuildRebuiltContent(Input(c.xml, templ), &own);
        RebuiltContentInput in = Input(c.xml, templ);
        in.parsed = &check;
        EXPECT_EQ(BuildRebuiltContent(in, &given), expected) << c.what;
        EXPECT_EQ(given.textCharacters, own.textCharacters) << c.what;
        EXPECT_EQ(given.wholeCopy, own.wholeCopy) << c.what;
        // However its parse was split (the kept part before, what follows after; or the whole
        // result in pieces side by side), the text counted is what one parse of it counts.
        EXPECT_TRUE(IsWellFormedXml(expected)) << c.what;
        EXPECT_EQ(own.textCharacters, CountBodyText(expected)) << c.what;
        // Content that parses whole and stands as it is can be left to the caller.
        in.leaveWholeCopyEmpty = true;
        const std::string left = BuildRebuiltContent(in, &given);
        EXPECT_EQ(left.empty(), c.leftToCaller) << c.what;
        if (!c.leftToCaller) {
            EXPECT_EQ(left, expected) << c.what;
        }

        // A parse of other bytes is not taken for one of these.
        const WholeContentCheck other = parseFile("<a><b>text</b></a>");
        in.parsed = &other;
        in.leaveWholeCopyEmpty = false;
        EXPECT_EQ(BuildRebuiltContent(in, &given), expected) << c.what;
        EXPECT_EQ(given.wholeCopy, own.wholeCopy) << c.what;
    }
}
