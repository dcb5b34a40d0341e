// What pass 5, running on a thread, reads beside its engine: its memory budget and the thread
// that maps in the item list's pages ahead of it (either may be null). The pass's parts run on
// threads of their own, each with a budget of its own, a share fixed before they begin.
#pragma once

#include <vector>

#include "engine/ContentParser.h"
#include "engine/PageWarmer.h"

extern thread_local ContentParser::MemoryBudget* t_itemPassBudget;
extern thread_local PageWarmer* t_itemPassWarmer;

// Sets both on this thread for the life of the scope.
class ItemPassScope {
public:
    ItemPassScope(ContentParser::MemoryBudget* budget, PageWarmer* warmer)
    {
        t_itemPassBudget = budget;
        t_itemPassWarmer = warmer;
    }
    ~ItemPassScope()
    {
        t_itemPassBudget = nullptr;
        t_itemPassWarmer = nullptr;
    }
    ItemPassScope(const ItemPassScope&) = delete;
    ItemPassScope& operator=(const ItemPassScope&) = delete;
};

// Tells this thread's warmer how far the item list is filled; a list that moved out of the
// memory it warms stops it (the new pages come in as they are written).
void NoteItemsFilled(const std::vector<ContentItem>& items);
