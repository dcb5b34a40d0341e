// Pass 6: every item joined with the style record its style name refers to.
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/RunState.h"
#include "engine/ContentParser.h"
#include "engine/PageWarmer.h"

namespace {

// Style names of neighbouring items: mostly the same name at another place of the file, or the
// very same bytes.
bool SameBytes(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

const std::vector<StyledItem>& ContentParser::JoinStyles()
{
    try {
        m_bodyMarkers.clear();
        m_spans.clear();
        m_rows.clear();
        m_cells.clear();
        m_cellParas.clear();

        // The styled items share read-only copies of the records. A name borne by several
        // records joins with the first of them: one styled item per item, never its text twice.
        // Records are shared only once an item refers to them.
        std::vector<std::shared_ptr<const StyleRec>> shared(m_styles.size());
        std::unordered_map<std::string_view, std::size_t> firstByName;
        for (std::size_t i = 0; i < m_styles.size(); ++i) firstByName.emplace(m_styles[i][kStyleName].view(), i);

        // The items are out: the scans need the memory image no more (a later scan would load
        // it again); it stays only for the texts that point into it.
        m_file.Release();

        m_styledItems.reserve(m_styledItems.size() + m_items.size());
        // The styled list's pages are mapped in ahead of it by a second thread.
        PageWarmer warmer;
        const std::size_t first = m_styledItems.size();
        warmer.Start(m_styledItems.data() + first, m_items.size() * sizeof(StyledItem));
        const SharedText* lastName = nullptr;  // items of one style often follow each other
        static const SharedText kDefault = SharedText::Borrowed("Default");
        std::size_t lastIndex = 0;
        for (ContentItem& item : m_items) {
            if (!IsProcessRunning()) break;
            m_curStyledItem.item.cell = item.cell;
            m_curStyledItem.item.paraEnd = item.paraEnd;
            m_curStyledItem.item.inTable = item.inTable;
            // The item list goes once it is joined: its texts move over instead of being shared.
            m_curStyledItem.item.text = std::move(item.text);
            const std::string_view name = item.styleName.view();
            if (name.size() != 4 || std::memcmp(name.data(), "####", 4) != 0) {
                m_curStyledItem.item.styleName = item.styleName;
                if (!lastName || !SameBytes(lastName->view(), name)) {
                    auto match = firstByName.find(item.styleName.view());
                    // No record of that name: the style fields of "Standard", record 0.
                    lastIndex = match != firstByName.end() ? match->second : 0;
                    lastName = &item.styleName;
                }
                std::size_t index = lastIndex;
                if (index < shared.size() && !shared[index])
                    shared[index] = std::make_shared<const StyleRec>(m_styles[index]);
                m_curStyledItem.style = index < shared.size() ? shared[index] : nullptr;
            } else {
                // No style of its own: no formatting, whatever the item before had.
                m_curStyledItem.item.styleName = kDefault;
                m_curStyledItem.style = nullptr;
            }
            m_styledItems.push_back(std::move(m_curStyledItem));
            if ((m_styledItems.size() & 4095) == 0) warmer.Filled((m_styledItems.size() - first) * sizeof(StyledItem));
        }
    } catch (...) {
        // The styled items appended so far stay.
    }
    std::vector<ContentItem>().swap(m_items);
    return m_styledItems;
}
