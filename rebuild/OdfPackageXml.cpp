#include "rebuild/OdfPackageXml.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// What a parse saw: the depth reached by element starts and the number of elements at the
// level right below the document element.
struct ParseWatch {
    XML_Parser parser = nullptr;
    int depth = 0;
    int childElements = 0;
    bool childText = false;   // text other than white space between the children
    bool refused = false;
    // Where the last child of the document element ended (one past its end tag), counted in
    // the bytes the parser was given.
    long long childEnd = -1;
};

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**)
{
    auto* w = static_cast<ParseWatch*>(data);
    if (w->depth == 1) ++w->childElements;
    if (++w->depth > kMaxXmlNesting) {
        w->refused = true;
        XML_StopParser(w->parser, XML_FALSE);
    }
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    auto* w = static_cast<ParseWatch*>(data);
    if (--w->depth == 1) {
        // An empty element's end is reported with no bytes of its own, right after its tag.
        const XML_Index at = XML_GetCurrentByteIndex(w->parser);
        const int count = XML_GetCurrentByteCount(w->parser);
        if (at >= 0) w->childEnd = static_cast<long long>(at) + (count > 0 ? count : 0);
    }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len)
{
    auto* w = static_cast<ParseWatch*>(data);
    if (w->depth != 1) return;
    for (int i = 0; i < len; ++i)
        if (!std::isspace(static_cast<unsigned char>(s[i]))) w->childText = true;
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* w = static_cast<ParseWatch*>(data);
    w->refused = true;
    XML_StopParser(w->parser, XML_FALSE);
}

void SetHandlers(XML_Parser p, ParseWatch& w)
{
    w.parser = p;
    XML_SetUserData(p, &w);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    XML_SetStartDoctypeDeclHandler(p, OnDoctype);
}

// Feeds bytes that do not end the document, in slices (expat copies what it is given into a
// buffer of its own, so a large piece given whole would be held twice); false when they do not
// parse or a stop was asked for.
bool FeedPart(XML_Parser p, std::string_view piece, const StopToken& stop)
{
    while (!piece.empty()) {
        if (stop.StopRequested()) return false;
        const size_t len = std::min<size_t>(piece.size(), 1u << 20);
        if (XML_Parse(p, piece.data(), static_cast<int>(len), XML_FALSE) != XML_STATUS_OK)
            return false;
        piece.remove_prefix(len);
    }
    return true;
}

// Parses the pieces in order as one document. Returns true when the whole parses and, when
// afterPiece is given, it returned true after each piece but the last.
bool Parse(ParseWatch& w, const std::vector<std::string_view>& pieces,
           const std::function<bool(size_t)>& afterPiece = nullptr,
           const StopToken& stop = {})
{
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    if (!p) return false;
    w.parser = p;
    XML_SetUserData(p, &w);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnText);
    XML_SetStartDoctypeDeclHandler(p, OnDoctype);
    bool ok = true;
    size_t n = pieces.size(), i = 0;
    for (std::string_view piece : pieces) {
        ++i;
        // Fed in slices: expat copies what it is given into a buffer of its own, so a large
        // piece given whole would be held twice.
        do {
            if (stop.StopRequested()) {
                ok = false;
                break;
            }
            size_t len = piece.size() > (1u << 20) ? (1u << 20) : piece.size();
            bool last = (i == n) && len == piece.size();
            if (XML_Parse(p, piece.data(), static_cast<int>(len), last ? XML_TRUE : XML_FALSE)
                != XML_STATUS_OK) {
                ok = false;
                break;
            }
            piece.remove_prefix(len);
        } while (!piece.empty());
        if (ok && afterPiece && i < n && !afterPiece(i - 1)) ok = false;
        if (!ok) break;
    }
    if (ok && n == 0) ok = XML_Parse(p, "", 0, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok && !w.refused;
}

}  // namespace

bool IsWellFormedXml(std::string_view bytes)
{
    ParseWatch w;
    return Parse(w, {bytes});
}

std::string StartTagName(std::string_view text)
{
    if (text.size() < 2 || text[0] != '<') return {};
    size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/') break;
        ++i;
    }
    std::string name(text.substr(1, i - 1));
    if (name.empty() || name[0] == '?' || name[0] == '!') return {};
    return name;
}

struct OdfFragmentChecker::Live {
    XML_Parser parser = nullptr;
    ParseWatch watch;
    bool ready = false;     // inside the document element, after a fragment or the start tag
    long long fed = 0;      // bytes given to the parser since it was started

    ~Live()
    {
        if (parser) XML_ParserFree(parser);
    }
};

OdfFragmentChecker::~OdfFragmentChecker() = default;

