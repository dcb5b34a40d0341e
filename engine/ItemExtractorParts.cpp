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
//
// Memory: each part counts only its own lists, against a share of what the pass may take that
// is fixed before the parts begin. Where a part does not fit its share, the markers from that
// part on are walked in one walk from the state the walk before them left, so whether a
// document fits, and its items, never depend on how far the threads came at any moment.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

#include "engine/ContentParser.h"
#include "engine/ItemPass.h"
#include "engine/JoinedThreads.h"
#include "engine/MovedItemsRelease.h"
#include "engine/TagTexts.h"

namespace {

// The style name a part's working item starts with: a text no other has at this address, so
// the items that carried it over are found by the address of their name.
const char kCarriedStyle[4] = {'#', '#', '#', '#'};

bool IsCarried(const SharedText& name)
{
    return name.data() == kCarriedStyle;
}

// Moves the items of a part behind `to`, giving the part's memory back as it goes; `warmer`
// maps in the pages of `to` ahead of it.
void MoveItems(std::vector<ContentItem>& from, std::vector<ContentItem>& to, PageWarmer* warmer)
{
    constexpr std::size_t kStep = MovedItemsRelease<ContentItem>::kStep / sizeof(ContentItem);
    MovedItemsRelease<ContentItem> release(from.data());
    for (std::size_t at = 0; at < from.size(); at += kStep) {
        const std::size_t end = std::min(from.size(), at + kStep);
        to.insert(to.end(), std::make_move_iterator(from.begin() + std::ptrdiff_t(at)),
                  std::make_move_iterator(from.begin() + std::ptrdiff_t(end)));
        NoteItemsFilled(warmer, to);
        release.Moved(end);
    }
    std::vector<ContentItem>().swap(from);
}

// Gives back the pages of a part's room past its items, which its warmer mapped in ahead and no
// item will fill: the parts' lists wait for their turn to be taken over.
void ReleaseRoom(const std::vector<ContentItem>& items)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = std::uintptr_t(pageSize > 0 ? pageSize : 4096);
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(items.data() + items.size()) + page - 1) & ~(page - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(items.data() + items.capacity()) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), std::size_t(to - from), MADV_DONTNEED);
}

// A stretch of the body markers, walked on an engine of its own.
struct Part {
    std::size_t from = 0, to = 0;  // markers [from, to)
    std::int64_t coveredIn = 0, coveredOut = 0;
    unsigned pairs = 0;
    std::unique_ptr<ContentParser> engine;
    bool done = false;
    bool refused = false;        // the part's walk passed its share of memory
    std::size_t textBytes = 0;   // its own texts, as its budget counted them
    std::exception_ptr error;
};

}  // namespace

// The walk in parts, step by step, and what its steps share.
class ContentParser::PartedWalk {
public:
    PartedWalk(ContentParser& owner, std::size_t parts, std::int64_t& covered, unsigned& pairs)
        : owner(owner), markers(owner.m_bodyMarkers.data()), n(owner.m_bodyMarkers.size()),
          size(owner.m_file.Size()), parts(parts), covered(covered), pairs(pairs), pairing(owner.m_walkBytes)
    {
        owner.PairParagraphs(markers, n, size, pairing);
    }

    // The walk over all the markers: in parts when they split into two or more, else in one.
    void Run()
    {
        ChooseParts();
        if (split.size() < 2) {
            owner.WalkRange(markers, n, 0, n, size, true, true, pairing, covered, pairs);
            return;
        }
        owner.m_itemParts = int(split.size());
        ShareMemory();
        PrepareEngines();
        rowIn = owner.m_nRow;
        columnIn = owner.m_nColumn;

        WalkState before = Save();
        if (WalkFirstBesideParts()) {
            Restore(before);
            WalkOnFrom(0);
            return;
        }
        TakeOverParts();
    }

private:
    // The state the walk leaves, to go back to where a step is given up.
    struct WalkState {
        std::size_t items = 0, textBytes = 0;
        std::int64_t covered = 0;
        unsigned pairs = 0;
        ContentItem curItem;
        int row = 0, column = 0, openAtEnd = 0;
        std::int64_t openTableEnd = -1;
        std::vector<Range> cellCover;
        std::size_t coverCursor = 0;
        RunCause lastCause = RunCause::None;
    };

