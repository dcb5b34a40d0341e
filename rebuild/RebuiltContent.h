// Rebuilds the content.xml of a repaired document from a salvaged one.
//
// Salvaged bytes that parse whole (with namespaces) are taken over byte for byte. Otherwise
// everything that survived is kept: the well-formed part of the document up to the first
// damage, with the elements still open there closed, and then every complete element after the
// damage, each put where it belongs (font declarations among the font declarations, automatic
// styles among the automatic styles, everything else in the body). An element after the damage
// that is broken itself is taken apart: its complete children are kept the same way, and text
// whose markup is lost becomes plain paragraphs. Every piece is checked with a namespace-aware
// XML parser in the context of the document's start tag, so the result always parses.
//
// The result is also made to stand where a word processor reads it: an element that damage
// left where it may not stand (a paragraph inside a paragraph, a list item outside a list) is
// unwrapped, keeping its text, and an element that links to a picture under a name no package
// may hold is left out.
//
// Bytes the salvage could not recover (U+FFFD) become one mark, "[…]", a stretch in the text,
// together with the blanks and the fragments of markup between them (see LostFragments), as
// on the preview page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What one namespace-aware parse of salvaged content bytes found (see CheckWholeContentFile):
// whether they parse whole, and otherwise how far, as positions in the bytes read.
struct WholeContentCheck {
    size_t bytes = 0;            // the size of the bytes parsed (the file's, for a file)
    bool parsesWhole = false;    // they parse whole
    bool whole = false;          // ... and their document element is written
                                 // office:document-content
    bool ownFontFaces = false;   // font declarations are among its children
    bool asItStands = false;     // whole, and nothing in it stands where it may not nor links
                                 // to a picture under a name no package may hold (a link
                                 // that might is counted as one)
    size_t bodyText = 0;         // as CountBodyText counts it, up to end
    size_t end = 0;              // one past the last complete piece before the damage
    std::vector<std::pair<size_t, size_t>> openTags;   // the start tags open at end (position,
                                                       // length), outermost first
    size_t rootTag = std::string::npos;   // the document's start tag, when it parsed
    size_t rootTagLength = 0;
    std::vector<size_t> rootChildren;     // where the start tags of its children are
};

struct RebuiltContentInput {
    std::string_view salvaged;          // the salvaged content.xml, as bytes
    std::string_view templateContent;   // the template's content.xml: the fallback for the
                                        // declaration, start tag and font declarations
    bool (*stopRequested)() = nullptr;  // asked now and then; true ends the build early, with
                                        // an empty result
    const WholeContentCheck* parsed = nullptr;   // salvaged's parse, made already (beside the
                                        // engine's passes): used when it read as many bytes
                                        // as salvaged holds, and they are not parsed again
    bool leaveWholeCopyEmpty = false;   // salvaged bytes taken over whole and unchanged are not
                                        // copied into the result, which is left empty: the
                                        // caller has them already (stats' wholeCopy tells)
};

struct RebuiltContentStats {
    bool wholeCopy = false;       // the salvaged bytes parsed whole and were taken over as they are
    bool ownStartTag = false;     // the salvaged declaration and start tag were kept
    bool ownFontFaces = false;    // font declarations of the salvaged bytes were kept
    size_t keptPrefix = 0;        // bytes taken over as they are, up to the first damage
    int styles = 0;               // automatic styles and fonts kept from after the damage
    int bodyElements = 0;         // body elements after the damage copied whole
    int rescuedElements = 0;      // elements kept from inside broken elements
    int plainParagraphs = 0;      // paragraphs made of text whose markup was lost
    int dropped = 0;              // complete elements that failed the check
    size_t textCharacters = 0;    // characters of visible text (not white space) in the body
    bool freshBody = false;       // nothing was kept where the body belongs, so what the salvage
                                  // holds was collected anew into a body of its own
    int unwrapped = 0;            // elements that stood where they may not, whose tags went
    int unlinked = 0;             // elements left out for linking to a picture no package may hold

    // True when the rebuilt document holds something of the salvaged one worth saving: the
    // whole content, or at least some of its text.
    bool KeptContent() const { return wholeCopy || textCharacters > 0; }
};

// Parses the content.xml open as fd from where it stands to its end, a slice at a time, so it
// is never held whole; as BuildRebuiltContent's own parse, it refuses a document type
// declaration and nesting deeper than kMaxXmlNesting. A stop asked for ends it, not whole.
WholeContentCheck CheckWholeContentFile(int fd, bool (*stopRequested)() = nullptr);

// Builds the new content.xml. stats, when given, receives what was kept.
std::string BuildRebuiltContent(const RebuiltContentInput& input,
                                RebuiltContentStats* stats = nullptr);

// Removes from an XML part that parses every element that links to a package picture whose
// name no package may hold (see IsAcceptablePartName); returns how many were removed.
int DropLinksToUnacceptableParts(std::string& xml);

// The end (one past the last byte) of the element whose start tag begins at pos, or
// std::string::npos when the element is not closed within bytes or its tags do not nest.
size_t FindElementEnd(std::string_view bytes, size_t pos);

// The number of characters (not white space) of the text in the office:body of a content.xml
// that parses, leaving out the deleted text of tracked changes; 0 when it does not parse.
size_t CountBodyText(std::string_view xml);