bool OdfFragmentChecker::Ready() const
{
    if (m_live->ready) return true;
    Live& live = *m_live;
    if (!live.parser) live.parser = XML_ParserCreateNS(nullptr, '\x01');
    else if (!XML_ParserReset(live.parser, nullptr)) return false;
    if (!live.parser) return false;
    XML_SetParamEntityParsing(live.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    live.watch = ParseWatch();
    SetHandlers(live.parser, live.watch);
    live.fed = static_cast<long long>(m_startTag.size());
    live.ready = FeedPart(live.parser, m_startTag, m_stop) && live.watch.depth == 1 &&
                 !live.watch.refused;
    return live.ready;
}

OdfFragmentChecker::OdfFragmentChecker(std::string startTag)
    : m_live(new Live), m_startTag(std::move(startTag))
{
    std::string name = StartTagName(m_startTag);
    if (name.empty()) return;
    m_endTag = "</" + name + ">";
    ParseWatch w;
    m_usable = Parse(w, {m_startTag, m_endTag});
}

bool OdfFragmentChecker::Accepts(std::string_view fragment) const
{
    return AcceptsAll({fragment});
}

bool OdfFragmentChecker::AcceptsAll(const std::vector<std::string_view>& fragments) const
{
    if (!m_usable || fragments.empty() || !Ready()) return false;
    // After each fragment the parse must be back at the document element's level, with one
    // more element seen, no text beside it, and that element's end tag the fragment's last
    // bytes but white space: bytes after it (a '<' that starts no tag yet) wait in the parser
    // for more and would make the next fragment's start.
    Live& live = *m_live;
    ParseWatch& w = live.watch;
    const int before = w.childElements;
    int index = 0;
    for (std::string_view fragment : fragments) {
        ++index;
        const size_t trimmed = fragment.find_last_not_of(" \t\r\n");
        const long long start = live.fed;
        live.fed += static_cast<long long>(fragment.size());
        const bool ok = trimmed != std::string_view::npos && fragment[trimmed] == '>' &&
                        FeedPart(live.parser, fragment, m_stop) && !w.refused &&
                        w.depth == 1 && w.childElements == before + index && !w.childText &&
                        w.childEnd == start + static_cast<long long>(trimmed) + 1;
        if (!ok) {
            live.ready = false;
            return false;
        }
    }
    return true;
}

namespace {

// The document element's start tag in the first bytes of xml: [begin, end) of "<name ...>",
// passing over the declaration, comments and processing instructions.
bool FindRootStartTag(std::string_view xml, size_t& begin, size_t& end)
{
    const size_t limit = std::min<size_t>(xml.size(), 1 << 16);
    size_t i = 0;
    while (i < limit) {
        size_t lt = xml.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= limit) return false;
        char next = xml[lt + 1];
        if (next == '?' || next == '!') {
            size_t close = xml.find('>', lt);
            if (close == std::string_view::npos) return false;
            i = close + 1;
            continue;
        }
        char quote = 0;
        for (size_t j = lt + 1; j < xml.size() && j < limit; ++j) {
            char c = xml[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                begin = lt;
                end = j + 1;
                return true;
            } else if (c == '<') {
                return false;
            }
        }
        return false;
    }
    return false;
}

// The value range of attribute name in a start tag: [valueBegin, valueEnd), false when absent.
bool FindAttribute(std::string_view tag, std::string_view name, size_t& valueBegin,
                   size_t& valueEnd)
{
    for (size_t p = tag.find(name); p != std::string_view::npos; p = tag.find(name, p + 1)) {
        if (p == 0 || !std::isspace(static_cast<unsigned char>(tag[p - 1]))) continue;
        size_t q = p + name.size();
        while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.size() || tag[q] != '=') continue;
        ++q;
        while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
        size_t close = tag.find(tag[q], q + 1);
        if (close == std::string_view::npos) return false;
        valueBegin = q + 1;
        valueEnd = close;
        return true;
    }
    return false;
}

}  // namespace

std::string OdfVersionOf(std::string_view xml)
{
    size_t begin = 0, end = 0, vb = 0, ve = 0;
    if (!FindRootStartTag(xml, begin, end)) return {};
    std::string_view tag = xml.substr(begin, end - begin);
    if (!FindAttribute(tag, "office:version", vb, ve)) return {};
    std::string value(tag.substr(vb, ve - vb));
    // Only a plain version number is of use (and safe to repeat in another part).
    if (value.empty() || value.size() > 16 ||
        value.find_first_not_of("0123456789.") != std::string::npos)
        return {};
    return value;
}

std::string WithOdfVersion(std::string_view xml, const std::string& version)
{
    size_t begin = 0, end = 0, vb = 0, ve = 0;
    if (!FindRootStartTag(xml, begin, end)) return std::string(xml);
    std::string_view tag = xml.substr(begin, end - begin);
    std::string out(xml.substr(0, begin));
    if (FindAttribute(tag, "office:version", vb, ve)) {
        out.append(tag.substr(0, vb));
        out += version;
        out.append(tag.substr(ve));
    } else {
        size_t close = tag.size() - (tag.size() >= 2 && tag[tag.size() - 2] == '/' ? 2 : 1);
        out.append(tag.substr(0, close));
        out += " office:version=\"" + version + "\"";
        out.append(tag.substr(close));
    }
    out.append(xml.substr(end));
    return out;
}

int CompareOdfVersions(const std::string& a, const std::string& b)
{
    // One number of a dotted version, from i on; i ends past its dot.
    auto number = [](const std::string& s, size_t& i) {
        long value = 0;
        for (; i < s.size() && s[i] != '.'; ++i)
            if (std::isdigit(static_cast<unsigned char>(s[i])))
                value = std::min(value * 10 + (s[i] - '0'), 1000000000L);
        if (i < s.size()) ++i;
        return value;
    };
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = number(a, i), y = number(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}
