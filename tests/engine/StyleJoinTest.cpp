// Pass 6: items joined with style records by exact name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "EngineTestSupport.h"

namespace {

StyleRec Named(const std::string& name, const std::string& font)
{
    StyleRec style;
    style[kStyleName] = name;
    style[kFontName] = font;
    return style;
}

ContentItem Item(const std::string& styleName, const std::string& text)
{
    ContentItem item;
    item.styleName = styleName;
    item.text = text;
    return item;
}

}  // namespace

TEST(EngineJoinStyles, JoinsByExactNameWithTheFirstRecord)
{
    ContentParser engine;
    engine.TakeStyles({Named("Standard", "Times New Roman"), Named("Text_20_body", "Times New Roman"),
                       Named("P1", "Arial"), Named("P1", "Courier")});
    engine.TakeItems({Item("P1", "x"), Item("Nope", "y"), Item("####", "z"), Item("p1", "w"),
                      Item("Text_20_body", "v")});
    const std::vector<StyledItem>& joined = engine.JoinStyles();
    ASSERT_EQ(joined.size(), 5u);  // a name borne by two records still gives one styled item
    EXPECT_EQ(joined[0].Field(kFontName), "Arial");
    EXPECT_EQ(joined[0].item.text, "x");
    EXPECT_EQ(joined[1].item.styleName, "Nope");
    EXPECT_EQ(joined[1].Field(kStyleName), "Standard");
    EXPECT_EQ(joined[2].item.styleName, "Default");
    EXPECT_EQ(joined[2].Field(kStyleName), "");  // no style name: nothing of the item before
    EXPECT_EQ(joined[3].Field(kStyleName), "Standard");  // names differing in case do not match
    EXPECT_EQ(joined[4].Field(kStyleName), "Text_20_body");
    EXPECT_EQ(&joined, &engine.StyledItems());
}

// Names that share their first and last bytes, their length or a prefix, at every length the
// lookup treats its own way, among enough records to fill a large table: each item joins with
// the record of exactly its name.
TEST(EngineJoinStyles, NamesAlikeJoinWithTheirOwnRecord)
{
    std::vector<std::string> names = {"a", "b", "ab", "ba", "abc", "aXc", "abC", "abcd", "abXd", "abcde",
                                      "abcdefg", "abcXefg", "abcdefgh", "abcdefgX", "abcdefghi", "abcdXfghi"};
    for (std::size_t length : {15, 16, 17, 24, 25, 31, 32, 33, 48}) {
        const std::string name = "Heading_" + std::string(length - 12, 'm') + "_end";
        names.push_back(name);
        // The same length, head and tail, one byte apart at each place between them.
        for (std::size_t at = 8; at + 8 < length; at += 3) {
            std::string other = name;
            other[at] = 'Q';
            names.push_back(other);
        }
    }
    for (int i = 0; i < 3000; ++i) names.push_back("P" + std::to_string(i));
    ContentParser engine;
    std::vector<StyleRec> styles = {Named("Standard", "Times New Roman"), Named("Text_20_body", "Times New Roman")};
    for (std::size_t i = 0; i < names.size(); ++i) styles.push_back(Named(names[i], "font" + std::to_string(i)));
    engine.TakeStyles(std::move(styles));
    // Every name twice in a row (the same record at hand), then all of them once more in reverse.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < names.size(); ++i) order.insert(order.end(), {i, i});
    for (std::size_t i = names.size(); i-- > 0;) order.push_back(i);
    std::vector<ContentItem> items;
    for (std::size_t i : order) items.push_back(Item(names[i], "t"));
    items.push_back(Item("abcdefghi ", "no such name"));
    items.push_back(Item("Heading_", "no such name"));
    engine.TakeItems(std::move(items));
    const std::vector<StyledItem>& joined = engine.JoinStyles();
    ASSERT_EQ(joined.size(), order.size() + 2);
    for (std::size_t k = 0; k < order.size(); ++k) {
        ASSERT_EQ(joined[k].Field(kStyleName), names[order[k]]) << k;
        ASSERT_EQ(joined[k].Field(kFontName), "font" + std::to_string(order[k])) << k;
    }
    EXPECT_EQ(joined[order.size()].Field(kStyleName), "Standard");
    EXPECT_EQ(joined[order.size() + 1].Field(kStyleName), "Standard");
}

// The joined part of the item list is given back as pages of zeros: that is sound only while a
// moved-out item, owned or borrowed texts alike, is left holding nothing.
TEST(EngineJoinStyles, AMovedOutItemHoldsNothingAPageOfZerosCouldLose)
{
    const std::string image = "P1 text in the image";
    for (bool owned : {true, false}) {
        ContentItem item = Item("P1", "x");
        if (!owned) {
            item.styleName = SharedText::Borrowed(std::string_view(image).substr(0, 2));
            item.text = SharedText::Borrowed(image);
        }
        item.inTable = true;
        item.cell = {2, 3};
        EXPECT_FALSE(MovedOutHoldsNothing(item)) << owned;
        const ContentItem taken(std::move(item));
        EXPECT_TRUE(MovedOutHoldsNothing(item)) << owned;
        EXPECT_EQ(taken.text, owned ? "x" : image);
    }
}

