// Pass 5 over a large file: the walk over the body markers in parts at once, one thread a part.
//
// A part begins at a paragraph start tag that stands on its own (no paragraph, table or frame
// of the markers before it is still open, and the marker before it is a paragraph end tag), so
// that the walk there depends on little of what came before: where the text is accounted for
// up to (the end of that end tag, which a part assumes), and the style name that the working
// item carries over to a paragraph that gives no text of its own. Each part runs its walk on
// an engine of its own over the same image and marker lists; the carried style name is left
// open (a marker no style name has) and filled in once the part before is known. Where a part
// assumed what the walk before it did not leave (damaged markup), it is walked again after
// that part, from what was left. The items are those of one walk over the whole list.
#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <thread>

#include "core/RunState.h"
#include "engine/ContentParser.h"
#include "engine/ItemPass.h"
#include "engine/JoinedThreads.h"
#include "engine/MovedItemsRelease.h"

namespace {

// The style name a part's working item starts with: a text no other has at this address, so
// the items that carried it over are found by the address of their name.
const char kCarriedStyle[4] = {'#', '#', '#', '#'};

bool IsCarried(const SharedText& name)
{
    return name.data() == kCarriedStyle;
}

// Moves the items of a part behind `to`, giving the part's memory back as it goes.
void MoveItems(std::vector<ContentItem>& from, std::vector<ContentItem>& to)
{
    constexpr std::size_t kStep = MovedItemsRelease<ContentItem>::kStep / sizeof(ContentItem);
    MovedItemsRelease<ContentItem> release(from.data());
    for (std::size_t at = 0; at < from.size(); at += kStep) {
        const std::size_t end = std::min(from.size(), at + kStep);
        to.insert(to.end(), std::make_move_iterator(from.begin() + std::ptrdiff_t(at)),
                  std::make_move_iterator(from.begin() + std::ptrdiff_t(end)));
        NoteItemsFilled(to);
        release.Moved(end);
    }
    std::vector<ContentItem>().swap(from);
}

}  // namespace

