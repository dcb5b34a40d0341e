// What pass 5 reads beside the engine it runs on: its memory budget and the thread that maps in
// the item list's pages ahead of it (ContentParser::ItemPass). The pass sets them on its engine
// for as long as it runs (ItemPassScope) and hands them on to the helpers that append items.
// The pass's parts run on engines and threads of their own, each with a budget of its own, a
// share fixed before they begin.
#pragma once

#include <vector>

#include "engine/ContentParser.h"
#include "engine/PageWarmer.h"

// Sets an engine's pass 5 budget and warmer for the life of the scope.
class ContentParser::ItemPassScope {
public:
    ItemPassScope(ContentParser& engine, MemoryBudget* budget, PageWarmer* warmer) : m_engine(engine)
    {
        m_engine.m_itemPass = ItemPass{budget, warmer};
    }
    ~ItemPassScope() { m_engine.m_itemPass = ItemPass(); }
    ItemPassScope(const ItemPassScope&) = delete;
    ItemPassScope& operator=(const ItemPassScope&) = delete;

private:
    ContentParser& m_engine;
};

// Tells the warmer (if any) how far the item list is filled; a list that moved out of the
// memory it warms stops it (the new pages come in as they are written).
void NoteItemsFilled(PageWarmer* warmer, const std::vector<ContentItem>& items);
