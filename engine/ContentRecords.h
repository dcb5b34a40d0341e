// Records of the content recovery engine: markers found by the byte scans, the 46-field style
// records, the recovered text items and the items joined with their styles.
//
// Texts and values hold the bytes of content.xml exactly as they stand, one byte per char
// (nothing is decoded), so a UTF-8 document stays UTF-8 all the way to the preview page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/SharedText.h"

// What a body or style marker stands for. Each kind belongs to one scan window, and the window's
// shift turns a recorded scan offset back into the tag's position in the file.
enum class MarkerKind : std::uint8_t {
    None,
    StyleStart,        // "S": "<style:style"
    StyleEnd,          // "E": "</style:style>"
    BulletStyleStart,  // "<text:list-style "
    BulletStyleEnd,    // "</text:list-style>"
    ParaStart,         // "<text:p " or "<text:h "
    ParaEnd,           // "</text:p>" or "</text:h>"
    TableStart,        // "<table:table table:name"
    TableEnd,          // "</table:table>"
    DrawingStart,      // "<draw:frame"
    DrawingEnd         // "</draw:frame>"
};

// The marker's name as the engine's lists spell it: "S", "E", "BulletStyleStart", ...,
// "ParaStart", "ParaEnd", "TableStart", "TableEnd", "DrawingStart", "DrawingEnd"; "" for None.
const wchar_t* MarkerKindName(MarkerKind kind);
// Shift of the scan window that finds the kind (tag position = offset + shift).
int MarkerKindShift(MarkerKind kind);
// Width in bytes of that window's tag text.
int MarkerKindWidth(MarkerKind kind);

// One tag found by a window scan of pass 1 or 2.
struct MarkerRec {
    MarkerKind kind = MarkerKind::None;
    // For a paragraph start found by a scan: where the first ">" after "<text:p" lies, noted
    // while the scan has the tag at hand (bits 0-14: its distance from the byte after
    // "<text:p", plus one; bit 15: the byte before it is "/"). 0 when not noted (no ">" within
    // 64 bytes, or another kind).
    std::uint16_t close = 0;
    std::int32_t offset = 0;  // scan offset; the tag begins at offset + MarkerKindShift(kind)

    std::wstring Name() const { return MarkerKindName(kind); }
    std::int64_t TagPosition() const { return std::int64_t(offset) + MarkerKindShift(kind); }
};

// One start ('S') or end ('E') tag found by a sub-scan of pass 5 (spans, rows, cells, cell
// paragraphs). The offset is a scan offset like MarkerRec's; end tags sit at offset + shift of
// their scan's second window.
struct BoundaryRec {
    char kind = 0;
    std::int32_t offset = 0;
};

// Field indices of StyleRec that other code reads by number.
enum StyleField : int {
    kStyleName = 0,
    kStyleFamily = 1,
    kColumnWidth = 2,
    kTableWidth = 3,
    kTableAlign = 4,
    kParentStyleName = 5,
    kCellBorder = 11,
    kParaBorder = 12,
    kBackgroundColor = 13,
    kLanguage = 15,
    kTextAlign = 17,
    kColor = 28,
    kFontName = 31,
    kFontSize = 32,
    kFontStyle = 33,
    kUnderlineWidth = 36,
    kFontWeight = 38,
    kFontStyleAsian = 40,
    kFontWeightAsian = 41,
    kStyleFieldCount = 46
};

// The longest value the field may hold. A longer one is dropped where the style is parsed, as
// if the attribute were absent: no real document has one, and the preview copies some fields
// into every paragraph of their style, so one huge value would make the page grow with it.
std::size_t StyleValueLimit(int field);

// One style:style element: 46 attribute values. A value is the text between the attribute's
// quotation marks, "NULL" (or "Default" for fields 15 and 17) when the element's family group
// writes the field but lacks the attribute, or "" when nothing ever wrote it.
// Copies of a record share the bytes of its values, so the records appended from the working
// record cost little more than the values an element brings of its own.
struct StyleRec {
    std::array<SharedText, kStyleFieldCount> fields;

    SharedText& operator[](int i) { return fields[std::size_t(i)]; }
    const SharedText& operator[](int i) const { return fields[std::size_t(i)]; }
};

// Cell of a table item: 1-based row within the table and cell within the row; 0, 0 elsewhere.
struct CellPos {
    std::int32_t row = 0;
    std::int32_t column = 0;
};

// One piece of recovered text.
struct ContentItem {
    SharedText styleName;   // the element's "text:style-name=" value, or "####" without one
    SharedText text;        // the text bytes; "####" marks a paragraph-end item
    bool paraEnd = false;   // true only for a paragraph-end item
    bool inTable = false;   // true for a table cell item
    CellPos cell;
};

// True when an item holds nothing a page of zeros would lose: its texts are as a move leaves
// them (all zero bytes), and its other fields need no destruction. MovedItemsRelease gives the
// pages of moved-out items back, after which they read as zeros.
inline bool MovedOutHoldsNothing(const ContentItem& item)
{
    static_assert(std::is_trivially_destructible<CellPos>::value, "a cell position holds nothing to release");
    return item.styleName.IsMovedOut() && item.text.IsMovedOut();
}

// An item joined with its style record. The record is not the item's own: it is one the engine
// keeps, read only, for as long as its styled items live (ContentParser's style list, kept
// unchanged while they point into it: see ContentParser::m_lentStyles), or,
// for a list made elsewhere, one its maker keeps as long. A long document thus neither copies
// nor counts a record per item. The record's address is packed to four-byte alignment, so a
// styled item takes 44 bytes, not 48: a long document has millions of them.
struct StyledItem {
    StyledItem() = default;
    StyledItem(const StyleRec* style, ContentItem&& item) : style(style), item(std::move(item)) {}

    const StyleRec* style __attribute__((packed)) = nullptr;  // null reads as 46 empty fields
    ContentItem item;

    const SharedText& Field(int i) const;
};
static_assert(sizeof(StyledItem) == sizeof(void*) + sizeof(ContentItem), "a styled item is its record and its item");
