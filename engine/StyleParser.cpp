// Pass 4: style records from the style:style elements that pass 1 located.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/ContentParser.h"
#include "engine/PageWarmer.h"
#include "engine/StyleElement.h"
#include "engine/TagTexts.h"

namespace {

// Key searched for each field; the equals sign keeps "fo:border=" from matching
// "fo:border-left=" and "font-size=" from matching "font-size-asian=".
constexpr std::string_view kFieldKeys[kStyleFieldCount] = {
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

constexpr bool EveryKeyNameHasEightBytes()
{
    for (const std::string_view key : kFieldKeys)
        if (key.size() < 9) return false;
    return true;
}
static_assert(EveryKeyNameHasEightBytes(), "the key walk compares the first and last eight bytes of each name");

// Where each field's key first occurs in the element, npos where it does not. Every key ends
// with "=", so one walk from "=" to "=" finds them all: at each "=" the keys whose last name byte
// is the byte before it are compared with the text that ends there. The first "=" that ends a
// key marks the key's first occurrence, the same place a search of the whole element finds.
class KeyPositions {
public:
    explicit KeyPositions(std::string_view element)
    {
        m_at.fill(npos);
        const char* const text = element.data();
        const std::size_t size = element.size();
        const Buckets& buckets = TheBuckets();
        const void* hit = size > 0 ? std::memchr(text, '=', size) : nullptr;
        while (hit != nullptr) {
            const std::size_t equals = std::size_t(static_cast<const char*>(hit) - text);
            if (equals > 0) {
                const Bucket& bucket = buckets[static_cast<unsigned char>(text[equals - 1])];
                for (std::uint8_t k = 0; k < bucket.count; ++k) {
                    const Bucket::Key& key = bucket.keys[k];
                    if (m_at[key.field] == npos && key.size <= equals && key.EndsAt(text + equals))
                        m_at[key.field] = equals - key.size;
                }
            }
            const std::size_t next = equals + 1;
            hit = next < size ? std::memchr(text + next, '=', size - next) : nullptr;
        }
    }

    std::size_t operator[](int field) const { return m_at[std::size_t(field)]; }

private:
    // The fields whose key's name (the part before "=") ends with a given byte, each with the
    // first and the last eight bytes of its name: every name has eight bytes at least, so two
    // word compares settle a name of up to 16 bytes, and only longer ones compare the rest.
    struct Bucket {
        struct Key {
            std::uint64_t head = 0, tail = 0;
            std::uint8_t size = 0;
            std::uint8_t field = 0;
            // True when the name ends at `end` (size bytes before it are readable).
            bool EndsAt(const char* end) const
            {
                const char* start = end - size;
                return Word(end - 8) == tail && Word(start) == head &&
                       (size <= 16 || std::memcmp(start + 8, kFieldKeys[field].data() + 8, size - 16u) == 0);
            }
        };
        std::uint8_t count = 0;
        Key keys[kStyleFieldCount] = {};
    };
    static std::uint64_t Word(const char* bytes)
    {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    using Buckets = std::array<Bucket, 256>;
    static const Buckets& TheBuckets()
    {
        static const Buckets buckets = [] {
            Buckets made{};
            for (int field = 0; field < kStyleFieldCount; ++field) {
                const std::string_view name = kFieldKeys[field].substr(0, kFieldKeys[field].size() - 1);
                Bucket& bucket = made[static_cast<unsigned char>(name.back())];
                Bucket::Key& key = bucket.keys[bucket.count++];
                key.head = Word(name.data());
                key.tail = Word(name.data() + name.size() - 8);
                key.size = std::uint8_t(name.size());
                key.field = std::uint8_t(field);
            }
            return made;
        }();
        return buckets;
    }

    std::array<std::size_t, kStyleFieldCount> m_at;
};

// The text between the next two quotation marks after the key found at `p` (npos: the key is
// absent). Missing quotation marks give the degenerate but well-defined results below: no
// opening mark takes the text up to the first mark of the element, no closing mark gives "". A
// value longer than the field's limit counts as absent: false, and `value` is left as it was.
bool ValueAt(std::string_view element, std::size_t p, int field, SharedText& value)
{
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
        // Neighbouring styles often repeat a value ("paragraph", a font): the record keeps the
        // bytes it has, sharing them, rather than a copy of its own.
        const std::string_view bytes = element.substr(from, std::size_t(length));
        if (value.view() != bytes) value = bytes;
    }
    return true;
}

// The values written for an absent attribute. They point at constant bytes and count no
// references, so the many records that hold them cost no shared counter's traffic.
const SharedText kNull = SharedText::Borrowed("NULL");
const SharedText kDefault = SharedText::Borrowed("Default");
const SharedText& Null()
{
    return kNull;
}
const SharedText& Default()
{
    return kDefault;
}

// One element's text and where its keys lie.
struct Element {
    std::string_view text;
    KeyPositions keys;

    bool LookUp(int field, SharedText& value) const { return ValueAt(text, keys[field], field, value); }
    void LookUpOr(StyleRec& style, int field, const SharedText& absent) const
    {
        if (LookUp(field, style[field])) return;
        // Most fields are absent from most elements and already hold the same constant bytes.
        if (style[field].data() != absent.data() || style[field].size() != absent.size()) style[field] = absent;
    }
};

void ApplyFamilyGroups(const Element& element, StyleRec& style)
{
    const SharedText family = style[kStyleFamily];
    if (family == "table-column") {
        element.LookUp(kColumnWidth, style[kColumnWidth]);
    } else {
        style[kColumnWidth] = Null();
    }
    if (family == "table") {
        element.LookUp(kTableWidth, style[kTableWidth]);
        element.LookUp(kTableAlign, style[kTableAlign]);
    } else {
        style[kTableWidth] = Null();
        style[kTableAlign] = Null();
    }
    if (family == "table-cell") {
        for (int field : {11, 7, 8, 9, 10, 6}) element.LookUpOr(style, field, Null());
    }
    if (family == "paragraph" || family == "text") {
        element.LookUpOr(style, 5, Null());
        element.LookUpOr(style, 12, Null());
        for (int field = 6; field <= 10; ++field) element.LookUpOr(style, field, Null());
        for (int field = 13; field <= 45; ++field)
            element.LookUpOr(style, field, field == kLanguage || field == kTextAlign ? Default() : Null());
    }
}

}  // namespace

void ReadStyleElement(std::string_view text, StyleRec& style)
{
    const Element element{text, KeyPositions(text)};
    element.LookUp(kStyleName, style[kStyleName]);
    element.LookUp(kStyleFamily, style[kStyleFamily]);
    ApplyFamilyGroups(element, style);
}

int ContentParser::DoParseStyles()
{
    try {
        // A plain document without any style element still gets the two default records, so
        // its text is shown rather than the run abandoned.
        KeepLentStyles(true);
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
        // Room for every record at once: a start marker followed by an end marker makes one.
        std::size_t records = 0;
        for (std::size_t i = 0; i + 1 < count; ++i)
            records += m_styleMarkers[i].kind == MarkerKind::StyleStart &&
                       m_styleMarkers[i + 1].kind == MarkerKind::StyleEnd;
        budget.Check(records * sizeof(StyleRec));
        m_styles.reserve(m_styles.size() + records);
        PageWarmer::MapIn(m_styles.data() + m_styles.size(), records * sizeof(StyleRec));
        unsigned pairs = 0;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (m_stop.StopRequested()) break;
            if (m_styleMarkers[i].kind != MarkerKind::StyleStart ||
                m_styleMarkers[i + 1].kind != MarkerKind::StyleEnd)
                continue;
            ++pairs;
            SendProgressPos(m_hProgressWnd, int(pairs * 100u / unsigned(count)));
            // The bytes after "<style:style" up to the "</style:style>" tag, cut at a zero byte.
            std::int64_t from = m_styleMarkers[i].TagPosition() + TagLength(kStyleStartTag);
            std::int64_t to = m_styleMarkers[i + 1].TagPosition();
            if (to > size) to = size;
            std::string_view element;
            if (from < to) element = std::string_view(data + from, std::size_t(to - from));
            std::size_t zero = element.find('\0');
            if (zero != npos) element = element.substr(0, zero);

            ReadStyleElement(element, m_curStyle);
            m_styles.push_back(m_curStyle);
        }
        SendProgressPos(m_hProgressWnd, 100);
        m_styleMarkers.clear();
        return 1;
    } catch (...) {
        return FailedPass();
    }
}