    // Where the parts begin: the first paragraph that stands on its own from each 1/parts of
    // the file on. A table whose end tag was lost leaves its cells to the walk after it, so no
    // part begins after one.
    void ChooseParts()
    {
        split.resize(1);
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
                part.coveredIn = markers[k - 1].TagPosition() + TagLength(kParaEndTag);
                split.push_back(std::move(part));
                ++next;
            }
            if (pairing.endOf[k] != 0) reach = std::max(reach, pairing.endOf[k]);
        }
        split.back().to = n;
    }

    // Each part walks within a share of what the machine can give beside what the engine holds
    // now, in proportion to the bytes it covers. A part whose share is too small for it (or an
    // engine that has nothing to spare) leaves the markers from that part on to one walk, as
    // they would have been walked without parts: the outcome never depends on the threads.
    void ShareMemory()
    {
        budget = owner.m_itemPass.budget;
        headroom = std::numeric_limits<std::size_t>::max();
        if (budget) {
            const std::size_t held = budget->Held();
            const std::size_t limit = owner.MemoryLimit(held);
            headroom = limit > held ? limit - held : 0;
        }
    }
    std::size_t ShareOf(std::size_t i) const
    {
        const std::int64_t from = i == 0 ? 0 : markers[split[i].from].TagPosition();
        const std::int64_t to = i + 1 < split.size() ? markers[split[i + 1].from].TagPosition() : size;
        if (headroom == std::numeric_limits<std::size_t>::max()) return headroom;
        const unsigned __int128 bytes = (unsigned __int128)headroom * std::uint64_t(to - from) / std::uint64_t(size);
        return std::max<std::size_t>(std::size_t(bytes), 1);
    }
    void AbandonAfter(std::size_t slot)
    {
        std::size_t now = abandonFrom.load();
        while (slot < now && !abandonFrom.compare_exchange_weak(now, slot)) {
        }
    }

    // Each part's engine reads this one's image and marker lists, and starts from this one's
    // working item with its style name left open.
    void PrepareEngines()
    {
        for (std::size_t i = 1; i < split.size(); ++i) {
            Part& part = split[i];
            part.engine = std::make_unique<ContentParser>();
            ContentParser& e = *part.engine;
            e.m_partOf = &owner;
            e.m_stop = owner.m_stop;
            e.m_pairsBeside = &pairsBeside;
            e.m_file.ShareImage(owner.m_file);
            e.m_keptLoad = owner.m_file.LoadCount();
            e.m_curItem = owner.m_curItem;
            e.m_curItem.styleName = SharedText::Borrowed(std::string_view(kCarriedStyle, sizeof kCarriedStyle));
            e.m_nRow = owner.m_nRow;
            e.m_nColumn = owner.m_nColumn;
            // About an item per 32 bytes, as for the whole list; unused room costs no memory.
            const std::int64_t bytes = (i + 1 < split.size() ? markers[split[i + 1].from].TagPosition() : size) -
                                       markers[part.from].TagPosition();
            e.m_items.reserve(std::min(std::size_t(bytes / 32) + (part.to - part.from),
                                       owner.DesignMemory() / sizeof(ContentItem) / parts));
        }
    }

    // A part's walk on its own thread, within its share.
    void WalkPart(Part& part, std::size_t slot)
    {
        ContentParser& e = *part.engine;
        MemoryBudget partBudget(e);
        partBudget.share.bytes = ShareOf(slot);
        partBudget.share.slot = slot;
        partBudget.share.abandonFrom = &abandonFrom;
        PageWarmer warmer;
        if (size >= owner.m_warmAheadFrom) warmer.Start(e.m_items.data(), e.m_items.capacity() * sizeof(ContentItem));
        if (warmer.Base()) partBudget.warmLead = PageWarmer::kAhead;
        ItemPassScope scope(e, &partBudget, &warmer);
        try {
            std::int64_t partCovered = part.coveredIn;
            e.WalkRange(markers, n, part.from, part.to, size, true, true, pairing, partCovered, part.pairs);
            partBudget.Check(0);  // the part whole, past the last check within it
            part.coveredOut = partCovered;
            part.done = !owner.m_stop.StopRequested();
        } catch (...) {
            part.error = std::current_exception();
        }
        warmer.Stop();
        ReleaseRoom(e.m_items);
        // A refusal inside a step that goes on after it (a table's) counts as well: the part's
        // items are not those of one walk.
        part.refused = partBudget.refused.load();
        part.textBytes = partBudget.textBytes;
        if (part.refused) AbandonAfter(slot);
    }

    // The parts past the first on threads, the first on this engine within its share; true when
    // the first passed its share.
    bool WalkFirstBesideParts()
    {
        owner.m_pairsBeside = &pairsBeside;
        // This engine walks the first part within its share; the share ends with the scope.
        struct PartScope {
            std::atomic<unsigned>*& pointer;
            MemoryBudget* budget;
            ~PartScope()
            {
                pointer = nullptr;
                if (budget) budget->share = PartShare();
            }
        } partScope{owner.m_pairsBeside, budget};
        if (budget) {
            budget->refused = false;
            budget->share.bytes = ShareOf(0);
            budget->share.itemsFrom = owner.m_items.size();
            budget->share.textsFrom = budget->textBytes;
            budget->share.walkFrom = owner.m_walkBytes + budget->warmLead;
        }
        JoinedThreads threads;
        for (std::size_t i = 1; i < split.size(); ++i)
            threads.Start([this](Part& part, std::size_t slot) { WalkPart(part, slot); }, std::ref(split[i]), i);
        try {
            owner.WalkRange(markers, n, 0, split[0].to, size, true, true, pairing, covered, pairs);
            if (budget) budget->Check(0);
        } catch (const std::bad_alloc&) {
            AbandonAfter(0);
            if (!budget || !budget->refused) throw;
        } catch (...) {
            AbandonAfter(0);
            throw;
        }
        const bool firstRefused = budget && budget->refused;
        if (firstRefused) AbandonAfter(0);
        return firstRefused;
    }

    // From part `from` on, the markers are walked in one walk, from the state the walk before
    // them left; the parts from there on are given up (their memory first).
    void WalkOnFrom(std::size_t from)
    {
        for (std::size_t i = from; i < split.size(); ++i) split[i].engine.reset();
        if (budget) {
            budget->ledger = nullptr;
            budget->refused = false;
        }
        owner.WalkRange(markers, n, split[from].from, n, size, true, true, pairing, covered, pairs);
    }

    // The list grows as in one walk, doubling its room, and is checked as one walk would check
    // its last move (this engine already counts every part's items).
    void MakeRoom(std::size_t need)
    {
        std::vector<ContentItem>& items = owner.m_items;
        if (need <= items.capacity()) return;
        std::size_t room = std::max<std::size_t>(items.capacity(), 1), moved = room;
        while (room < need) moved = room, room *= 2;
        if (budget) budget->Check(moved * sizeof(ContentItem));
        items.reserve(room);
    }

    // The parts in order, each after the walk before it. What the parts not yet taken over hold
    // counts for this engine's checks.
    void TakeOverParts()
    {
        ItemPartsLedger ledger;
        for (std::size_t i = 1; i < split.size(); ++i) {
            if (split[i].engine) {
                ledger.items[i] = split[i].engine->m_items.size();
                ledger.bytes[i] = split[i].textBytes;
            }
        }
        struct LedgerScope {
            MemoryBudget* budget;
            ~LedgerScope()
            {
                if (budget) budget->ledger = nullptr;
            }
        } ledgerScope{budget};
        if (budget) budget->ledger = &ledger;
        // The list grows once for all the parts, while it holds only the first part's items.
        {
            std::size_t need = owner.m_items.size();
            for (std::size_t i = 1; i < split.size() && !split[i].refused; ++i)
                if (split[i].engine) need += split[i].engine->m_items.size();
            if (budget) budget->refused = false;
            try {
                MakeRoom(need);
            } catch (const std::bad_alloc&) {
                if (!budget || !budget->refused) throw;
                WalkOnFrom(1);
                return;
            }
        }
        for (std::size_t i = 1; i < split.size(); ++i) {
            if (owner.m_stop.StopRequested()) break;
            Part& part = split[i];
            if (part.refused) {
                WalkOnFrom(i);
                return;
            }
            WalkState step = Save();
            if (budget) budget->refused = false;
            try {
                const bool fits = !part.error && part.done && part.coveredIn == covered && owner.m_nRow == rowIn &&
                                  owner.m_nColumn == columnIn && owner.m_cellCover.empty() && owner.m_openAtEnd == 0;
                if (!fits) {
                    // The part assumed what the walk before it did not leave: walked again from there.
                    part.engine.reset();
                    ledger.items[i] = 0;
                    ledger.bytes[i] = 0;
                    owner.WalkRange(markers, n, part.from, part.to, size, true, true, pairing, covered, pairs);
                    if (budget && budget->refused) throw std::bad_alloc();
                    continue;
                }
                MakeRoom(owner.m_items.size() + part.engine->m_items.size());
            } catch (const std::bad_alloc&) {
                if (!budget || !budget->refused) throw;
                Restore(step);
                WalkOnFrom(i);
                return;
            }
            TakeOver(part, ledger, i);
            part.engine.reset();
        }
    }

    // A part's items and the state its walk left become this engine's, its carried style name
    // filled in from the walk before it; the ledger no longer counts its slot.
    void TakeOver(Part& part, ItemPartsLedger& ledger, std::size_t slot)
    {
        ContentParser& e = *part.engine;
        for (ContentItem& item : e.m_items) {
            if (!IsCarried(item.styleName)) break;
            item.styleName = owner.m_curItem.styleName;
        }
        if (IsCarried(e.m_curItem.styleName)) e.m_curItem.styleName = owner.m_curItem.styleName;
        MoveItems(e.m_items, owner.m_items, owner.m_itemPass.warmer);
        if (budget) budget->textBytes += part.textBytes;
        ledger.items[slot] = 0;
        ledger.bytes[slot] = 0;
        // What the walk leaves behind it is the part's.
        covered = part.coveredOut;
        pairs += part.pairs;
        owner.m_curItem = e.m_curItem;
        owner.m_nRow = e.m_nRow;
        owner.m_nColumn = e.m_nColumn;
        owner.m_cellCover.swap(e.m_cellCover);
        owner.m_coverCursor = e.m_coverCursor;
    }

    WalkState Save() const
    {
        WalkState state;
        state.items = owner.m_items.size();
        state.textBytes = budget ? budget->textBytes : 0;
        state.covered = covered;
        state.pairs = pairs;
        state.curItem = owner.m_curItem;
        state.row = owner.m_nRow;
        state.column = owner.m_nColumn;
        state.openAtEnd = owner.m_openAtEnd;
        state.openTableEnd = owner.m_openTableEnd;
        state.cellCover = owner.m_cellCover;
        state.coverCursor = owner.m_coverCursor;
        state.lastCause = owner.m_lastCause;
        return state;
    }
    void Restore(WalkState& state)
    {
        owner.m_items.erase(owner.m_items.begin() + std::ptrdiff_t(state.items), owner.m_items.end());
        if (budget) budget->textBytes = state.textBytes;
        covered = state.covered;
        pairs = state.pairs;
        owner.m_curItem = state.curItem;
        owner.m_nRow = state.row;
        owner.m_nColumn = state.column;
        owner.m_openAtEnd = state.openAtEnd;
        owner.m_openTableEnd = state.openTableEnd;
        owner.m_cellCover.swap(state.cellCover);
        owner.m_coverCursor = state.coverCursor;
        owner.m_lastCause = state.lastCause;
    }

    ContentParser& owner;
    const MarkerRec* const markers;
    const std::size_t n;
    const std::int64_t size;
    const std::size_t parts;
    std::int64_t& covered;
    unsigned& pairs;
    ParagraphPairing pairing;
    std::vector<Part> split;
    MemoryBudget* budget = nullptr;
    std::size_t headroom = 0;
    std::atomic<std::size_t> abandonFrom{std::numeric_limits<std::size_t>::max()};
    std::atomic<unsigned> pairsBeside{0};
    int rowIn = 0, columnIn = 0;  // the row and column every part starts from
};

void ContentParser::WalkBodyMarkers(std::int64_t& covered, unsigned& pairs)
{
    static const unsigned cores = std::thread::hardware_concurrency();  // a file read: once a process
    const std::size_t wanted = m_extractParts > 0 ? std::size_t(m_extractParts) : std::min(4u, cores);
    const std::size_t parts = std::min(wanted, ItemPartsLedger::kSlots);
    m_itemParts = 1;
    if (m_file.Size() < m_extractInPartsFrom || parts < 2 || m_bodyMarkers.size() < 4) {
        WalkMarkers(m_bodyMarkers.data(), m_bodyMarkers.size(), m_file.Size(), true, true, covered, pairs);
        return;
    }
    PartedWalk(*this, parts, covered, pairs).Run();
}