void ContentParser::WalkBodyMarkers(std::int64_t& covered, unsigned& pairs)
{
    const MarkerRec* markers = m_bodyMarkers.data();
    const std::size_t n = m_bodyMarkers.size();
    const std::int64_t size = m_file.Size();
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t wanted = m_extractParts > 0 ? std::size_t(m_extractParts) : std::min(4u, cores);
    const std::size_t parts = std::min(wanted, ItemPartsLedger::kSlots);
    m_itemParts = 1;
    if (size < m_extractInPartsFrom || parts < 2 || n < 4) {
        WalkMarkers(markers, n, size, true, true, covered, pairs);
        return;
    }

    ParagraphPairing pairing(m_walkBytes);
    PairParagraphs(markers, n, size, pairing);

    // Where the parts begin: the first paragraph that stands on its own from each 1/parts of
    // the file on. A table whose end tag was lost leaves its cells to the walk after it, so no
    // part begins after one.
    struct Part {
        std::size_t from = 0, to = 0;  // markers [from, to)
        std::int64_t coveredIn = 0, coveredOut = 0;
        unsigned pairs = 0;
        std::unique_ptr<ContentParser> engine;
        bool done = false;
        std::exception_ptr error;
    };
    std::vector<Part> split(1);
    {
        std::size_t reach = 0;  // the last end marker of the paragraphs begun so far
        std::size_t next = 1;
        for (std::size_t k = 0; k < n && next < parts; ++k) {
            const MarkerRec& marker = markers[k];
            if (marker.kind == MarkerKind::TableStart && !(k + 1 < n && markers[k + 1].kind == MarkerKind::TableEnd))
                break;
            if (marker.kind != MarkerKind::ParaStart) continue;
            const bool standsAlone = k > 0 && markers[k - 1].kind == MarkerKind::ParaEnd && reach < k;
            if (standsAlone && marker.TagPosition() >= size * std::int64_t(next) / std::int64_t(parts)) {
                split.back().to = k;
                Part part;
                part.from = k;
                part.coveredIn = markers[k - 1].TagPosition() + 9;
                split.push_back(std::move(part));
                ++next;
            }
            if (pairing.endOf[k] != 0) reach = std::max(reach, pairing.endOf[k]);
        }
        split.back().to = n;
    }
    if (split.size() < 2) {
        WalkRange(markers, n, 0, n, size, true, true, pairing, covered, pairs);
        return;
    }

    m_itemParts = int(split.size());
    // Each part's engine reads this one's image and marker lists, and starts from this one's
    // working item with its style name left open.
    ItemPartsLedger ledger;
    std::atomic<unsigned> pairsBeside{0};
    for (std::size_t i = 1; i < split.size(); ++i) {
        Part& part = split[i];
        part.engine = std::make_unique<ContentParser>();
        ContentParser& e = *part.engine;
        e.m_partOf = this;
        e.m_pairsBeside = &pairsBeside;
        e.m_file.ShareImage(m_file);
        e.m_keptLoad = m_file.LoadCount();
        e.m_curItem = m_curItem;
        e.m_curItem.styleName = SharedText::Borrowed(std::string_view(kCarriedStyle, sizeof kCarriedStyle));
        e.m_nRow = m_nRow;
        e.m_nColumn = m_nColumn;
        // About an item per 32 bytes, as for the whole list; unused room costs no memory.
        const std::int64_t bytes = (i + 1 < split.size() ? markers[split[i + 1].from].TagPosition() : size) -
                                   markers[part.from].TagPosition();
        e.m_items.reserve(std::min(std::size_t(bytes / 32) + (part.to - part.from),
                                   MemoryLimit() / sizeof(ContentItem) / parts));
    }
    const int rowIn = m_nRow, columnIn = m_nColumn;

    auto walkPart = [&](Part& part, std::size_t slot) {
        ContentParser& e = *part.engine;
        MemoryBudget budget(e);
        budget.ledger = &ledger;
        budget.slot = slot;
        PageWarmer warmer;
        warmer.Start(e.m_items.data(), e.m_items.capacity() * sizeof(ContentItem));
        if (warmer.Base()) budget.warmLead = PageWarmer::kAhead;
        ItemPassScope scope(&budget, &warmer);
        try {
            std::int64_t partCovered = part.coveredIn;
            e.WalkRange(markers, n, part.from, part.to, size, true, true, pairing, partCovered, part.pairs);
            part.coveredOut = partCovered;
            part.done = IsProcessRunning() != 0;
        } catch (...) {
            part.error = std::current_exception();
        }
    };
    // The budget of this thread learns what the parts hold, and they what it holds, until every
    // part's items are this engine's.
    struct Ledger {
        MemoryBudget* budget;
        Ledger(MemoryBudget* b, ItemPartsLedger* ledger) : budget(b)
        {
            if (budget) budget->ledger = ledger, budget->slot = 0;
        }
        ~Ledger()
        {
            if (budget) budget->ledger = nullptr;
        }
    } useLedger(t_itemPassBudget, &ledger);
    {
        m_pairsBeside = &pairsBeside;
        struct Detach {
            std::atomic<unsigned>*& pointer;
            ~Detach() { pointer = nullptr; }
        } detach{m_pairsBeside};
        JoinedThreads threads;
        for (std::size_t i = 1; i < split.size(); ++i) threads.Start(walkPart, std::ref(split[i]), i);
        WalkRange(markers, n, 0, split[0].to, size, true, true, pairing, covered, pairs);
    }

    // The parts in order, each after the walk before it.
    for (std::size_t i = 1; i < split.size(); ++i) {
        if (!IsProcessRunning()) break;
        Part& part = split[i];
        ContentParser& e = *part.engine;
        const bool fits = !part.error && part.done && part.coveredIn == covered && m_nRow == rowIn &&
                          m_nColumn == columnIn && m_cellCover.empty() && m_openAtEnd == 0;
        if (!fits) {
            // The part assumed what the walk before it did not leave: walked again from there.
            part.engine.reset();
            ledger.items[i] = 0;
            ledger.bytes[i] = 0;
            WalkRange(markers, n, part.from, part.to, size, true, true, pairing, covered, pairs);
            continue;
        }
        for (ContentItem& item : e.m_items) {
            if (!IsCarried(item.styleName)) break;
            item.styleName = m_curItem.styleName;
        }
        if (IsCarried(e.m_curItem.styleName)) e.m_curItem.styleName = m_curItem.styleName;
        if (m_items.capacity() - m_items.size() < e.m_items.size()) {
            if (t_itemPassBudget) t_itemPassBudget->Check(m_items.size() * sizeof(ContentItem));
            m_items.reserve(std::max(m_items.size() + e.m_items.size(), m_items.size() * 2));
        }
        MoveItems(e.m_items, m_items);
        ledger.items[i] = 0;
        ledger.bytes[i] = 0;
        // What the walk leaves behind it is the part's.
        covered = part.coveredOut;
        pairs += part.pairs;
        m_curItem = e.m_curItem;
        m_nRow = e.m_nRow;
        m_nColumn = e.m_nColumn;
        m_cellCover.swap(e.m_cellCover);
        m_coverCursor = e.m_coverCursor;
        part.engine.reset();
    }
}
