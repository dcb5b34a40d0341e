// The tag texts whose lengths the engine steps over when it moves from a tag to the bytes after
// it. A length is always taken from its text here (TagLength), never written as a number.
#pragma once

#include <cstdint>
#include <string_view>

// "<text:p" and "<text:h" without what follows the name: a start tag may end right after it.
inline constexpr std::string_view kParaNameTag = "<text:p";
inline constexpr std::string_view kParaEndTag = "</text:p>";  // as long as "</text:h>"
inline constexpr std::string_view kSpanStartTag = "<text:span ";
inline constexpr std::string_view kSpanEndTag = "</text:span>";
inline constexpr std::string_view kFrameEndTag = "</draw:frame>";
inline constexpr std::string_view kTableEndTag = "</table:table>";
inline constexpr std::string_view kCellStartTag = "<table:table-cell";
inline constexpr std::string_view kCellEndTag = "</table:table-cell>";
inline constexpr std::string_view kStyleStartTag = "<style:style";

// A tag text's length, as a distance in the file.
constexpr std::int64_t TagLength(std::string_view tag)
{
    return std::int64_t(tag.size());
}
