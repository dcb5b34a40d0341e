// Pass 6: items joined with style records by exact name.
#include <gtest/gtest.h>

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
    RunningFlag running;
    ContentParser engine;
    engine.m_styles = {Named("Standard", "Times New Roman"), Named("Text_20_body", "Times New Roman"),
                       Named("P1", "Arial"), Named("P1", "Courier")};
    engine.m_items = {Item("P1", "x"), Item("Nope", "y"), Item("####", "z"), Item("p1", "w"),
                      Item("Text_20_body", "v")};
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
    EXPECT_EQ(&joined, &engine.m_styledItems);
}

TEST(EngineJoinStyles, FirstItemWithoutStyleHasEmptyFields)
{
    RunningFlag running;
    ContentParser engine;
    engine.m_styles = {Named("Standard", "Times New Roman")};
    engine.m_items = {Item("####", "z")};
    const std::vector<StyledItem>& joined = engine.JoinStyles();
    ASSERT_EQ(joined.size(), 1u);
    for (int i = 0; i < kStyleFieldCount; ++i) EXPECT_EQ(joined[0].Field(i), "") << i;
}

TEST(EngineJoinStyles, StoppedBeforeTheFirstItem)
{
    RunningFlag stopped(0);
    ContentParser engine;
    engine.m_styles = {Named("Standard", "Times New Roman")};
    engine.m_items = {Item("Standard", "x")};
    engine.m_bodyMarkers.resize(3);
    engine.m_spans.resize(2);
    EXPECT_TRUE(engine.JoinStyles().empty());
    EXPECT_TRUE(engine.m_bodyMarkers.empty());
    EXPECT_TRUE(engine.m_spans.empty());
}
