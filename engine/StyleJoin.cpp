// Pass 6: every item joined with the style record its style name refers to.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/ContentParser.h"
#include "engine/MovedItemsRelease.h"
#include "engine/NameKey.h"
#include "engine/PageWarmer.h"

namespace {

// How many items ahead of the one being joined its name's bytes are asked for.
constexpr std::size_t kNameAhead = 16;

// The first record of each style name, by name: an open-addressed table of twice the records'
// count at least, so a probe mostly ends at its first slot. A slot holds the record's index and
// more bits of its name's hash, eight bytes, so that the table of a style-heavy document stays
// small; the names themselves are compared only where those bits agree.
class StyleNameIndex {
public:
    static constexpr std::size_t kNone = ~std::size_t(0);

    explicit StyleNameIndex(const std::vector<StyleRec>& styles) : m_styles(styles)
    {
        unsigned bits = 3;
        while ((std::size_t(1) << bits) < 2 * styles.size()) ++bits;
        m_shift = 64 - bits;
        m_slots.assign(std::size_t(1) << bits, Slot{});
        for (std::size_t i = 0; i < styles.size() && i < kEmpty; ++i) {
            const NameKey key(styles[i][kStyleName].view());
            Slot& slot = m_slots[SlotOf(key)];
            if (slot.index == kEmpty) slot = Slot{std::uint32_t(i), Tag(key)};  // a later record of a name is not reached
        }
    }
    // The first record that bears the name; kNone when none does.
    std::size_t Find(const NameKey& key) const
    {
        const Slot& slot = m_slots[SlotOf(key)];
        return slot.index == kEmpty ? kNone : std::size_t(slot.index);
    }

private:
    static constexpr std::uint32_t kEmpty = ~std::uint32_t(0);
    struct Slot {
        std::uint32_t index = kEmpty;
        std::uint32_t tag = 0;
    };
    static std::uint32_t Tag(const NameKey& key) { return std::uint32_t(key.Hash()); }
    // The name's slot, or the free slot where it would go.
    std::size_t SlotOf(const NameKey& key) const
    {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint32_t tag = Tag(key);
        for (std::size_t at = std::size_t(key.Hash() >> m_shift);; at = (at + 1) & mask) {
            const Slot& slot = m_slots[at];
            if (slot.index == kEmpty) return at;
            if (slot.tag == tag && NameKey(m_styles[slot.index][kStyleName].view()) == key) return at;
        }
    }

    const std::vector<StyleRec>& m_styles;
    std::vector<Slot> m_slots;
    unsigned m_shift = 0;
};

// The style name of an item that has none.
bool IsNoStyleName(std::string_view name)
{
    return name.size() == 4 && std::memcmp(name.data(), "####", 4) == 0;
}

}  // namespace

void ContentParser::KeepLentStyles(bool keepCopy)
{
    if (!m_stylesLent || m_styledItems.empty()) {
        m_stylesLent = false;
        if (!keepCopy) m_styles.clear();
        return;
    }
    m_lentStyles.push_back(std::move(m_styles));
    m_styles.clear();
    m_stylesLent = false;
    if (keepCopy) m_styles = m_lentStyles.back();
}

const std::vector<StyledItem>& ContentParser::JoinStyles()
{
    JoinItems(nullptr);
    return m_styledItems;
}

void ContentParser::JoinItems(JoinProgress* progress)
{
    // A page written meanwhile learns of every item at the end, however the pass ended.
    struct Finish {
        ContentParser& engine;
        JoinProgress* progress;
        ~Finish()
        {
            if (!progress) return;
            progress->ready.store(engine.m_styledItems.size(), std::memory_order_release);
            progress->done.store(true, std::memory_order_release);
        }
    } finish{*this, progress};
    try {
        m_bodyMarkers.clear();
        m_spans.clear();
        m_rows.clear();
        m_cells.clear();
        m_cellParas.clear();
        // Records kept for styled items that are gone.
        if (m_styledItems.empty()) {
            m_lentStyles.clear();
            m_stylesLent = false;
        }

        // The styled items point at the records of the style list, read only; should the list
        // change while they live, its records are kept as they are (KeepLentStyles). A name
        // borne by several records joins with the first of them: one styled item per item,
        // never its text twice.
        const StyleNameIndex index(m_styles);
        m_stylesLent = true;
        auto recordFor = [&](std::size_t i) -> const StyleRec* {
            return i < m_styles.size() ? &m_styles[i] : nullptr;  // null: no records at all
        };

        // The items are out: the scans need the memory image no more (a later scan would load
        // it again); it stays only for the texts that point into it.
        const std::int64_t contentSize = ContentSize();
        m_file.Release();

        m_styledItems.reserve(m_styledItems.size() + m_items.size());
        // The styled list's pages are mapped in ahead of it by a second thread.
        PageWarmer warmer;
        const std::size_t first = m_styledItems.size();
        if (contentSize >= m_warmAheadFrom) {
            warmer.Start(m_styledItems.data() + first, m_items.size() * sizeof(StyledItem));
        } else {
            PageWarmer::MapIn(m_styledItems.data() + first, m_items.size() * sizeof(StyledItem));
        }
        static const SharedText kDefault = SharedText::Borrowed("Default");
        // Items of one style often follow each other: the last name's record is at hand.
        NameKey lastName;
        const StyleRec* lastStyle = nullptr;
        bool haveLast = false;
        // The joined part of the item list gives its memory back as the styled list grows.
        MovedItemsRelease<ContentItem> release(m_items.data());
        std::size_t joined = 0;
        std::size_t outsideTables = m_styledItems.size();  // the styled items up to the last one outside a table
        const std::size_t count = m_items.size();
        for (ContentItem& item : m_items) {
            if (m_stop.StopRequested()) break;
            // The names' bytes lie in the file image, one far from the next: ask for them ahead.
            if (joined + kNameAhead < count) {
                const SharedText& ahead = m_items[joined + kNameAhead].styleName;
                __builtin_prefetch(ahead.data());
                __builtin_prefetch(ahead.data() + ahead.size());
            }
            const StyleRec* style = nullptr;
            const std::string_view name = item.styleName.view();
            if (!IsNoStyleName(name)) {
                const NameKey key(name);
                if (!haveLast || !(key == lastName)) {
                    const std::size_t found = index.Find(key);
                    // No record of that name: the style fields of "Standard", record 0.
                    lastStyle = recordFor(found != StyleNameIndex::kNone ? found : 0);
                    lastName = key;
                    haveLast = true;
                }
                style = lastStyle;
            } else {
                // No style of its own: no formatting, whatever the item before had.
                item.styleName = kDefault;
            }
            // The item list goes once it is joined: its texts move over instead of being
            // shared, and a name's bytes stay where they are.
            const bool inTable = item.inTable;
            m_styledItems.emplace_back(style, std::move(item));
            ++joined;
            if (!inTable) outsideTables = m_styledItems.size();
            if ((joined & 4095) == 0) {
                // Up to the last item outside a table: a table's run is handed over whole.
                if (progress) progress->ready.store(outsideTables, std::memory_order_release);
                warmer.Filled((m_styledItems.size() - first) * sizeof(StyledItem));
                release.Moved(joined);
            }
        }
    } catch (...) {
        // The styled items appended so far stay.
    }
    std::vector<ContentItem>().swap(m_items);
}
