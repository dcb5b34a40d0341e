// Pass 4: style records from the style:style elements that pass 1 located.
#include <string_view>

#include "core/RunState.h"
#include "engine/ContentParser.h"

namespace {

// Key searched for each field; the equals sign keeps "fo:border=" from matching
// "fo:border-left=" and "font-size=" from matching "font-size-asian=".
const std::string_view kFieldKeys[kStyleFieldCount] = {
    "style:name=",          "style:family=",         "column-width=",
    "style:width=",         "table:align=",          "parent-style-name=",
    "fo:padding=",          "fo:border-left=",       "fo:border-right=",
    "fo:border-top=",       "fo:border-bottom=",     "fo:border=",
    "fo:border=",           "background-color=",     "text-blinking=",
    "fo:language=",         "fo:country=",           "fo:text-align=",
    "fo:text-transform=",   "fo:margin-top=",        "fo:margin-bottom=",
    "fo:padding-left=",     "fo:padding-right=",     "fo:padding-top=",
    "fo:padding-bottom=",   "fo:font-variant=",      "style:justify-single-word=",
    "style:list-style-name=", "fo:color=",           "text-outline=",
    "text-line-through-style=", "font-name=",        "font-size=",
    "font-style=",          "text-underline-style=", "text-underline-type=",
    "text-underline-width=", "text-underline-color=", "font-weight=",
    "font-size-asian=",     "font-style-asian=",     "font-weight-asian=",
    "font-name-complex=",   "font-size-complex=",    "font-style-complex=",
    "font-weight-complex=",
};

constexpr auto npos = std::string_view::npos;

// First occurrence of the key anywhere in the element text (child elements included), and the
// text between the next two quotation marks. Missing quotation marks give the degenerate but
// well-defined results below: no opening mark takes the text up to the first mark of the
// element, no closing mark gives "". A value longer than the field's limit counts as absent:
// false, and `value` is left as it was.
bool LookUp(std::string_view element, int field, SharedText& value)
{
    std::size_t p = element.find(kFieldKeys[field]);
    if (p == npos) return false;
    std::int64_t q1 = std::int64_t(p + 1 < element.size() ? element.find('"', p + 1) : npos);
    if (q1 == std::int64_t(npos)) q1 = -1;
    std::size_t from = std::size_t(q1 + 1);
    std::int64_t q2 = from < element.size() ? std::int64_t(element.find('"', from)) : -1;
    if (q2 == std::int64_t(npos)) q2 = -1;
    std::int64_t length = q2 - q1 - 1;
    if (length > 0 && std::size_t(length) > StyleValueLimit(field)) return false;
    if (length <= 0 || from >= element.size()) {
        value.clear();
    } else {
        value = element.substr(from, std::size_t(length));
    }
    return true;
}

// The values written for an absent attribute; every record shares these two.
const SharedText& Null()
{
    static const SharedText text("NULL");
    return text;
}
const SharedText& Default()
{
    static const SharedText text("Default");
    return text;
}

void LookUpOr(std::string_view element, StyleRec& style, int field, const SharedText& absent)
{
    if (!LookUp(element, field, style[field])) style[field] = absent;
}

void ApplyFamilyGroups(std::string_view element, StyleRec& style)
{
    const SharedText family = style[kStyleFamily];
    if (family == "table-column") {
        LookUp(element, kColumnWidth, style[kColumnWidth]);
    } else {
        style[kColumnWidth] = Null();
    }
    if (family == "table") {
        LookUp(element, kTableWidth, style[kTableWidth]);
        LookUp(element, kTableAlign, style[kTableAlign]);
    } else {
        style[kTableWidth] = Null();
        style[kTableAlign] = Null();
    }
    if (family == "table-cell") {
        for (int field : {11, 7, 8, 9, 10, 6}) LookUpOr(element, style, field, Null());
    }
    if (family == "paragraph" || family == "text") {
        LookUpOr(element, style, 5, Null());
        LookUpOr(element, style, 12, Null());
        for (int field = 6; field <= 10; ++field) LookUpOr(element, style, field, Null());
        for (int field = 13; field <= 45; ++field)
            LookUpOr(element, style, field,
                     field == kLanguage || field == kTextAlign ? Default() : Null());
    }
}

}  // namespace

int ContentParser::ParseStyles()
{
    try {
        // A plain document without any style element still gets the two default records, so
        // its text is shown rather than the run abandoned.
        m_curStyle[kStyleName] = "Standard";
        m_curStyle[kFontName] = "Times New Roman";
        m_curStyle[kFontSize] = "12";
        m_styles.push_back(m_curStyle);
        m_curStyle[kStyleName] = "Text_20_body";
        m_styles.push_back(m_curStyle);

        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);
        const std::size_t count = m_styleMarkers.size();
        if (count > 0 && !EnsureLoaded()) return 0;
        MemoryBudget budget(*this);
        const auto* data = reinterpret_cast<const char*>(m_file.Data());
        const std::int64_t size = m_file.Size();
        unsigned pairs = 0;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (!IsProcessRunning()) break;
            if (m_styleMarkers[i].kind != MarkerKind::StyleStart ||
                m_styleMarkers[i + 1].kind != MarkerKind::StyleEnd)
                continue;
            ++pairs;
            SendProgressPos(m_hProgressWnd, int(pairs * 100u / unsigned(count)));
            // The bytes after "<style:style" up to the "</style:style>" tag, cut at a zero byte.
            std::int64_t from = m_styleMarkers[i].TagPosition() + 12;
            std::int64_t to = m_styleMarkers[i + 1].TagPosition();
            if (to > size) to = size;
            std::string_view element;
            if (from < to) element = std::string_view(data + from, std::size_t(to - from));
            std::size_t zero = element.find('\0');
            if (zero != npos) element = element.substr(0, zero);

            LookUp(element, kStyleName, m_curStyle[kStyleName]);
            LookUp(element, kStyleFamily, m_curStyle[kStyleFamily]);
            ApplyFamilyGroups(element, m_curStyle);
            if (m_styles.size() == m_styles.capacity()) budget.Check(m_styles.size() * sizeof(StyleRec));
            m_styles.push_back(m_curStyle);
        }
        SendProgressPos(m_hProgressWnd, 100);
        m_styleMarkers.clear();
        return 1;
    } catch (...) {
        return FailedPass();
    }
}
