// Pass 5: text items from the paragraphs, headings and table cells that passes 2 and 3 located.
//
// Every text is a stretch of the file image taken byte for byte; a run of zero bytes (lost
// bytes of a damaged file) becomes one blank. A paragraph is cut into the stretches before,
// between and after its spans and the spans themselves, so every byte of its text reaches an
// item; frames anchored inside a paragraph are left out of its text, and their text boxes'
// paragraphs follow it as items of their own. A table's paragraphs that no complete cell holds,
// and text that lost its tags to damage, still reach items: nothing after a broken structure is
// lost.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/RunState.h"
#include "engine/ContentParser.h"
#include "engine/ItemPass.h"
#include "engine/PageWarmer.h"
#include "engine/TagTexts.h"
#include "engine/WindowScan.h"

void NoteItemsFilled(PageWarmer* warmer, const std::vector<ContentItem>& items)
{
    if (!warmer) return;
    const char* end = reinterpret_cast<const char*>(items.data() + items.size());
    const char* base = static_cast<const char*>(warmer->Base());
    if (base && end > base && end <= base + (items.capacity() * sizeof(ContentItem)))
        warmer->Filled(std::size_t(end - base));
    else
        warmer->Stop();
}

namespace {

constexpr char kNoStyle[] = "####";

constexpr ScanWindow kSpanWindows[] = {
    {11, 0, "<text:span ", nullptr, 'S'},
    {12, 11, "</text:span>", nullptr, 'E'},
};
constexpr ScanWindow kRowWindows[] = {
    {16, 0, "<table:table-row", nullptr, 'S'},
    {18, 16, "</table:table-row>", nullptr, 'E'},
};
constexpr ScanWindow kCellWindows[] = {
    {17, 0, "<table:table-cell", nullptr, 'S'},
    {19, 17, "</table:table-cell>", nullptr, 'E'},
};
constexpr ScanWindow kCellParaWindows[] = {
    // Only a paragraph or heading start tag: not <text:page-count>, <text:placeholder> and the
    // like.
    {7, 0, "<text:p", "<text:h", 'S', " >/\t\r\n"},
    {9, 7, "</text:p>", "</text:h>", 'E'},
};
static_assert(WindowsMatchTheirTexts(kSpanWindows) && WindowsMatchTheirTexts(kRowWindows) &&
              WindowsMatchTheirTexts(kCellWindows) && WindowsMatchTheirTexts(kCellParaWindows));
// An end record's scan offset lies its window's shift before its tag.
constexpr std::int64_t kSpanEndShift = kSpanWindows[1].shift;
constexpr std::int64_t kRowEndShift = kRowWindows[1].shift;
constexpr std::int64_t kCellEndShift = kCellWindows[1].shift;
constexpr std::int64_t kCellParaEndShift = kCellParaWindows[1].shift;

using Frames = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Appends a copy of the working item, which keeps its values for the items that follow. The
// budget counts the item, the styled item pass 6 will make of it, and its text.
void AppendItem(const ContentItem& item, std::vector<ContentItem>& items, const ContentParser::ItemPass& pass)
{
    if (ContentParser::MemoryBudget* budget = pass.budget) {
        if (items.size() == items.capacity()) {
            budget->Check(items.size() * sizeof(ContentItem));  // the old and the new array
        } else if ((items.size() & 1023) == 0) {
            budget->Check(0);
        }
        // A text of its own (one that does not point into the image): its header, its bytes
        // and a zero, rounded up (texts of their own block pay the allocator's overhead as well).
        if (item.text.Owns()) budget->textBytes += ((item.text.size() + 16 + 1 + 7) & ~std::size_t(7)) +
                                                   (item.text.size() > 4000 ? 16 : 0);
    }
    items.push_back(item);
    if ((items.size() & 4095) == 0) NoteItemsFilled(pass.warmer, items);
}

// Read-only view of the file image.
class Image {
public:
    Image(const unsigned char* data, std::int64_t size)
        : m_data(reinterpret_cast<const char*>(data)), m_size(size) {}

