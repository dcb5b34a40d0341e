// Reading one style:style element: the one-walk reading gives the same 46 values as a search of
// the whole element for each key, kept here as the reference, on every style element of the real
// documents and on hostile elements.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/StyleElement.h"

namespace {

using namespace std::string_literals;

namespace reference {

const std::string_view kFieldKeys[kStyleFieldCount] = {
    "style:name=",          "style:family=",         "column-width=",
    "style:width=",         "table:align=",          "parent-style-name=",
    "fo:padding=",          "fo:border-left=",       "fo:border-right=",
    "fo:border-top=",       "fo:border-bottom=",     "fo:border=",
    "fo:border=",           "background-color=",     "text-blinking=",
    "fo:language=",         "fo:country=",           "fo:text-align=",
    "fo:text-transform=",   "fo:margin-top=",        "fo:margin-bottom=",
    "fo:padding-left=",     "fo:padding-right=",     "fo:padding-top=",
    "fo:padding-bottom=",   "fo:font-variant=",      "style:justify-single-word=",
    "style:list-style-name=", "fo:color=",           "text-outline=",
    "text-line-through-style=", "font-name=",        "font-size=",
    "font-style=",          "text-underline-style=", "text-underline-type=",
    "text-underline-width=", "text-underline-color=", "font-weight=",
    "font-size-asian=",     "font-style-asian=",     "font-weight-asian=",
    "font-name-complex=",   "font-size-complex=",    "font-style-complex=",
    "font-weight-complex=",
};

constexpr auto npos = std::string_view::npos;

// One search of the whole element per key.
bool LookUp(std::string_view element, int field, SharedText& value)
{
    std::size_t p = element.find(kFieldKeys[field]);
    if (p == npos) return false;
    std::int64_t q1 = std::int64_t(p + 1 < element.size() ? element.find('"', p + 1) : npos);
    if (q1 == std::int64_t(npos)) q1 = -1;
    std::size_t from = std::size_t(q1 + 1);
    std::int64_t q2 = from < element.size() ? std::int64_t(element.find('"', from)) : -1;
    if (q2 == std::int64_t(npos)) q2 = -1;
    std::int64_t length = q2 - q1 - 1;
    if (length > 0 && std::size_t(length) > StyleValueLimit(field)) return false;
    if (length <= 0 || from >= element.size()) {
        value.clear();
    } else {
        value = element.substr(from, std::size_t(length));
    }
    return true;
}

void LookUpOr(std::string_view element, StyleRec& style, int field, const char* absent)
{
    if (!LookUp(element, field, style[field])) style[field] = absent;
}

void Read(std::string_view element, StyleRec& style)
{
    LookUp(element, kStyleName, style[kStyleName]);
    LookUp(element, kStyleFamily, style[kStyleFamily]);
    const std::string family = style[kStyleFamily].str();
    if (family == "table-column") {
        LookUp(element, kColumnWidth, style[kColumnWidth]);
    } else {
        style[kColumnWidth] = "NULL";
    }
    if (family == "table") {
        LookUp(element, kTableWidth, style[kTableWidth]);
        LookUp(element, kTableAlign, style[kTableAlign]);
    } else {
        style[kTableWidth] = "NULL";
        style[kTableAlign] = "NULL";
    }
    if (family == "table-cell") {
        for (int field : {11, 7, 8, 9, 10, 6}) LookUpOr(element, style, field, "NULL");
    }
    if (family == "paragraph" || family == "text") {
        LookUpOr(element, style, 5, "NULL");
        LookUpOr(element, style, 12, "NULL");
        for (int field = 6; field <= 10; ++field) LookUpOr(element, style, field, "NULL");
        for (int field = 13; field <= 45; ++field)
            LookUpOr(element, style, field, field == kLanguage || field == kTextAlign ? "Default" : "NULL");
    }
}

}  // namespace reference

// A working record whose every field says which field it is, so a field that should have kept
// its value and did not shows.
StyleRec Carried()
{
    StyleRec style;
    for (int i = 0; i < kStyleFieldCount; ++i) style[i] = "carried " + std::to_string(i);
    return style;
}

// Reads the element into a copy of `start` both ways and returns the differing fields, described.
std::string Differences(std::string_view element, const StyleRec& start)
{
    StyleRec expected = start, actual = start;
    reference::Read(element, expected);
    ReadStyleElement(element, actual);
    std::string out;
    for (int i = 0; i < kStyleFieldCount; ++i) {
        if (expected[i].view() != actual[i].view())
            out += "field " + std::to_string(i) + ": \"" + actual[i].str() + "\", reference \"" +
                   expected[i].str() + "\"\n";
    }
    return out;
}

// Every element of the document as pass 4 cuts it: the bytes after "<style:style" up to the
// "</style:style>" that follows before any other "<style:style".
std::vector<std::string_view> StyleElements(std::string_view xml)
{
    std::vector<std::string_view> elements;
    for (std::size_t at = xml.find("<style:style"); at != std::string_view::npos;) {
        const std::size_t from = at + 12;
        const std::size_t next = xml.find("<style:style", from);
        const std::size_t to = xml.find("</style:style>", from);
        if (to < next) elements.push_back(xml.substr(from, to - from));
        at = next;
    }
    return elements;
}

const std::string kLong(300, 'w');

// Elements made to catch a reading that differs from a search per key.
const std::string kHostile[] = {
    // Repeated attributes: the first occurrence wins, also across child elements.
    R"( style:name="A" style:family="paragraph" style:name="B" fo:color="#111" fo:color="#222">)"
    R"(<style:text-properties fo:color="#333" style:font-name="X" style:font-name="Y"/>)",
    // Keys inside longer names: "fo:font-size" holds "font-size="; "style:rel-column-width"
    // holds "column-width="; "loext:fo:color" holds "fo:color="; the "-asian" and "-complex"
    // names hold none of the plain keys.
    R"( style:family="paragraph" style:name="P"><style:text-properties style:font-size-asian="9pt")"
    R"( style:font-name-complex="C" loext:fo:color="#444" fo:font-size="12pt" style:font-name="Y")"
    R"( style:font-weight-complex="bold" fo:font-weight="normal" style:text-underline-style-x="q"/>)",
    R"( style:name="Col" style:family="table-column"><style:table-column-properties)"
    R"( style:rel-column-width="100*" style:column-width="2cm"/>)",
    R"( style:name="T" style:family="table"><style:table-properties style:width="17cm" table:align="margins")"
    R"( style:width="1cm" table:align="left"/>)",
    // One border for the cell's and the paragraph's field; the sides are keys of their own.
    R"( style:name="C" style:family="table-cell"><style:table-cell-properties fo:border-left="1pt")"
    R"( fo:border="2pt" fo:padding-top="3pt" fo:padding="4pt"/>)",
    R"( style:name="P" style:family="text" fo:border="0.5pt" fo:border-bottom="none")",
    // Keys inside values and text.
    R"( style:name="fo:color=x" style:family="paragraph" style:display-name="a font-name= b")"
    R"( style:font-name="Arial">font-size= "10pt")",
    R"( style:display-name="style:family=" style:family="text" style:name="N")",
    // Truncated and unquoted values.
    R"( style:family="paragraph" style:name="P1)",
    R"( style:family="paragraph" fo:color=)",
    R"( style:name=P2 style:family="paragraph")",
    R"( style:name= style:family=paragraph fo:color="#555")",
    R"( style:family="text" style:name="")",
    R"(style:name=)",
    R"(name="x" family="paragraph")",
    "=",
    "",
    "=\"=\"==",
    // Overlapping and back-to-back keys.
    R"(style:name=style:name="Q" fo:border=fo:border="9pt" style:family="paragraph")",
    R"( style:family="paragraph"style:name="R"fo:color="#666"fo:language="de"fo:country="DE")",
    // Case, bytes above 127 and a zero byte.
    " Style:Name=\"U\" style:family=\"paragraph\" \xC3\xA9=\"x\" font-name\xC3\xA9=\"y\" fo:text-align=\"end\"",
    " style:family=\"paragraph\" fo:color=\"#7\0\" font-name=\"Z\""s,
    // Missing family: the working record's family decides the groups.
    R"( style:name="Orphan" fo:color="#888" style:width="5cm" column-width="1cm")",
};

}  // namespace

