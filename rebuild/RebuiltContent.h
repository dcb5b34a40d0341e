// Rebuilds the content.xml of a repaired document from a salvaged one.
//
// The salvaged bytes may be cut short or damaged anywhere. The builder keeps the document's own
// start tag (with its namespace declarations), its font declarations, every complete style and
// list style, and every complete outermost paragraph, heading, list and table of the body, in
// document order. Each piece it copies is checked with a real XML parser in the context of the
// start tag, so the result always parses. Where an outermost element is cut short or broken,
// the paragraphs and tables the content engine located inside it are tried one by one, and a
// paragraph that is itself broken keeps its text (and style name) as a new plain paragraph.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RebuiltContentInput {
    std::string_view salvaged;          // the salvaged content.xml, as bytes
    std::vector<int64_t> styleStarts;   // positions of "<style:style" and "<text:list-style "
    std::vector<int64_t> bodyStarts;    // positions of paragraph, heading and table start tags
    std::string_view templateContent;   // the template's content.xml: the fallback for the
                                        // declaration, start tag and font declarations
};

struct RebuiltContentStats {
    bool ownStartTag = false;     // the salvaged declaration and start tag were kept
    bool ownFontFaces = false;    // the salvaged font declarations were kept
    int styles = 0;               // style and list-style elements copied
    int bodyElements = 0;         // outermost body elements copied whole
    int rescuedElements = 0;      // paragraphs and tables rescued from broken elements
    int plainParagraphs = 0;      // broken paragraphs kept as their plain text
    int dropped = 0;              // pieces that failed the check
};

// Builds the new content.xml. stats, when given, receives what was kept.
std::string BuildRebuiltContent(const RebuiltContentInput& input,
                                RebuiltContentStats* stats = nullptr);

// The end (one past the last byte) of the element whose start tag begins at pos, or
// std::string::npos when the element is not closed within bytes or its tags do not nest.
size_t FindElementEnd(std::string_view bytes, size_t pos);
