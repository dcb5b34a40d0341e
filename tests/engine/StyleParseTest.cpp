// Pass 4: the style records, their family groups and the carry-over of fields.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"

namespace {

// Tests of pass 4, which turns style:style elements into StyleRec records. Parse builds an
// EngineFixture over the XML, runs ScanStyleMarkers and then ParseStyles, checks that the style
// markers were used up, and returns the records. Style wraps attributes and children into one
// element. In every case here, the two default records come before the parsed ones, so the first
// parsed record sits at index 2. The tests cover fields carried over from the element before, how
// start and end markers pair, byte-wise attribute lookup, per-field length limits and progress
// reports.
std::string Style(const std::string& startAttributes, const std::string& children = "")
{
    // Attributes are pasted into the start tag as they stand. With no children, the element still
    // has separate start and end tags, not a self-closing one.
    return "<style:style " + startAttributes + ">" + children + "</style:style>";
}

// Runs passes 1 and 4 over the given styles and returns the records.
std::vector<StyleRec> Parse(const std::string& xml, RecordingSink* sink = nullptr)
{
    EngineFixture f(xml);
    // A null sink leaves progress unrecorded.
    f.engine.SetProgressSink(sink);
    // Pass 1 must run first, because ParseStyles reads the markers it leaves. The check after
    // ParseStyles shows that pass 4 empties that marker list.
    EXPECT_EQ(f.engine.ScanStyleMarkers(), 1);
    EXPECT_EQ(f.engine.ParseStyles(), 1);
    EXPECT_TRUE(f.engine.StyleMarkers().empty());
    return f.engine.Styles();
}

// Paragraph style whose text properties fill colour (field 28), font name (31), size (32) and
// weight (38).
const std::string kParagraphP1 = Style(
    "style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Standard\"",
    "<style:text-properties fo:color=\"#ff0000\" style:font-name=\"Arial\" fo:font-size=\"14pt\" "
    "fo:font-weight=\"bold\"/>");
// Cell style giving padding (field 6) and border (field 11). Placed before P1, its border carries
// into P1.
const std::string kCell = Style("style:name=\"C1\" style:family=\"table-cell\"",
                                "<style:table-cell-properties fo:padding=\"0.1cm\" fo:border=\"0.5pt solid\"/>");

}  // namespace

TEST(EngineParseStyles, DefaultRecordsComeFirst)
{
    RunningFlag running;
    std::vector<StyleRec> styles = Parse(kParagraphP1);
    // One parsed element plus the two defaults gives 3 records.
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_EQ(styles[0][0], "Standard");
    EXPECT_EQ(styles[1][0], "Text_20_body");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(styles[i][kFontName], "Times New Roman");
        EXPECT_EQ(styles[i][kFontSize], "12");
        // The defaults hold an empty colour, not "NULL".
        EXPECT_EQ(styles[i][kColor], "");
    }
}

TEST(EngineParseStyles, ParagraphStyleFields)
{
    RunningFlag running;
    // The cell record lands at index 2 and P1 at index 3.
    std::vector<StyleRec> styles = Parse(kCell + kParagraphP1);
    ASSERT_EQ(styles.size(), 4u);
    const StyleRec& p1 = styles[3];
    EXPECT_EQ(p1[0], "P1");
    EXPECT_EQ(p1[1], "paragraph");
    EXPECT_EQ(p1[5], "Standard");
    EXPECT_EQ(p1[28], "#ff0000");
    EXPECT_EQ(p1[31], "Arial");
    EXPECT_EQ(p1[32], "14pt");
    EXPECT_EQ(p1[38], "bold");
    // Fields 15 and 17 read "Default" when absent; the fields in the loop below read "NULL".
    EXPECT_EQ(p1[15], "Default");
    EXPECT_EQ(p1[17], "Default");
    EXPECT_EQ(p1[11], "0.5pt solid");  // kept from the table-cell element before
    for (int i : {2, 3, 4, 6, 7, 12, 13, 33, 36, 40, 41, 45}) EXPECT_EQ(p1[i], "NULL") << i;
}

TEST(EngineParseStyles, FamilyGroupsCarryFieldsOver)
{
    RunningFlag running;
    std::vector<StyleRec> styles =
        Parse(kParagraphP1 + kCell + Style("style:name=\"G\" style:family=\"graphic\"") +
              Style("style:family=\"table\" style:width=\"10cm\" table:align=\"left\""));
    const StyleRec &p1 = styles[2], &cell = styles[3], &graphic = styles[4], &table = styles[5];
    EXPECT_EQ(cell[6], "0.1cm");
    EXPECT_EQ(cell[11], "0.5pt solid");
    EXPECT_EQ(cell[7], "NULL");
    // The cell sets none of these fields itself, so it keeps P1's values from the element before.
    for (int i : {5, 12, 28, 31, 45}) EXPECT_EQ(cell[i], p1[i]) << i;
    for (int i : {2, 3, 4}) EXPECT_EQ(graphic[i], "NULL") << i;
    // A bare graphic style resets fields 2 to 4 to "NULL" but copies every field from 5 on from
    // the cell.
    for (int i = 5; i < kStyleFieldCount; ++i) EXPECT_EQ(graphic[i], cell[i]) << i;
    // Field 0 is carried over as well, so a style with no name takes the name "G".
    EXPECT_EQ(table[0], "G");  // no name of its own: the one before
    EXPECT_EQ(table[3], "10cm");
    EXPECT_EQ(table[4], "left");
    EXPECT_EQ(table[2], "NULL");
}