// A list of several MiB: the joined part of the item list gives its memory back while the rest
// is still to be joined; every item still arrives whole, owned names and texts included.
TEST(EngineJoinStyles, LongListArrivesWhole)
{
    ContentParser engine;
    engine.TakeStyles({Named("Standard", "Times New Roman"), Named("P1", "Arial")});
    const std::size_t n = 200000;
    const char* const names[] = {"P1", "####", "Nope"};
    std::vector<ContentItem> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(Item(names[i % 3], "t" + std::to_string(i)));
    engine.TakeItems(std::move(items));
    const std::vector<StyledItem>& joined = engine.JoinStyles();
    ASSERT_EQ(joined.size(), n);
    EXPECT_TRUE(engine.Items().empty());
    const char* const records[] = {"P1", "", "Standard"};
    const char* const shown[] = {"P1", "Default", "Nope"};
    for (std::size_t i = 0; i < n; ++i) {
        if (joined[i].item.text != "t" + std::to_string(i) || joined[i].Field(kStyleName) != records[i % 3] ||
            joined[i].item.styleName != shown[i % 3]) {
            ADD_FAILURE() << "item " << i << ": " << joined[i].item.styleName << "|" << joined[i].item.text;
            break;
        }
    }
}

TEST(EngineJoinStyles, FirstItemWithoutStyleHasEmptyFields)
{
    ContentParser engine;
    engine.TakeStyles({Named("Standard", "Times New Roman")});
    engine.TakeItems({Item("####", "z")});
    const std::vector<StyledItem>& joined = engine.JoinStyles();
    ASSERT_EQ(joined.size(), 1u);
    for (int i = 0; i < kStyleFieldCount; ++i) EXPECT_EQ(joined[0].Field(i), "") << i;
}

TEST(EngineJoinStyles, StoppedBeforeTheFirstItem)
{
    EngineFixture f("<text:span a=\"1\">x</text:span>");
    ContentParser& engine = f.engine;
    ASSERT_EQ(engine.ScanSpans(0, 30), 1);
    ASSERT_EQ(engine.Spans().size(), 2u);
    engine.TakeStyles({Named("Standard", "Times New Roman")});
    engine.TakeItems({Item("Standard", "x")});
    engine.TakeBodyMarkers(std::vector<MarkerRec>(3));
    f.running.Stop();
    EXPECT_TRUE(engine.JoinStyles().empty());
    EXPECT_TRUE(engine.BodyMarkers().empty());
    EXPECT_TRUE(engine.Spans().empty());
}

// Styled items point at the engine's style records: a style list taken in or parsed after the
// join, and a second join onto the same styled list, leave the records of the first join as
// they were.
TEST(EngineJoinStyles, StyledItemsKeepTheirRecordsWhenTheStyleListChanges)
{
    RunningFlag running;
    EngineFixture f("<office:document-content><office:automatic-styles><style:style style:name=\"P1\" "
                    "style:family=\"paragraph\"><style:text-properties style:font-name=\"Gentium\"/>"
                    "</style:style></office:automatic-styles></office:document-content>");
    ContentParser& engine = f.engine;
    engine.TakeStyles({Named("Standard", "Times New Roman"), Named("P1", "Arial")});
    engine.TakeItems({Item("P1", "x")});
    ASSERT_EQ(engine.JoinStyles().size(), 1u);

    std::vector<StyleRec> many(5000, Named("P1", "Courier"));
    engine.TakeStyles(std::move(many));
    engine.TakeItems({Item("P1", "y")});
    ASSERT_EQ(engine.JoinStyles().size(), 2u);
    EXPECT_EQ(engine.StyledItems()[0].Field(kFontName), "Arial");
    EXPECT_EQ(engine.StyledItems()[1].Field(kFontName), "Courier");

    // Pass 4 appends its records to the list the second join points into.
    ASSERT_EQ(engine.ScanStyleMarkers(), 1);
    ASSERT_EQ(engine.ParseStyles(), 1);
    ASSERT_EQ(engine.Styles().size(), 5003u);
    EXPECT_EQ(engine.Styles()[5002][kFontName], "Gentium");
    EXPECT_EQ(engine.StyledItems()[0].Field(kFontName), "Arial");
    EXPECT_EQ(engine.StyledItems()[1].Field(kFontName), "Courier");
    EXPECT_EQ(engine.StyledItems()[1].Field(kStyleName), "P1");
}