TEST(EngineStyleElement, SameValuesAsASearchPerKeyOnEveryRealStyle)
{
    const std::string folder = std::string(QD_SHARED_FIXTURES) + "/real";
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".odt") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::string xml;
        ASSERT_TRUE(ReadContentXml(entry.path().string(), &xml));
        ++documents;
        // The working record runs through the document as in pass 4, each reading with its own.
        StyleRec expected, actual;
        for (std::string_view element : StyleElements(xml)) {
            reference::Read(element, expected);
            ReadStyleElement(element, actual);
            for (int i = 0; i < kStyleFieldCount; ++i)
                ASSERT_EQ(actual[i].view(), expected[i].view()) << "field " << i << " of" << element;
            // The element cut short after each quotation mark and equals sign: values and
            // elements that end early.
            for (std::size_t cut = 0; cut < element.size(); ++cut) {
                if (element[cut] != '"' && element[cut] != '=') continue;
                ASSERT_EQ(Differences(element.substr(0, cut + 1), Carried()), "") << element.substr(0, cut + 1);
            }
        }
    }
    EXPECT_GT(documents, 0) << "no documents under " << folder;
}

TEST(EngineStyleElement, SameValuesAsASearchPerKeyOnHostileElements)
{
    std::vector<std::string> elements(std::begin(kHostile), std::end(kHostile));
    elements.push_back(std::string(" style:name=\"L\" style:family=\"paragraph\" fo:color=\"") + kLong +
                       "\" fo:color=\"#999\" style:parent-style-name=\"" + kLong + "\"");
    elements.push_back(std::string(" style:name=\"") + kLong + "\" style:family=\"text\" font-name=\"" + kLong + "\"");
    for (const std::string& element : elements) {
        SCOPED_TRACE(element);
        EXPECT_EQ(Differences(element, StyleRec()), "");
        EXPECT_EQ(Differences(element, Carried()), "");
    }
}