TEST(EngineParseStyles, OnlyAdjacentStartAndEndMakeARecord)
{
    RunningFlag running;
    // S1 S2 E2: one record, from S2.
    std::vector<StyleRec> styles =
        Parse("<style:style style:name=\"S1\"/>" + Style("style:name=\"S2\" style:family=\"text\""));
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_EQ(styles[2][0], "S2");
}

TEST(EngineParseStyles, DocumentsWithoutStyleElementsKeepTheDefaults)
{
    RunningFlag running;
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"list styles only", "<text:list-style style:name=\"L1\"></text:list-style>"},
        {"no style element at all", "<text:p text:style-name=\"P\">plain</text:p>"},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        std::vector<StyleRec> styles = Parse(c.xml, &sink);
        EXPECT_EQ(styles.size(), 2u) << c.name;
        // The last three reports are a range of 100, a start at 0 and a finish at 100, with no
        // pair reported between them.
        std::vector<std::string> tail(sink.calls.end() - 3, sink.calls.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"R100", "0", "100"})) << c.name;
    }
}

TEST(EngineParseStyles, ProgressCountsPairsAgainstAllMarkers)
{
    RunningFlag running;
    RecordingSink sink;
    Parse(Style("style:name=\"A\"") + Style("style:name=\"B\""), &sink);
    std::vector<std::string> tail(sink.calls.end() - 5, sink.calls.end());
    // Two elements make four markers, and each pair counts against all of them: pair 1 is 1/4 = 25
    // and pair 2 is 2/4 = 50, before the final 100.
    EXPECT_EQ(tail, (std::vector<std::string>{"R100", "0", "25", "50", "100"}));
}

TEST(EngineParseStyles, AttributeLookupTakesTheBytesAsTheyStand)
{
    RunningFlag running;
    struct Case {
        const char* name;
        std::string attributes;
        std::string fontName;  // field 31
    } cases[] = {
        {"first occurrence wins, inside longer names too",
         "style:family=\"text\" style:font-name=\"A\" fo:font-name=\"B\"", "A"},
        {"UTF-8 bytes are not decoded", "style:family=\"text\" style:font-name=\"Caf\xC3\xA9\"", "Caf\xC3\xA9"},
        {"one quotation mark only", "style:family=\"text\" style:font-name=\"x", ""},
        {"no quotation mark after the key", "style:family=\"text\" x font-name=y", " style:family="},
        {"zero byte ends the element", "style:family=\"text\"" + std::string(1, '\0') + " style:font-name=\"A\"",
         "NULL"},
    };
    // Each case is its own element, so a record index of 2 always means that element.
    for (const Case& c : cases) {
        std::vector<StyleRec> styles = Parse("<style:style " + c.attributes + "></style:style>");
        ASSERT_EQ(styles.size(), 3u) << c.name;
        EXPECT_EQ(styles[2][kFontName], c.fontName) << c.name;
    }
}

// A value longer than its field's limit is dropped as if the attribute were absent: "NULL",
// "Default", or the value of the element before for the fields that keep it. A value at the
// limit stays, and so does a name of any length.
TEST(EngineParseStyles, OverLongValuesCountAsAbsent)
{
    RunningFlag running;
    struct Case {
        const char* name;
        std::string key;        // attribute written into the element
        std::size_t length;     // of its value
        int field;
        const char* expected;   // nullptr: the value itself
        std::string family = "paragraph";
    } cases[] = {
        {"font name at its limit", "style:font-name", 128, kFontName, nullptr},
        {"font name over its limit", "style:font-name", 129, kFontName, "NULL"},
        {"colour at its limit", "fo:color", 32, kColor, nullptr},
        {"colour over its limit", "fo:color", 33, kColor, "NULL"},
        {"background over its limit", "fo:background-color", 33, kBackgroundColor, "NULL"},
        {"size over its limit", "fo:font-size", 33, kFontSize, "NULL"},
        {"weight over its limit", "style:font-weight-asian", 33, kFontWeightAsian, "NULL"},
        {"language over its limit", "fo:language", 33, kLanguage, "Default"},
        {"border at its limit", "fo:border", 64, kParaBorder, nullptr},
        {"border over its limit", "fo:border", 65, kParaBorder, "NULL"},
        {"parent style at its limit", "style:parent-style-name", 256, kParentStyleName, nullptr},
        {"parent style over its limit", "style:parent-style-name", 257, kParentStyleName, "NULL"},
        {"column width over its limit keeps the one before", "style:column-width", 33, kColumnWidth, "2cm",
         "table-column"},
        {"a long name stays", "style:name", 5000, kStyleName, nullptr},
    };
    for (const Case& c : cases) {
        const std::string value(c.length, 'v');
        // This table-column element gives the fields that keep the previous value something to
        // keep, such as a column width of 2cm.
        const std::string before = Style("style:name=\"B\" style:family=\"table-column\" style:column-width=\"2cm\"");
        std::string attributes = "style:family=\"" + c.family + "\" " + c.key + "=\"" + value + "\"";
        // The name N is added only when the name is not the field under test.
        if (c.field != kStyleName) attributes = "style:name=\"N\" " + attributes;
        std::vector<StyleRec> styles = Parse(before + Style(attributes));
        ASSERT_EQ(styles.size(), 4u) << c.name;
        // For example, a 129-byte font name is one over its limit of 128 and reads "NULL", while a
        // 128-byte one is kept whole.
        EXPECT_EQ(styles[3][c.field], c.expected ? std::string(c.expected) : value) << c.name;
    }
}
