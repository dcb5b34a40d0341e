#include "rebuild/OdfPackageXml.h"

#include <expat.h>

#include <cctype>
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
};

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**)
{
    auto* w = static_cast<ParseWatch*>(data);
    if (w->depth == 1) ++w->childElements;
    ++w->depth;
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    --static_cast<ParseWatch*>(data)->depth;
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

// Parses the pieces in order as one document. Returns true when the whole parses and, when
// afterPiece is given, it returned true after each piece but the last.
bool Parse(ParseWatch& w, const std::vector<std::string_view>& pieces,
           const std::function<bool(size_t)>& afterPiece = nullptr)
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
        // Feed in slices that fit an int.
        do {
            size_t len = piece.size() > (1u << 30) ? (1u << 30) : piece.size();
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

OdfFragmentChecker::OdfFragmentChecker(std::string startTag) : m_startTag(std::move(startTag))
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
    if (!m_usable || fragments.empty()) return false;
    std::vector<std::string_view> pieces;
    pieces.reserve(fragments.size() + 2);
    pieces.push_back(m_startTag);
    pieces.insert(pieces.end(), fragments.begin(), fragments.end());
    pieces.push_back(m_endTag);
    // After the start tag and after each fragment the parse must be back at the document
    // element's level, with one more element seen per fragment. Expat reports every complete
    // tag of a piece before it returns, and each fragment ends with a complete tag.
    ParseWatch w;
    auto atBoundary = [&w](size_t index) {
        return w.depth == 1 && w.childElements == static_cast<int>(index) && !w.childText;
    };
    if (!Parse(w, pieces, atBoundary)) return false;
    return w.childElements == static_cast<int>(fragments.size()) && !w.childText;
}
