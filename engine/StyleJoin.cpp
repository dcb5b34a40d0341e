// Pass 6: every item joined with the style record its style name refers to.
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/RunState.h"
#include "engine/ContentParser.h"
#include "engine/PageWarmer.h"

namespace {

// The joined items' memory is given back in steps of this many bytes.
constexpr std::uintptr_t kReleaseStep = std::uintptr_t(1) << 20;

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
        std::string_view lastName;  // items of one style often follow each other
        bool haveLast = false;
        static const SharedText kDefault = SharedText::Borrowed("Default");
        std::size_t lastIndex = 0;
        // The joined part of the item list gives its memory back as the styled list grows, so
        // that the two lists never take their full room at once. Joined items hold nothing
        // (their texts moved over), so their pages may read as zeros from then on.
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        const std::uintptr_t page = std::uintptr_t(pageSize > 0 ? pageSize : 4096);
        const std::uintptr_t itemsAt = reinterpret_cast<std::uintptr_t>(m_items.data());
        std::uintptr_t released = (itemsAt + page - 1) & ~(page - 1);
        std::size_t joined = 0;
        for (ContentItem& item : m_items) {
            if (!IsProcessRunning()) break;
            m_curStyledItem.item.cell = item.cell;
            m_curStyledItem.item.paraEnd = item.paraEnd;
            m_curStyledItem.item.inTable = item.inTable;
            // The item list goes once it is joined: its texts move over instead of being shared.
            m_curStyledItem.item.text = std::move(item.text);
            // The name's bytes stay where they are when the name moves over.
            const std::string_view name = item.styleName.view();
            if (name.size() != 4 || std::memcmp(name.data(), "####", 4) != 0) {
                m_curStyledItem.item.styleName = std::move(item.styleName);
                if (!haveLast || !SameBytes(lastName, name)) {
                    auto match = firstByName.find(name);
                    // No record of that name: the style fields of "Standard", record 0.
                    lastIndex = match != firstByName.end() ? match->second : 0;
                    lastName = name;
                    haveLast = true;
                }
                std::size_t index = lastIndex;
                if (index < shared.size() && !shared[index])
                    shared[index] = std::make_shared<const StyleRec>(m_styles[index]);
                m_curStyledItem.style = index < shared.size() ? shared[index] : nullptr;
            } else {
                // No style of its own: no formatting, whatever the item before had.
                m_curStyledItem.item.styleName = kDefault;
                m_curStyledItem.style = nullptr;
                item.styleName.clear();
            }
            m_styledItems.push_back(std::move(m_curStyledItem));
            ++joined;
            if ((joined & 4095) == 0) {
                warmer.Filled((m_styledItems.size() - first) * sizeof(StyledItem));
                const std::uintptr_t done = (itemsAt + joined * sizeof(ContentItem)) & ~(page - 1);
                if (done >= released + kReleaseStep) {
                    ::madvise(reinterpret_cast<void*>(released), std::size_t(done - released), MADV_DONTNEED);
                    released = done;
                }
            }
        }
    } catch (...) {
        // The styled items appended so far stay.
    }
    std::vector<ContentItem>().swap(m_items);
    return m_styledItems;
}
