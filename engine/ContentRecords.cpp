#include "engine/ContentRecords.h"

namespace {

struct KindInfo {
    const wchar_t* name;
    int shift;
    int width;
};

// Indexed by MarkerKind. Shifts are the sums of the widths of the windows before each window
// in its scan (pass 1: 12, 14, 17, 18; pass 2: 8, 9, 23, 14, 11, 13).
const KindInfo kKinds[] = {
    {L"", 0, 0},
    {L"S", 0, 12},
    {L"E", 12, 14},
    {L"BulletStyleStart", 26, 17},
    {L"BulletStyleEnd", 43, 18},
    {L"ParaStart", 0, 8},
    {L"ParaEnd", 8, 9},
    {L"TableStart", 17, 23},
    {L"TableEnd", 40, 14},
    {L"DrawingStart", 54, 11},
    {L"DrawingEnd", 65, 13},
};

const KindInfo& Info(MarkerKind kind)
{
    std::size_t i = std::size_t(kind);
    return i < sizeof kKinds / sizeof kKinds[0] ? kKinds[i] : kKinds[0];
}

}  // namespace

const wchar_t* MarkerKindName(MarkerKind kind) { return Info(kind).name; }
int MarkerKindShift(MarkerKind kind) { return Info(kind).shift; }
int MarkerKindWidth(MarkerKind kind) { return Info(kind).width; }

// The longest values of the real documents at hand (the eleven test fixtures from several
// writers, 73 templates of an office suite and one style template), read as the parser reads
// them from content.xml and styles.xml: style names 61 bytes (parent-style-name;
// list-style-name 19), font names 26 ("Liberation Sans Unicode MS"), borders 23
// ("0.0154in double #808080"), lengths and sizes 13 ("0.992127703pt"), colours 11
// ("transparent"; "#rrggbb" is 7), keywords 10 ("small-caps"). Each limit is several times the
// longest real value. With them a piece of the page carries at most about 415 bytes of style,
// and the page of any content.xml stays within about 36 times its size (real documents: 1.2).
// The name and the family are never copied into the page (the name is only compared, the
// family only tested against fixed words), and dropping either would let the element take the
// one before it, so they have none.
std::size_t StyleValueLimit(int field)
{
    constexpr std::size_t kStyleNames = 256, kFontNames = 128, kBorders = 64, kOther = 32;
    switch (field) {
    case kStyleName:
    case kStyleFamily:
        return std::size_t(-1);
    case kParentStyleName:
    case 27:  // list-style-name
        return kStyleNames;
    case kFontName:
    case 42:  // font-name-complex
        return kFontNames;
    case 7:
    case 8:
    case 9:
    case 10:
    case kCellBorder:
    case kParaBorder:
        return kBorders;
    default:
        return kOther;  // lengths, sizes, colours and keywords
    }
}

const SharedText& StyledItem::Field(int i) const
{
    static const SharedText empty;
    if (!style || i < 0 || i >= kStyleFieldCount) return empty;
    return (*style)[i];
}
