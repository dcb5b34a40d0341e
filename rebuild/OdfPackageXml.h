// Well-formedness checks for the XML parts of a rebuilt document.
//
// Every check runs a real XML parser (expat) with namespace processing, so a part that uses a
// prefix it never declares fails just as a broken tag does. Document type declarations are
// refused: no part of a text document has one, and refusing them keeps entity expansion out.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/StopToken.h"

// True when bytes form one well-formed, namespace-well-formed XML document.
bool IsWellFormedXml(std::string_view bytes);

// Checks fragments (one element each) in the context of a document start tag, whose namespace
// declarations are the only ones a fragment may rely on besides its own.
// The deepest nesting of elements the XML checks take; deeper input fails them. Office suites
// refuse deeper documents too, and a parser's memory grows with the depth, many times the
// bytes of the tags.
constexpr int kMaxXmlNesting = 2048;

class OdfFragmentChecker {
public:
    // startTag: the full start tag of the document element, e.g. "<office:document-content
    // xmlns:office=...>". The checker is unusable (Accepts returns false) when the start tag
    // itself does not parse.
    explicit OdfFragmentChecker(std::string startTag);
    ~OdfFragmentChecker();
    OdfFragmentChecker(const OdfFragmentChecker&) = delete;
    OdfFragmentChecker& operator=(const OdfFragmentChecker&) = delete;

    // True when startTag + fragment + the matching end tag parse, and the fragment is exactly
    // one element with nothing but white space around it.
    bool Accepts(std::string_view fragment) const;

    // True when the fragments, one after the other, parse as that many elements: then each of
    // them would pass Accepts too, since an element's well-formedness depends only on itself
    // and the start tag's declarations. One parse checks a whole run of intact elements.
    bool AcceptsAll(const std::vector<std::string_view>& fragments) const;

    bool Usable() const { return m_usable; }

    // Polled between slices of the bytes parsed; a stop request ends a check as a failure.
    void SetStopToken(StopToken stop) { m_stop = stop; }

private:
    struct Live;
    // The shared parser, ready when it stands inside the document element after a fragment
    // (or the start tag); false makes the next check start it afresh.
    bool Ready() const;

    std::unique_ptr<Live> m_live;
    std::string m_startTag;
    std::string m_endTag;
    bool m_usable = false;
    StopToken m_stop;
};

// The element name of a start tag ("office:document-content" for "<office:document-content
// ...>"); empty when text does not begin with a start tag.
std::string StartTagName(std::string_view text);

// The office:version of the document element of an XML part ("1.3"), read from its start tag;
// empty when the part has none or its start tag cannot be found in the first bytes.
std::string OdfVersionOf(std::string_view xml);

// xml with the office:version of its document element's start tag set to version (added when
// the start tag has none). xml is returned unchanged when its start tag cannot be found.
std::string WithOdfVersion(std::string_view xml, const std::string& version);

// Compares two versions such as "1.2" and "1.10" number by number: <0, 0 or >0.
int CompareOdfVersions(const std::string& a, const std::string& b);