// What the searches give on the quirks that matter, stated outright so the reference itself is
// held to them.
TEST(EngineStyleElement, QuirksOfTheSearch)
{
    struct Case {
        std::string element;
        int field;
        std::string value;
    };
    const Case cases[] = {
        {R"( style:name="A" style:family="paragraph" style:name="B")", kStyleName, "A"},
        {R"( style:family="paragraph" fo:color="#1"><x fo:color="#2"/>)", kColor, "#1"},
        {R"( style:family="paragraph" style:font-size-asian="9pt" fo:font-size="12pt")", kFontSize, "12pt"},
        {R"( style:family="table-column" style:rel-column-width="7*" style:column-width="2cm")", kColumnWidth, "7*"},
        {R"( style:family="paragraph" fo:color="#1)", kColor, ""},
        {R"( style:family="paragraph" style:name=)", kStyleName, " style:family="},
        {R"( style:display-name="a fo:color= b" style:family="text" fo:color="#3")", kColor, " style:family="},
        {R"( style:family="table-cell" fo:border="1pt")", kParaBorder, "carried 12"},
        {R"( style:family="text" fo:border="1pt")", kParaBorder, "1pt"},
        {R"( style:family="text" fo:border="1pt")", kCellBorder, "carried 11"},
        {R"( style:family="text")", kLanguage, "Default"},
        {R"( style:family="text")", kColor, "NULL"},
        {R"( style:family="text" fo:color=")" + kLong + "\"", kColor, "NULL"},
        {R"( style:family="text" style:name=")" + kLong + "\"", kStyleName, kLong},
        {R"( style:family="table")", kColumnWidth, "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        StyleRec expected = Carried(), actual = Carried();
        reference::Read(c.element, expected);
        ReadStyleElement(c.element, actual);
        EXPECT_EQ(expected[c.field].str(), c.value);
        EXPECT_EQ(actual[c.field].str(), c.value);
    }
}