    // The bytes [from, to), clamped to the file.
    std::string_view Read(std::int64_t from, std::int64_t to) const
    {
        if (from < 0) from = 0;
        if (to > m_size) to = m_size;
        if (from >= to) return {};
        return std::string_view(m_data + from, std::size_t(to - from));
    }

private:
    const char* m_data;
    std::int64_t m_size;
};

const SharedText& NoStyle()
{
    static const SharedText text = SharedText::Borrowed(kNoStyle);
    return text;
}

// The value of the first "text:style-name=" in the text, between the two quotation marks that
// follow it; "####" when the attribute is missing or its quotation marks are. `text` lies in
// the file image, which the name points into.
SharedText StyleNameIn(std::string_view text, std::size_t* attributeAt)
{
    // Most start tags name their style first: " text:style-name=" right after the tag's name.
    static constexpr char kKey[] = "text:style-name=";
    const bool first = text.size() > sizeof kKey && text[0] == ' ' && std::memcmp(text.data() + 1, kKey, sizeof kKey - 1) == 0;
    std::size_t p = first ? 1 : text.find(kKey);
    *attributeAt = p;
    if (p == std::string_view::npos) return NoStyle();
    std::size_t q1 = text.find('"', p + 1);
    if (q1 == std::string_view::npos) return NoStyle();
    std::size_t q2 = text.find('"', q1 + 1);
    if (q2 == std::string_view::npos) return NoStyle();
    return SharedText::Borrowed(text.substr(q1 + 1, q2 - q1 - 1));
}

// Frames are sorted by position and do not overlap (each is a start marker directly followed by
// its end marker). Index of the first frame that ends after `position`.
std::size_t FirstFrameEndingAfter(std::int64_t position, const Frames& frames)
{
    return std::size_t(std::upper_bound(frames.begin(), frames.end(), position,
                                        [](std::int64_t p, const std::pair<std::int64_t, std::int64_t>& f) {
                                            return p < f.second;
                                        }) -
                       frames.begin());
}

// Appends the bytes [from, to) of `text` (which starts at file position `base`), leaving out the
// frames anchored there.
void AppendWithoutFrames(std::string& out, std::string_view text, std::int64_t base,
                         std::int64_t from, std::int64_t to, const Frames& frames)
{
    std::int64_t end = base + std::int64_t(text.size());
    if (to > end) to = end;
    for (std::size_t i = FirstFrameEndingAfter(from, frames); i < frames.size(); ++i) {
        if (from >= to) return;
        const auto& frame = frames[i];
        if (frame.first >= to) break;
        if (frame.first > from)
            out.append(text.substr(std::size_t(from - base), std::size_t(frame.first - from)));
        from = std::max(from, frame.second);
    }
    if (from < to) out.append(text.substr(std::size_t(from - base), std::size_t(to - from)));
}

// No zero byte belongs to a text: where damage left some (a zeroed block, a garbled
// stretch), each run of them stands for lost bytes and becomes one blank, and the text after
// it is kept. Bytes that lie in the file image (`inImage`) are pointed at where they can be.
SharedText ItemText(std::string_view bytes, bool inImage)
{
    std::size_t zero = bytes.find('\0');
    if (zero == std::string_view::npos) return inImage ? SharedText::Borrowed(bytes) : SharedText::Packed(bytes);
    std::string kept;
    kept.reserve(bytes.size());
    while (zero != std::string_view::npos) {
        kept.append(bytes.substr(0, zero));
        kept.push_back(' ');
        while (zero < bytes.size() && bytes[zero] == '\0') ++zero;
        bytes.remove_prefix(zero);
        zero = bytes.find('\0');
    }
    kept.append(bytes);
    return SharedText::Packed(kept);
}

// Calls visit(from, to) for each stretch of [from, to) that lies outside the excluded ranges, in
// order, until visit returns false.
template <class Visit>
void ForEachOwnStretch(std::int64_t from, std::int64_t to, const Frames& excluded, Visit&& visit)
{
    for (std::size_t i = FirstFrameEndingAfter(from, excluded); i < excluded.size() && from < to; ++i) {
        if (excluded[i].first >= to) break;
        if (excluded[i].first > from && !visit(from, excluded[i].first)) return;
        from = std::max(from, excluded[i].second);
    }
    if (from < to) visit(from, to);
}

// End of the first own stretch that begins at `from`.
std::int64_t OwnStretchEnd(std::int64_t from, std::int64_t to, const Frames& excluded)
{
    std::size_t i = FirstFrameEndingAfter(from, excluded);
    return i < excluded.size() && excluded[i].first < to ? std::max(from, excluded[i].first) : to;
}

// The bytes [from, to) of `text` without the frames, as an item text.
SharedText TextWithoutFrames(std::string_view text, std::int64_t base, std::int64_t from, std::int64_t to,
                             const Frames& frames)
{
    std::int64_t end = base + std::int64_t(text.size());
    if (to > end) to = end;
    if (from >= to) return SharedText();
    std::size_t i = FirstFrameEndingAfter(from, frames);
    if (i == frames.size() || frames[i].first >= to)  // no frame in the stretch
        return ItemText(text.substr(std::size_t(from - base), std::size_t(to - from)), true);
    std::string joined;
    AppendWithoutFrames(joined, text, base, from, to, frames);
    return ItemText(joined, false);
}

bool InsideFrame(std::int64_t position, const Frames& frames)
{
    std::size_t i = FirstFrameEndingAfter(position, frames);
    return i < frames.size() && frames[i].first <= position;
}

// In a table cut off by the end of the file (or whose end tag was lost), the last row, the last
// cell of that row and the last paragraph of that cell may still be open: such an element is
// closed where the table ends (an end record whose tag would begin there), so that what it
// holds is kept.
bool CloseAtEndOfFile(std::vector<BoundaryRec>& list, std::int64_t endShift, std::int64_t size)
{
    if (list.empty() || list.back().kind != 'S') return false;
    BoundaryRec end;
    end.kind = 'E';
    end.offset = std::int32_t(size - endShift);
    list.push_back(end);
    return true;
}

const ScanPlan kSpanPlan(kSpanWindows, 2), kCellPlan(kCellWindows, 2), kCellParaPlan(kCellParaWindows, 2);

// The rows, cells and cell paragraphs of a table are found in one scan over the table. Each
// window keeps the shift it has in the scan of its own kind, so a match has the offset that
// scan would give it; the lists of one row or cell are then taken from the matches.
enum TablePart : int { kRowStartPart, kRowEndPart, kCellStartPart, kCellEndPart, kParaStartPart, kParaEndPart };
struct TableWindows {
    ScanWindow windows[6];
    int shift[6];
    TableWindows()
    {
        const ScanWindow* kinds[3] = {kRowWindows, kCellWindows, kCellParaWindows};
        for (int k = 0; k < 6; ++k) {
            windows[k] = kinds[k / 2][k % 2];
            windows[k].id = k;
            shift[k] = windows[k].shift;
        }
    }
};
const TableWindows kTableWindows;
const ScanPlan kTablePlan(kTableWindows.windows, 6);
constexpr int kTableMaxShift = 17;

template <class Record>
void ScanBoundaries(const ContentFile& file, std::int64_t start, std::int64_t end, const ScanPlan& plan,
                    bool pollRunning, Record& current, std::vector<Record>& list)
{
    ScanWindows(file.Data(), file.Size(), start, end, plan, pollRunning, nullptr,
                [&](std::int64_t offset, int id) {
                    current.kind = char(id);
                    current.offset = std::int32_t(offset);
                    list.push_back(current);
                });
}

}  // namespace

