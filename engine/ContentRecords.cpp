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

const SharedText& StyledItem::Field(int i) const
{
    static const SharedText empty;
    if (!style || i < 0 || i >= kStyleFieldCount) return empty;
    return (*style)[i];
}