int ContentParser::ScanSpans(std::int64_t start, std::int64_t end)
{
    try {
        if (!EnsureLoaded()) return 0;
        ScanBoundaries(m_file, start, end, kSpanPlan, true, m_curSpan, m_spans);
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

// One span item: the span's style and its text from the end of its start tag to its own end
// tag, inner elements kept. `endTag` is the position of its "</text:span>".
static void AppendSpanItem(const Image& image, std::int64_t startTag, std::int64_t endTag,
                           const Frames& excluded, ContentItem& item, std::vector<ContentItem>& items,
                           const ContentParser::ItemPass& pass, const SharedText& unnamed = NoStyle())
{
    std::int64_t base = startTag + TagLength(kSpanStartTag);
    std::string_view span = image.Read(base, endTag + TagLength(kSpanEndTag));
    // The style and the end of the start tag lie before anything nested in the span.
    std::string_view head = span.substr(0, std::size_t(OwnStretchEnd(base, base + std::int64_t(span.size()), excluded) - base));
    std::size_t attribute;
    item.styleName = StyleNameIn(head, &attribute);
    if (attribute == std::string_view::npos) item.styleName = unnamed;
    std::size_t from = attribute == std::string_view::npos ? 0 : attribute + 1;
    std::size_t close = head.find('>', from);
    item.text.clear();
    if (close != std::string_view::npos)
        item.text = TextWithoutFrames(span, base, base + std::int64_t(close) + 1, endTag, excluded);
    AppendItem(item, items, pass);
}

int ContentParser::ExtractSpans()
{
    try {
        if (m_spans.empty()) return 0;
        if (!EnsureLoaded()) return 0;
        KeepImageForItems();
        Image image(m_file.Data(), m_file.Size());
        for (std::size_t k = 0; k + 1 < m_spans.size(); ++k) {
            if (!IsProcessRunning()) break;
            if (m_spans[k].kind != 'S' || m_spans[k + 1].kind != 'E') continue;
            AppendSpanItem(image, m_spans[k].offset, std::int64_t(m_spans[k + 1].offset) + kSpanEndShift, {},
                           m_curItem, m_items, m_itemPass);
        }
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

// A paragraph or heading whose start tag lies at startTag and whose end tag at endTag.
void ContentParser::ExtractParagraph(std::int64_t startTag, std::int64_t endTag,
                                     const Frames& excluded)
{
    // Only the paragraph's own bytes are searched and scanned: what is nested in it (the
    // paragraphs of a footnote, anchored frames) is visited once, by its own owner.
    Image image(m_file.Data(), m_file.Size());
    // From the byte after "<text:p": the tag may end right there ("<text:p>").
    const std::int64_t base = startTag + TagLength(kParaNameTag);
    std::string_view para = image.Read(base, endTag);
    const std::int64_t limit = base + std::int64_t(para.size());
    SharedText paraStyle = NoStyle();
    // A start tag without attributes names no style; the first style name inside would be a
    // span's.
    const bool noAttributes = !para.empty() && para[0] == '>';
    if (!noAttributes) ForEachOwnStretch(base, limit, excluded, [&](std::int64_t from, std::int64_t to) {
        std::size_t attribute;
        SharedText name = StyleNameIn(para.substr(std::size_t(from - base), std::size_t(to - from)), &attribute);
        if (attribute == std::string_view::npos) return true;
        paraStyle = std::move(name);
        return false;
    });
    std::string_view head = para.substr(0, std::size_t(OwnStretchEnd(base, limit, excluded) - base));
    std::size_t close = head.find('>');
    std::int64_t cursor = close == std::string_view::npos ? limit : base + std::int64_t(close) + 1;

    auto appendStretch = [&](std::int64_t from, std::int64_t to, const SharedText& style) {
        SharedText text = TextWithoutFrames(para, base, from, to, excluded);
        if (text.empty()) return;
        m_curItem.styleName = style;
        m_curItem.text = std::move(text);
        AppendItem(m_curItem, m_items, m_itemPass);
    };

    // Span tags of the own stretches; an end tag may begin right where a stretch begins.
    ForEachOwnStretch(startTag, limit, excluded, [&](std::int64_t from, std::int64_t to) {
        ScanSpans(from == startTag ? from : from - kSpanEndShift, to - 1);
        return true;
    });
    if (!excluded.empty())
        m_spans.erase(std::remove_if(m_spans.begin(), m_spans.end(),
                                     [&](const BoundaryRec& b) {
                                         return InsideFrame(b.offset + (b.kind == 'E' ? kSpanEndShift : 0), excluded);
                                     }),
                      m_spans.end());
    for (std::size_t k = 0; k + 1 < m_spans.size(); ++k) {
        if (!IsProcessRunning()) break;
        if (m_spans[k].kind != 'S' || m_spans[k + 1].kind != 'E') continue;
        std::int64_t spanStart = m_spans[k].offset;
        std::int64_t spanEnd = std::int64_t(m_spans[k + 1].offset) + kSpanEndShift;
        if (spanStart < cursor || spanEnd + TagLength(kSpanEndTag) > limit) continue;
        appendStretch(cursor, spanStart, paraStyle);
        // A span that names no style of its own shows in its paragraph's.
        AppendSpanItem(image, spanStart, spanEnd, excluded, m_curItem, m_items, m_itemPass, paraStyle);
        cursor = spanEnd + TagLength(kSpanEndTag);
    }
    m_spans.clear();
    // The text after the last span is the paragraph's own text again.
    appendStretch(cursor, limit, paraStyle);
}

// A start tag that closes itself ("<text:p .../>") holds no text. Its ">" lies before the
// next marker's tag, which bounds the search.
bool ContentParser::IsSelfClosing(const MarkerRec* markers, std::size_t n, std::size_t k) const
{
    const std::int64_t size = m_file.Size();
    std::int64_t from = markers[k].TagPosition() + TagLength(kParaNameTag);
    std::int64_t to = k + 1 < n ? markers[k + 1].TagPosition() : size;
    if (to > size) to = size;
    if (from >= to) return false;
    // Where the scan noted the tag's ">", the bytes need not be read again.
    if (const std::uint16_t close = markers[k].close) {
        const std::int64_t at = from + (close & 0x7FFF) - 1;
        return at < to && (close & 0x8000) != 0;
    }
    const auto* data = m_file.Data();
    // The ">" of a start tag is mostly a few dozen bytes on: looked for here before memchr is.
    const std::int64_t nearTo = std::min(to, from + 64);
    std::int64_t at = from;
    while (at < nearTo && data[at] != '>') ++at;
    const void* close = at < nearTo ? data + at
                                    : nearTo < to ? std::memchr(data + nearTo, '>', std::size_t(to - nearTo)) : nullptr;
    return close && static_cast<const unsigned char*>(close) > data + from &&
           static_cast<const unsigned char*>(close)[-1] == '/';
}

// Pairs every paragraph start marker with its end marker, nesting included: the paragraphs of
// a footnote stand inside the paragraph that cites it. endOf[k] is the index of the end marker
// of the paragraph starting at k, n for a paragraph that runs to runEnd, or 0 for none. A
// paragraph still open at a table's start ends there (its end tag was lost). For each
// paragraph, the nested paragraphs and the frames anchored in it are listed in `excluded`
// (owner index, stretch), to be left out of its text; nested paragraphs give their own items.
// One pass over the markers.
void ContentParser::MatchParagraphs(const MarkerRec* markers, std::size_t n, std::int64_t runEnd,
                                    std::vector<std::size_t>& endOf,
                                    std::vector<std::pair<std::size_t, Range>>& excluded) const
{
    if (m_itemPass.budget) m_itemPass.budget->Check(n * sizeof(std::size_t) * 2);
    endOf.assign(n, 0);
    excluded.clear();
    std::vector<std::size_t> open;  // start markers of the paragraphs not yet closed
    // A file of paragraphs nested in each other makes both lists as long as the marker list.
    auto grow = [&](std::size_t bytes) {
        if (m_itemPass.budget) m_itemPass.budget->Check(m_walkBytes + n * sizeof(std::size_t) + bytes);
    };
    for (std::size_t j = 0; j < n; ++j) {
        switch (markers[j].kind) {
        case MarkerKind::ParaStart:
            if (!IsSelfClosing(markers, n, j)) {
                if (open.size() == open.capacity()) grow(open.size() * 2 * sizeof(std::size_t) + excluded.size() * 24);
                open.push_back(j);
            }
            break;
        case MarkerKind::ParaEnd:
            if (!open.empty()) {
                std::size_t start = open.back();
                open.pop_back();
                endOf[start] = j;
                if (excluded.size() == excluded.capacity())
                    grow(excluded.size() * 2 * sizeof(excluded[0]) + open.capacity() * sizeof(std::size_t));
                if (!open.empty())
                    excluded.emplace_back(open.back(), Range(markers[start].TagPosition(), markers[j].TagPosition() + TagLength(kParaEndTag)));
            }
            break;
        case MarkerKind::DrawingStart:
            if (!open.empty() && j + 1 < n && markers[j + 1].kind == MarkerKind::DrawingEnd)
                excluded.emplace_back(open.back(), Range(markers[j].TagPosition(), markers[j + 1].TagPosition() + TagLength(kFrameEndTag)));
            break;
        case MarkerKind::DrawingEnd:
            break;
        default:
            // A table cannot stand inside a paragraph: the paragraphs still open lost their end
            // tags, and their text ends where the table begins.
            while (!open.empty()) {
                const std::size_t start = open.back();
                open.pop_back();
                endOf[start] = j;
                if (!open.empty())
                    excluded.emplace_back(open.back(), Range(markers[start].TagPosition(), markers[j].TagPosition()));
            }
            break;
        }
    }
    // Paragraphs still open after the last end tag were cut off: they end at runEnd (endOf = n).
    // Innermost first, so each is left out of its owner.
    std::size_t lastEnd = 0;
    bool anyEnd = false;
    for (std::size_t j = 0; j < n; ++j)
        if (markers[j].kind == MarkerKind::ParaEnd) lastEnd = j, anyEnd = true;
    while (!open.empty() && (!anyEnd || open.back() > lastEnd)) {
        std::size_t start = open.back();
        open.pop_back();
        endOf[start] = n;
        if (excluded.size() == excluded.capacity())
            grow(excluded.size() * 2 * sizeof(excluded[0]) + open.capacity() * sizeof(std::size_t));
        if (!open.empty() && (!anyEnd || open.back() > lastEnd))
            excluded.emplace_back(open.back(), Range(markers[start].TagPosition(), runEnd));
    }
    // Paragraphs open before the last end tag whose own end was lost: they end where the next
    // paragraph of the same level begins, so that their text is not lost either.
    for (std::size_t start : open) {
        for (std::size_t j = start + 1; j < n; ++j) {
            if (markers[j].kind == MarkerKind::ParaStart || markers[j].kind == MarkerKind::ParaEnd) {
                endOf[start] = j;
                break;
            }
        }
    }
    // Group by owner, each owner's stretches in file order; overlapping stretches (a paragraph
    // inside a frame inside the owner) merge.
    std::sort(excluded.begin(), excluded.end());
    std::size_t out = 0;
    for (std::size_t i = 0; i < excluded.size(); ++i) {
        if (out > 0 && excluded[out - 1].first == excluded[i].first &&
            excluded[i].second.first < excluded[out - 1].second.second) {
            excluded[out - 1].second.second = std::max(excluded[out - 1].second.second, excluded[i].second.second);
            continue;
        }
        excluded[out++] = excluded[i];
    }
    excluded.resize(out);
}

void ContentParser::PairParagraphs(const MarkerRec* markers, std::size_t n, std::int64_t runEnd,
                                   ParagraphPairing& pairing) const
{
    MatchParagraphs(markers, n, runEnd, pairing.endOf, pairing.excludedBy);
    pairing.Count();
    if (m_itemPass.budget) m_itemPass.budget->Check(0);
}

bool ContentParser::InsideExtractedCell(std::int64_t position)
{
    while (m_coverCursor < m_cellCover.size() && m_cellCover[m_coverCursor].second <= position) ++m_coverCursor;
    return m_coverCursor < m_cellCover.size() && m_cellCover[m_coverCursor].first <= position;
}

void ContentParser::WalkMarkers(const MarkerRec* markers, std::size_t n, std::int64_t runEnd, bool top, bool loose,
                                std::int64_t& covered, unsigned& pairs)
{
    ParagraphPairing pairing(m_walkBytes);
    PairParagraphs(markers, n, runEnd, pairing);
    WalkRange(markers, n, 0, n, runEnd, top, loose, pairing, covered, pairs);
}

void ContentParser::WalkRange(const MarkerRec* markers, std::size_t n, std::size_t from, std::size_t to,
                              std::int64_t runEnd, bool top, bool loose, const ParagraphPairing& pairing,
                              std::int64_t& covered, unsigned& pairs)
{
    const std::vector<std::size_t>& endOf = pairing.endOf;
    const auto& excludedBy = pairing.excludedBy;
    std::size_t nextExcluded = std::size_t(
        std::lower_bound(excludedBy.begin(), excludedBy.end(), from,
                         [](const std::pair<std::size_t, Range>& e, std::size_t k) { return e.first < k; }) -
        excludedBy.begin());
    Frames excluded;
    const std::size_t total = Lists().m_bodyMarkers.size() + Lists().m_innerMarkers.size();
    for (std::size_t k = from; k < to; ++k) {
        if (!IsProcessRunning()) break;
        const MarkerRec& marker = markers[k];
        const std::int64_t tag = marker.TagPosition();
        if (marker.kind == MarkerKind::ParaStart) {
            // A start tag that is the last marker and holds nothing gives nothing; one that a
            // cell already gave is not given twice.
            if (k + 1 == n && endOf[k] == 0) continue;
            if (!m_cellCover.empty() && InsideExtractedCell(tag)) continue;
            if (loose && tag > covered) AppendLooseTextOutsideCells(covered, tag);
            m_curItem.inTable = false;
            m_curItem.paraEnd = false;
            m_curItem.cell = CellPos();
            if (endOf[k] != 0) {
                excluded.clear();
                while (nextExcluded < excludedBy.size() && excludedBy[nextExcluded].first < k) ++nextExcluded;
                for (; nextExcluded < excludedBy.size() && excludedBy[nextExcluded].first == k; ++nextExcluded)
                    excluded.push_back(excludedBy[nextExcluded].second);
                ++pairs;
                if ((pairs & 255) == 0) {
                    if (m_pairsBeside && m_partOf) m_pairsBeside->fetch_add(256, std::memory_order_relaxed);
                    const std::uint64_t done =
                        pairs + (m_pairsBeside && !m_partOf ? m_pairsBeside->load(std::memory_order_relaxed) : 0u);
                    SendProgressPos(m_hProgressWnd, int(std::min<std::uint64_t>(done * 100u / (total + 1), 100u)));
                }
                const std::int64_t endTag = endOf[k] == n ? runEnd : markers[endOf[k]].TagPosition();
                ExtractParagraph(tag, endTag, excluded);
                const std::int64_t end = endOf[k] == n ? runEnd
                                         : markers[endOf[k]].kind == MarkerKind::ParaEnd ? endTag + TagLength(kParaEndTag)
                                                                                          : endTag;
                covered = std::max(covered, end);
            }
            m_curItem.paraEnd = true;
            m_curItem.text = NoStyle();
            AppendItem(m_curItem, m_items, m_itemPass);
        } else if (top && marker.kind == MarkerKind::TableStart) {
            // A table inside the rows of a table that runs to the end of the file was read with
            // those rows.
            if (!m_cellCover.empty() && tag < m_cellCover.back().second) continue;
            if (tag > covered) AppendLooseTextOutsideCells(covered, tag);
            ExtractTable(markers, n, k, covered, pairs);
        } else if (top && marker.kind == MarkerKind::DrawingStart && k + 1 < n &&
                   markers[k + 1].kind == MarkerKind::DrawingEnd) {
            // The paragraphs of the frame's text boxes, after the paragraph it is anchored in.
            if (tag > covered) AppendLooseTextOutsideCells(covered, tag);
            // A frame's own bytes outside its paragraphs are pictures and their descriptions.
            WalkInnerRun(k, markers[k + 1].TagPosition(), false, covered, pairs);
            covered = std::max(covered, markers[k + 1].TagPosition() + TagLength(kFrameEndTag));
        }
    }
}

// The inner run of kept marker `owner`: its paragraphs that no extracted cell holds.
void ContentParser::WalkInnerRun(std::size_t owner, std::int64_t runEnd, bool loose, std::int64_t& covered,
                                 unsigned& pairs)
{
    const std::vector<InnerRun>& runs = Lists().m_innerRuns;
    auto run = std::lower_bound(runs.begin(), runs.end(), owner,
                                [](const InnerRun& r, std::size_t o) { return r.owner < o; });
    const bool any = run != runs.end() && run->owner == owner && run->begin < run->end;
    const std::size_t cursor = m_coverCursor;
    m_coverCursor = 0;
    std::int64_t innerCovered = covered;
    if (any)
        WalkMarkers(Lists().m_innerMarkers.data() + run->begin, run->end - run->begin, runEnd, false, loose, innerCovered, pairs);
    if (loose && innerCovered < runEnd) AppendLooseTextOutsideCells(innerCovered, runEnd);
    m_coverCursor = cursor;
}

// A table: its cells, then the paragraphs between its tags that no cell gave (damaged rows or
// cells). A table whose end tag was lost runs to the end of the file; the markers after it are
// still in the list, and those inside its cells are passed over there.
void ContentParser::ExtractTable(const MarkerRec* markers, std::size_t n, std::size_t k, std::int64_t& covered,
                                 unsigned& pairs)
{
    const MarkerRec& marker = markers[k];
    m_curItem.inTable = true;
    m_curItem.paraEnd = false;
    m_cellCover.clear();
    m_coverCursor = 0;
    if (k + 1 < n && markers[k + 1].kind == MarkerKind::TableEnd) {
        ScanTableRows(marker.offset, markers[k + 1].offset);
        m_curItem.inTable = false;
        m_nRow = m_nColumn = 0;
        m_curItem.cell = CellPos();
        WalkInnerRun(k, markers[k + 1].TagPosition(), true, covered, pairs);
        m_cellCover.clear();
        covered = std::max(covered, markers[k + 1].TagPosition() + TagLength(kTableEndTag));
    } else {
        // Its rows run to the next table's start tag, or to the end of the file: a flood of
        // unclosed tables is then read once, not once per table.
        std::int64_t bound = m_file.Size();
        for (std::size_t j = k + 1; j < n; ++j) {
            if (markers[j].kind == MarkerKind::TableStart) {
                bound = markers[j].TagPosition();
                break;
            }
        }
        m_openAtEnd = 1;
        m_openTableEnd = bound;
        ScanTableRows(marker.offset, std::int32_t(bound - 7));
        m_openAtEnd = 0;
        m_openTableEnd = -1;
        m_curItem.inTable = false;
        m_nRow = m_nColumn = 0;
        m_curItem.cell = CellPos();
        m_coverCursor = 0;
        const std::int64_t tag = marker.TagPosition();
        const void* close = std::memchr(m_file.Data() + tag, '>', std::size_t(m_file.Size() - tag));
        covered = std::max(covered, close ? static_cast<const unsigned char*>(close) - m_file.Data() + 1 : m_file.Size());
        // m_cellCover stays: the walk goes on over the markers inside this table, and its loose
        // text is looked for outside its cells.
    }
}

namespace {

bool IsNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
}

// A "value" that ends with " name=" (a blank, a qualified name and "="): its closing quotation
// mark opens the next attribute's value.
bool EndsWithAttributeName(std::string_view value)
{
    if (value.size() < 3 || value.back() != '=') return false;
    std::size_t i = value.size() - 1;
    bool colon = false;
    while (i > 0 && IsNameByte(static_cast<unsigned char>(value[i - 1]))) colon |= value[--i] == ':';
    return colon && i > 0 && i + 1 < value.size() && value[i - 1] == ' ';
}

// The words of a stretch of text whose tags were damaged: what is left of attributes
// (name="value" pairs whose name is qualified, like text:style-name="P1") goes, and so do the
// bytes that only markup holds there. Control bytes split words. Returns the text with single
// blanks between its words; empty when no letter or digit remains.
// `out` and `words` are working buffers of the caller's; the words are returned in `words`.
std::string_view CleanLooseRun(std::string_view run, std::string& out, std::string& words)
{
    out.clear();
    words.clear();
    out.reserve(run.size());
    bool meaningful = false;
    std::size_t i = 0;
    while (i < run.size()) {
        const unsigned char c = static_cast<unsigned char>(run[i]);
        // A qualified attribute and its quoted value.
        if (IsNameByte(c)) {
            std::size_t j = i;
            bool colon = false;
            while (j < run.size() && IsNameByte(static_cast<unsigned char>(run[j]))) colon |= run[j++] == ':';
            if (colon && j + 1 < run.size() && run[j] == '=' && run[j + 1] == '"') {
                std::size_t close = run.find('"', j + 2);
                if (close != std::string_view::npos && close - j < 256) {
                    const std::string_view value = run.substr(j + 2, close - j - 2);
                    // Where damage took a quotation mark, the next one closes a "value" that
                    // runs over text and the tags around it (it holds a tag's ">", or ends
                    // with the next attribute's "name="): only the name goes, and what
                    // follows is read as text again.
                    if (value.find_first_of("<>") != std::string_view::npos || EndsWithAttributeName(value)) {
                        i = j + 2;
                    } else {
                        i = close + 1;
                    }
                    out.push_back(' ');
                    continue;
                }
            }
            for (; i < j; ++i) {
                const char b = run[i];
                meaningful |= b != ':' && b != '-' && b != '.' && b != '_';
                out.push_back(b);
            }
            continue;
        }
        if (c < 0x20 || c == '"' || c == '=' || c == '/' || c == '>' || c == '<') {
            out.push_back(' ');
        } else {
            meaningful |= c >= 0x80;
            out.push_back(char(c));
        }
        ++i;
    }
    if (!meaningful) return std::string_view();
    // Single blanks, none at either end.
    words.reserve(out.size());
    for (char b : out) {
        const bool blank = b == ' ' || b == '\t' || b == '\n' || b == '\r';
        if (blank) {
            if (!words.empty() && words.back() != ' ') words.push_back(' ');
        } else {
            words.push_back(b);
        }
    }
    if (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

// End of the rest of a start tag at `from`: blanks, "/" and qualified attributes with their
// quoted values, up to and with its ">". `from` when the bytes there are anything else. What
// this passes over gives no word in CleanLooseRun (it drops such attributes), so a stretch that
// begins inside a cell's start tag is read from its end on.
std::int64_t PastCleanTagRest(const char* data, std::int64_t from, std::int64_t to)
{
    std::int64_t i = from;
    while (i < to) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '>') return i + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') {
            ++i;
            continue;
        }
        if (!IsNameByte(c)) return from;
        std::int64_t j = i;
        bool colon = false;
        while (j < to && IsNameByte(static_cast<unsigned char>(data[j]))) colon |= data[j++] == ':';
        if (!colon || j + 1 >= to || data[j] != '=' || data[j + 1] != '"') return from;
        std::int64_t close = j + 2;
        while (close < to && close - j < 256 && data[close] != '"' && data[close] != '<' && data[close] != '>') ++close;
        if (close >= to || close - j >= 256 || data[close] != '"') return from;
        if (EndsWithAttributeName(std::string_view(data + j + 2, std::size_t(close - j - 2)))) return from;
        i = close + 1;
    }
    return from;
}

// Working buffers of the loose-text reader, kept from call to call (a table has a loose stretch
// in every cell); a buffer grown large by one long stretch is given back after it.
struct LooseBuffers {
    std::string run, out, words;
    void Trim()
    {
        constexpr std::size_t kKeep = std::size_t(1) << 16;
        for (std::string* b : {&run, &out, &words})
            if (b->capacity() > kKeep) std::string().swap(*b);
    }
};

// The loose-text walkers below read a stretch as runs of text between tags. A "<" followed by
// more "<" is no tag: LastOfLtRun gives the last "<" of such a run (from the one at lt). A tag
// ends at the first ">" before the next "<"; TagEndAt gives that ">" for the "<" at lt, or null
// when another "<" (or the end) comes first, which makes the "<" noise.
std::int64_t LastOfLtRun(const char* data, std::int64_t lt, std::int64_t to)
{
    std::int64_t q = lt;
    while (q + 1 < to && data[q + 1] == '<') ++q;
    return q;
}

const char* TagEndAt(const char* data, std::int64_t lt, std::int64_t to)
{
    const std::int64_t afterLt = lt + 1;
    const char* next = afterLt < to ? static_cast<const char*>(std::memchr(data + afterLt, '<', std::size_t(to - afterLt)))
                                    : nullptr;
    const std::int64_t limit = next ? next - data : to;
    return static_cast<const char*>(std::memchr(data + lt, '>', std::size_t(limit - lt)));
}

// True when the reader below would take nothing but blanks and control bytes as text in
// [p, to) (the tags between a table's rows and cells, white space between paragraphs): such a
// stretch gives no item. It walks the stretch the way the reader does.
bool OnlyTagsAndBlanks(const char* data, std::int64_t p, std::int64_t to)
{
    while (p < to) {
        const char* lt = static_cast<const char*>(std::memchr(data + p, '<', std::size_t(to - p)));
        const std::int64_t textEnd = lt ? lt - data : to;
        for (; p < textEnd; ++p)
            if (static_cast<unsigned char>(data[p]) > ' ') return false;
        if (!lt) return true;
        const std::int64_t afterLt = textEnd + 1;
        if (afterLt < to && data[afterLt] == '<') {
            p = LastOfLtRun(data, afterLt, to);
            continue;
        }
        const char* gt = TagEndAt(data, textEnd, to);
        p = gt ? gt - data + 1 : afterLt;
    }
    return true;
}

}  // namespace

void ContentParser::AppendLooseTextOutsideCells(std::int64_t from, std::int64_t to)
{
    std::size_t first = std::size_t(std::upper_bound(m_cellCover.begin(), m_cellCover.end(), from,
                                                     [](std::int64_t p, const Range& cell) { return p < cell.second; }) -
                                    m_cellCover.begin());
    for (std::size_t i = first; i < m_cellCover.size() && from < to; ++i) {
        const Range& cell = m_cellCover[i];
        if (cell.second <= from) continue;
        if (cell.first >= to) break;
        if (cell.first > from) AppendLooseText(from, cell.first);
        from = cell.second;
    }
    if (from < to) AppendLooseText(from, to);
}

void ContentParser::AppendLooseText(std::int64_t from, std::int64_t to, bool inCell)
{
    const std::int64_t size = m_file.Size();
    if (from < 0) from = 0;
    if (to > size) to = size;
    if (from >= to || !m_file.Data()) return;
    const char* data = reinterpret_cast<const char*>(m_file.Data());
    std::int64_t p = inCell ? PastCleanTagRest(data, from, to) : from;
    if (p >= to || OnlyTagsAndBlanks(data, p, to)) return;
    thread_local LooseBuffers buffers;
    struct TrimAtEnd {
        LooseBuffers& b;
        ~TrimAtEnd() { b.Trim(); }
    } trim{buffers};
    auto appendParagraph = [&](std::string_view run) {
        const std::string_view text = CleanLooseRun(run, buffers.out, buffers.words);
        if (text.empty()) return;
        m_curItem.styleName = NoStyle();
        m_curItem.inTable = inCell;
        m_curItem.paraEnd = false;
        if (!inCell) m_curItem.cell = CellPos();
        m_curItem.text = SharedText::Packed(text);
        AppendItem(m_curItem, m_items, m_itemPass);
        if (inCell) return;
        m_curItem.paraEnd = true;
        m_curItem.text = NoStyle();
        AppendItem(m_curItem, m_items, m_itemPass);
    };
    // Runs of text between tags; a "<" whose tag has no ">" before the next "<" is noise and
    // ends the run. Inline tags that only mark up text within a line (spans, links, spaces)
    // keep their run together.
    std::string& run = buffers.run;
    run.clear();
    while (p < to) {
        const char* lt = static_cast<const char*>(std::memchr(data + p, '<', std::size_t(to - p)));
        const std::int64_t textEnd = lt ? lt - data : to;
        run.append(data + p, std::size_t(textEnd - p));
        if (!lt) break;
        const std::int64_t afterLt = textEnd + 1;
        if (afterLt < to && data[afterLt] == '<') {
            // A "<" right before another is no tag: pass over the whole stretch of them.
            if (!run.empty() && run.back() != ' ') run.push_back(' ');
            p = LastOfLtRun(data, afterLt, to);
            continue;
        }
        const char* gt = TagEndAt(data, textEnd, to);
        if (!gt) {
            p = afterLt;
            if (!run.empty() && run.back() != ' ') run.push_back(' ');
            continue;
        }
        std::string_view tag(lt, std::size_t(gt - lt + 1));
        auto is = [&](std::string_view name) {
            return tag.size() > name.size() && tag.compare(0, name.size(), name) == 0 &&
                   std::strchr(" />\t\r\n", tag[name.size()]) != nullptr;
        };
        if (is("<text:s")) {
            run.push_back(' ');
        } else if (!(is("<text:span") || is("</text:span") || is("<text:a") || is("</text:a"))) {
            appendParagraph(run);
            run.clear();
        }
        p = gt - data + 1;
    }
    appendParagraph(run);
}

int ContentParser::DoExtractItems()
{
    MemoryBudget budget(*this);
    PageWarmer warmer;
    ItemPassScope scope(*this, &budget, &warmer);
    try {
        if (m_bodyMarkers.empty() && !HasDocumentOrLooseText()) return 0;
        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);
        if (!EnsureLoaded()) return 0;
        KeepImageForItems();
        unsigned pairs = 0;
        // Room for at least an item per marker (a paragraph's text and its end) and one per 32
        // bytes of the file (documents give one per 100 or so; spans and cells more), so that
        // the list is seldom moved as it grows. Room not yet used costs address space, not
        // memory; it is kept within what the memory budget could ever fill.
        const std::size_t perMarker = m_bodyMarkers.size() + m_innerMarkers.size();
        const std::size_t room = std::min(std::max(perMarker, std::size_t(m_file.Size()) / 32),
                                          DesignMemory() / sizeof(ContentItem));
        m_items.reserve(m_items.size() + room);
        if (m_file.Size() >= m_warmAheadFrom)
            warmer.Start(m_items.data() + m_items.size(), (m_items.capacity() - m_items.size()) * sizeof(ContentItem));
        if (warmer.Base()) budget.warmLead = PageWarmer::kAhead;
        std::int64_t covered = BodyStart();
        m_cellCover.clear();
        m_coverCursor = 0;
        WalkBodyMarkers(covered, pairs);
        m_coverCursor = 0;
        if (IsProcessRunning() && covered < m_file.Size()) AppendLooseTextOutsideCells(covered, m_file.Size());
        m_cellCover.clear();
        SendProgressPos(m_hProgressWnd, 100);
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

int ContentParser::ScanTableRows(std::int32_t start, std::int32_t end)
{
    struct Done {
        ContentParser& e;
        ~Done()
        {
            e.m_rows.clear();
            e.m_cells.clear();
            e.m_tableBounds.clear();
            e.m_tableFrom = e.m_tableTo = -1;
        }
    };
    try {
        if (!EnsureLoaded()) return 0;
        Done done{*this};
        // The cells of the last row reach 17 bytes past its end record, and their paragraphs
        // 2 more.
        ScanTable(start, std::int64_t(end) + 8);
        TakeTableBounds(kRowStartPart, start, std::int64_t(end) + 6, m_curRow, m_rows);
        ExtractTableRows();
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

void ContentParser::ScanTable(std::int64_t start, std::int64_t end)
{
    m_tableBounds.clear();
    ScanWindows(m_file.Data(), m_file.Size(), start, end, kTablePlan, true, nullptr, [&](std::int64_t offset, int id) {
        if (m_tableBounds.size() == m_tableBounds.capacity() && m_itemPass.budget)
            m_itemPass.budget->Check(3 * (m_tableBounds.size() + 1) * sizeof(TableBound));
        m_tableBounds.push_back({std::int32_t(offset), std::uint8_t(id)});
    });
    m_tableFrom = start;
    m_tableTo = end;
}

bool ContentParser::TakeTableBounds(int startPart, std::int64_t lo, std::int64_t hi, BoundaryRec& current,
                                    std::vector<BoundaryRec>& list)
{
    if (m_tableFrom < 0 || lo < m_tableFrom || hi > m_tableTo) return false;
    // The matches stand in the order of their tags; no tag of an offset from lo on begins
    // before lo, and none of an offset up to hi after hi + the largest shift.
    auto position = [](const TableBound& b) { return std::int64_t(b.offset) + kTableWindows.shift[b.part]; };
    auto at = std::lower_bound(m_tableBounds.begin(), m_tableBounds.end(), lo,
                               [&](const TableBound& b, std::int64_t p) { return position(b) < p; });
    for (; at != m_tableBounds.end() && position(*at) <= hi + kTableMaxShift; ++at) {
        if ((at->part != startPart && at->part != startPart + 1) || at->offset < lo || at->offset > hi) continue;
        current.kind = at->part == startPart ? 'S' : 'E';
        current.offset = at->offset;
        list.push_back(current);
    }
    return true;
}

int ContentParser::ExtractTableRows()
{
    try {
        KeepImageForItems();
        if (m_rows.empty()) return 0;
        const bool closed = m_openAtEnd == 1 && CloseAtEndOfFile(m_rows, kRowEndShift, OpenTableEnd());
        for (std::size_t k = 0; k + 1 < m_rows.size(); ++k) {
            if (!IsProcessRunning()) break;
            if (m_rows[k].kind != 'S') continue;
            if (m_rows[k + 1].kind == 'E') {
                ++m_nRow;
                m_curItem.cell.row = m_nRow;
                ScanTableCells(m_rows[k].offset, m_rows[k + 1].offset);
                if (closed && k + 2 == m_rows.size()) m_openAtEnd = 2;
                ExtractTableCells();
                if (m_openAtEnd == 2) m_openAtEnd = 1;
            }
            m_cells.clear();
            m_nColumn = 0;
        }
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

int ContentParser::ScanTableCells(std::int32_t start, std::int32_t end)
{
    try {
        if (!EnsureLoaded()) return 0;
        if (!TakeTableBounds(kCellStartPart, start, end, m_curCell, m_cells))
            ScanBoundaries(m_file, start, end, kCellPlan, true, m_curCell, m_cells);
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

int ContentParser::ExtractTableCells()
{
    try {
        KeepImageForItems();
        if (m_cells.empty()) return 0;
        const bool closed = m_openAtEnd == 2 && CloseAtEndOfFile(m_cells, kCellEndShift, OpenTableEnd());
        for (std::size_t k = 0; k + 1 < m_cells.size(); ++k) {
            if (!IsProcessRunning()) break;
            if (m_cells[k].kind != 'S') continue;
            if (m_cells[k + 1].kind == 'E') {
                ++m_nColumn;
                m_curItem.cell.column = m_nColumn;
                const std::int64_t textFrom = std::int64_t(m_cells[k].offset) + TagLength(kCellStartTag);
                const std::int64_t textTo = std::int64_t(m_cells[k + 1].offset) + 2;
                if (!TakeTableBounds(kParaStartPart, textFrom, textTo, m_curCellPara, m_cellParas))
                    ScanBoundaries(m_file, textFrom, textTo, kCellParaPlan, false, m_curCellPara, m_cellParas);
                if (closed && k + 2 == m_cells.size()) CloseAtEndOfFile(m_cellParas, kCellParaEndShift, OpenTableEnd());
                const std::int64_t endTag = std::int64_t(m_cells[k + 1].offset) + kCellEndShift;
                m_cellTextFrom = textFrom;
                m_cellTextTo = endTag;
                if (m_cellParas.empty())
                    AppendLooseText(m_cellTextFrom, m_cellTextTo, true);
                else
                    ExtractCellParagraphs();
                m_cellTextFrom = m_cellTextTo = -1;
                // Every byte of the cell is done: the walk over the markers passes over it.
                m_cellCover.emplace_back(m_cells[k].offset, endTag + TagLength(kCellEndTag));
            }
            m_cellParas.clear();
        }
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

// One cell item per paragraph of the cell: its style and its text from the end of its start
// tag to its own end tag, inner elements (spans, links) kept.
int ContentParser::ExtractCellParagraphs()
{
    try {
        KeepImageForItems();
        if (m_cellParas.empty()) return 0;
        Image image(m_file.Data(), m_file.Size());
        // Text of the cell outside its complete paragraphs (tags damaged) gives cell items too.
        std::int64_t cursor = m_cellTextFrom, cellEnd = m_cellTextTo;
        for (std::size_t k = 0; k + 1 < m_cellParas.size(); ++k) {
            if (!IsProcessRunning()) break;
            if (m_cellParas[k].kind != 'S' || m_cellParas[k + 1].kind != 'E') continue;
            const std::int64_t startTag = m_cellParas[k].offset;
            std::int64_t base = startTag + TagLength(kParaNameTag);
            std::int64_t endTag = std::int64_t(m_cellParas[k + 1].offset) + kCellParaEndShift;
            if (cursor >= 0 && startTag > cursor) AppendLooseText(cursor, startTag, true);
            if (cursor >= 0) cursor = endTag + TagLength(kParaEndTag);
            std::string_view para = image.Read(base, endTag + 12);
            std::size_t attribute;
            m_curItem.styleName = StyleNameIn(para, &attribute);
            std::size_t from = attribute == std::string_view::npos ? 0 : attribute + 1;
            std::size_t close = para.find('>', from);
            m_curItem.text.clear();
            if (close != std::string_view::npos && base + std::int64_t(close) + 1 < endTag) {
                std::size_t first = close + 1;
                std::size_t last = std::min(para.size(), std::size_t(endTag - base));
                if (first < last) m_curItem.text = ItemText(para.substr(first, last - first), true);
            }
            m_curItem.inTable = true;
            m_curItem.paraEnd = false;
            AppendItem(m_curItem, m_items, m_itemPass);
        }
        if (cursor >= 0 && cellEnd > cursor) AppendLooseText(cursor, cellEnd, true);
        return 1;
    } catch (...) {
        return FailedPass();
    }
}
