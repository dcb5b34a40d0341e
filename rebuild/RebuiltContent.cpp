#include "rebuild/RebuiltContent.h"

#include "core/LostFragments.h"

#include "rebuild/OdfPackageXml.h"
#include "rebuild/PackageParts.h"

#include "core/ThreadStart.h"

#include <expat.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr size_t npos = std::string::npos;

enum class TagKind { Start, End, Empty, Other, Broken };

struct Tag {
    TagKind kind = TagKind::Other;
    size_t begin = 0;        // position of '<'
    size_t end = 0;          // one past '>'
    std::string_view name;   // element name of start, end and empty tags
};

bool IsNameEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

size_t FindFrom(std::string_view s, size_t from, std::string_view what)
{
    return from > s.size() ? npos : s.find(what, from);
}

// Reads the tag at s[i] == '<'. Comments, processing instructions and CDATA sections come back
// as Other; a tag whose '>' is missing, or whose quoted value runs into a '<', as Broken (its
// end is then the next '<', so scanning goes on from there).
Tag ReadTag(std::string_view s, size_t i)
{
    Tag t;
    t.begin = i;
    auto skipTo = [&](std::string_view closer) {
        size_t e = FindFrom(s, i + 1, closer);
        t.kind = e == npos ? TagKind::Broken : TagKind::Other;
        t.end = e == npos ? s.size() : e + closer.size();
        return t;
    };
    std::string_view rest = s.substr(i);
    if (rest.substr(0, 4) == "<!--") return skipTo("-->");
    if (rest.substr(0, 9) == "<![CDATA[") return skipTo("]]>");
    if (rest.substr(0, 2) == "<?") return skipTo("?>");
    if (rest.substr(0, 2) == "<!") return skipTo(">");

    bool endTag = rest.size() > 1 && rest[1] == '/';
    size_t nameBegin = i + (endTag ? 2 : 1);
    size_t j = nameBegin;
    while (j < s.size() && !IsNameEnd(s[j]) && s[j] != '<') ++j;
    t.name = s.substr(nameBegin, j - nameBegin);
    char quote = 0;
    for (; j < s.size(); ++j) {
        char c = s[j];
        if (c == '<') break;   // never legal inside a tag
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            t.end = j + 1;
            if (t.name.empty()) t.kind = TagKind::Broken;
            else if (endTag) t.kind = TagKind::End;
            else if (s[j - 1] == '/') t.kind = TagKind::Empty;
            else t.kind = TagKind::Start;
            return t;
        }
    }
    t.kind = TagKind::Broken;
    t.end = j;
    return t;
}

// The next tag at or after i, or a tag with begin == npos at the end of s.
Tag NextTag(std::string_view s, size_t i)
{
    size_t lt = i < s.size() ? s.find('<', i) : npos;
    if (lt == npos) {
        Tag t;
        t.begin = npos;
        return t;
    }
    return ReadTag(s, lt);
}

// Finds an element start tag "<name" followed by a name end.
size_t FindStartTag(std::string_view s, std::string_view name, size_t from = 0)
{
    std::string open = "<" + std::string(name);
    for (size_t p = FindFrom(s, from, open); p != npos; p = FindFrom(s, p + 1, open)) {
        size_t after = p + open.size();
        if (after < s.size() && IsNameEnd(s[after])) return p;
    }
    return npos;
}

struct Head {
    std::string declaration;   // "<?xml ...?>" or empty
    std::string startTag;
};

// The declaration and document start tag of content bytes, when the start tag is there and
// parses; a declaration that does not parse is left out.
bool ReadHead(std::string_view s, Head& head)
{
    size_t p = FindStartTag(s, "office:document-content");
    if (p == npos) return false;
    Tag t = ReadTag(s, p);
    if (t.kind != TagKind::Start) return false;
    head.startTag = std::string(s.substr(p, t.end - p));
    head.declaration.clear();
    const std::string endTag = "</office:document-content>";
    if (!IsWellFormedXml(head.startTag + endTag)) return false;
    size_t d = s.find("<?xml");
    if (d != npos && d < p) {
        size_t e = s.find("?>", d);
        if (e != npos && e < p) {
            std::string declaration(s.substr(d, e + 2 - d));
            if (IsWellFormedXml(declaration + head.startTag + endTag)) head.declaration = declaration;
        }
    }
    return true;
}

// The complete font declarations of s, or an empty view.
std::string_view ReadFontFaces(std::string_view s)
{
    size_t p = FindStartTag(s, "office:font-face-decls");
    if (p == npos) return {};
    size_t e = FindElementEnd(s, p);
    if (e == npos) return {};
    return s.substr(p, e - p);
}

bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the valid UTF-8 sequence of an XML character at s[i], or 0.
size_t Utf8CharAt(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return IsXmlChar(c) ? 1 : 0;
    if ((c >> 5) == 0x6) { n = 2; cp = c & 0x1F; }
    else if ((c >> 4) == 0xE) { n = 3; cp = c & 0x0F; }
    else if ((c >> 3) == 0x1E) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || !IsXmlChar(cp)) return 0;
    return n;
}

// Length of a well-formed character or predefined entity reference at s[i] == '&', or 0.
size_t ReferenceAt(std::string_view s, size_t i)
{
    size_t semi = s.find(';', i);
    if (semi == npos || semi - i > 12) return 0;
    std::string_view body = s.substr(i + 1, semi - i - 1);
    for (const char* named : {"amp", "lt", "gt", "quot", "apos"})
        if (body == named) return semi - i + 1;
    if (body.size() < 2 || body[0] != '#') return 0;
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return 0;
    uint32_t value = 0;
    for (char d : digits) {
        int v = (d >= '0' && d <= '9') ? d - '0'
              : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
              : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;
        if (v < 0) return 0;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    return IsXmlChar(value) ? semi - i + 1 : 0;
}

// The end of what reads as the beginning of a tag in s[lt, limit), a '<' that no '>' closes:
// its name and the attributes that are complete, and a last attribute whose value runs to
// limit. What comes after that is text that the damage left where the tag's end was.
size_t SkipTagStart(std::string_view s, size_t lt, size_t limit)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = lt + 1;
    while (i < limit && !isSpace(s[i])) ++i;
    for (;;) {
        size_t j = i;
        while (j < limit && isSpace(s[j])) ++j;
        size_t name = j;
        while (j < limit && !isSpace(s[j]) && s[j] != '=' && s[j] != '"' && s[j] != '\'') ++j;
        if (j == name || j + 1 >= limit || s[j] != '=' || (s[j + 1] != '"' && s[j + 1] != '\''))
            return i;
        size_t close = s.find(s[j + 1], j + 2);
        if (close == npos || close >= limit) return limit;
        i = close + 1;
    }
}

// True for an element name as content.xml writes them: ASCII letters, digits, '-', '_' and
// '.', beginning with a letter, with at most one ':' between a prefix and a local name.
bool IsPlausibleName(std::string_view name)
{
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    int colons = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == ':') {
            if (++colons > 1 || i + 1 == name.size()) return false;
        } else if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

// True when s holds a letter or a digit (any byte of a multibyte character counts as one).
bool HasWordCharacter(std::string_view s)
{
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// True for a tag that marks up text without ending a word: a span or a link, start or end.
bool IsWordInnerTag(std::string_view tag)
{
    size_t b = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
    for (std::string_view name : {"text:span", "text:a"}) {
        if (tag.substr(b, name.size()) == name && b + name.size() < tag.size() &&
            IsNameEnd(tag[b + name.size()]))
            return true;
    }
    return false;
}

// The text of a damaged stretch of a paragraph, as XML character data: tags are left out
// (all but spans and links become blanks), bytes that are no XML character become blanks,
// and '&' and '>' that start no reference are escaped.
std::string PlainText(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '<') {
            size_t close = s.find('>', i);
            size_t next = s.find('<', i + 1);
            if (close == npos || (next != npos && next < close)) {
                ++i;   // a lone '<'
                continue;
            }
            // Only the tags that mark up text within a word (spans, links) join the text on
            // either side; any other tag, or noise read as a tag, stands between words.
            if (!IsWordInnerTag(s.substr(i, close + 1 - i)) && !out.empty() && out.back() != ' ')
                out += ' ';
            i = close + 1;
        } else if (c == '&') {
            size_t n = ReferenceAt(s, i);
            if (n) out.append(s.substr(i, n));
            else out += "&amp;";
            i += n ? n : 1;
        } else if (c == '>') {
            out += "&gt;";
            ++i;
        } else {
            size_t n = Utf8CharAt(s, i);
            if (n) out.append(s.substr(i, n));
            else if (!out.empty() && out.back() != ' ') out += ' ';   // keeps the words apart
            i += n ? n : 1;
        }
    }
    return out;
}

// The value of attribute name in a start tag, when it is a plain style name.
std::string PlainAttribute(std::string_view tag, std::string_view name)
{
    std::string key = " " + std::string(name) + "=\"";
    size_t p = tag.find(key);
    if (p == npos) return {};
    size_t b = p + key.size(), e = tag.find('"', b);
    if (e == npos || e == b || e - b > 200) return {};
    std::string value(tag.substr(b, e - b));
    for (char c : value)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return {};
    return value;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// What an element found after the damage is, for where it can go.
enum class Kind {
    Container,   // a section of the document: its children are placed one by one
    Drop,        // no visible text (settings, style details, deleted text): passed over whole
    Font,        // goes among the font declarations
    Style,       // goes among the automatic styles
    Block,       // stands in the body on its own
    Bound,       // only valid inside a parent of its own (row, cell, list item): taken apart
    Inline,      // part of a paragraph: goes into a paragraph of its own
};

Kind Classify(std::string_view n)
{
    static const char* const kContainers[] = {
        "office:document-content", "office:body", "office:text", "office:automatic-styles",
        "office:font-face-decls"};
    static const char* const kBlocks[] = {
        "text:p", "text:h", "text:list", "text:numbered-paragraph", "table:table", "text:section",
        "text:table-of-content", "text:illustration-index", "text:table-index",
        "text:object-index", "text:user-index", "text:alphabetical-index", "text:bibliography",
        "text:sequence-decls", "text:variable-decls", "text:user-field-decls",
        "text:dde-connection-decls", "office:forms"};
    static const char* const kBound[] = {
        "table:table-row", "table:table-cell", "table:covered-table-cell", "table:table-rows",
        "table:table-header-rows", "table:table-row-group", "table:table-columns",
        "table:table-header-columns", "table:table-column-group", "text:list-item",
        "text:list-header", "text:index-body", "text:index-title", "text:note-body",
        "draw:text-box"};
    static const char* const kDrop[] = {
        "text:tracked-changes", "text:changed-region", "table:table-column"};
    for (const char* c : kContainers)
        if (n == c) return Kind::Container;
    for (const char* c : kBlocks)
        if (n == c) return Kind::Block;
    for (const char* c : kBound)
        if (n == c) return Kind::Bound;
    for (const char* c : kDrop)
        if (n == c) return Kind::Drop;
    if (n == "style:font-face") return Kind::Font;
    if (n == "style:style" || n == "text:list-style" || n == "style:page-layout" ||
        (StartsWith(n, "number:") && EndsWith(n, "-style")))
        return Kind::Style;
    if (StartsWith(n, "style:") || StartsWith(n, "number:") || StartsWith(n, "text:list-level") ||
        StartsWith(n, "text:outline") || (StartsWith(n, "text:") && EndsWith(n, "-source")))
        return Kind::Drop;
    if (StartsWith(n, "office:") && n != "office:annotation" && n != "office:annotation-end")
        return Kind::Drop;
    return Kind::Inline;
}

bool IsParagraphName(std::string_view n) { return n == "text:p" || n == "text:h"; }

bool IsBlank(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The start tag of a new paragraph that takes the place of the broken one whose start tag is
// given: the same kind, style and outline level, when those are plain values.
std::pair<std::string, std::string> PlainParagraphTags(std::string_view tag, std::string_view name)
{
    bool heading = name == "text:h";
    std::string open = heading ? "<text:h" : "<text:p";
    std::string style = PlainAttribute(tag, "text:style-name");
    if (!style.empty()) open += " text:style-name=\"" + style + "\"";
    std::string level = PlainAttribute(tag, "text:outline-level");
    if (heading && !level.empty() && level.find_first_not_of("0123456789") == std::string::npos)
        open += " text:outline-level=\"" + level + "\"";
    return {open + ">", heading ? "</text:h>" : "</text:p>"};
}

// Collects what survived after the damage: the complete elements, sorted into font
// declarations, automatic styles and body, and the text whose markup is lost, as plain
// paragraphs. Complete elements wait in a run and are checked together (one parse for a run of
// intact elements); a run that fails is halved until the broken elements are found, and those
// are taken apart. The body, which may be as large as the document, is appended straight to a
// string of the caller's (the output itself), so that it is never held twice.
class AfterDamage {
public:
    AfterDamage(std::string_view s, const OdfFragmentChecker& checker, RebuiltContentStats& stats,
                std::string& body, const StopToken& stop = {})
        : body(body), m_s(s), m_checker(checker), m_stats(stats),
          m_budget(8 * s.size() + (64u << 20)), m_stop(stop)
    {
    }

    // True once a stop was asked for: every loop then ends, and what was collected is no result.
    bool Stopped() const { return m_stopped; }

    // continueParagraph: the kept part ends inside a paragraph, whose text goes on after the
    // damage; that text, up to the paragraph's end, goes into continuation.
    void Collect(size_t begin, bool continueParagraph)
    {
        MatchElements(begin);
        m_continuing = continueParagraph;
        m_looseOpen = continueParagraph;
        Scan(begin, m_s.size(), 0);
        FlushLoose();
    }

    std::string fonts, styles;
    std::string& body;
    std::string continuation;   // text and inline elements that end the open paragraph

private:
    struct Candidate {
        size_t begin, end;
        Kind kind;
    };

    static constexpr size_t kRunLength = 256;
    // Broken elements inside broken elements are taken apart this deep; below, their text
    // is kept as plain text.
    static constexpr int kMaxDepth = 48;

    // Asks for a stop every few thousand calls (a plain read of a flag, but not free).
    bool Poll()
    {
        if (m_stopped) return true;
        if ((++m_polls & 0xFFF) != 0) return false;
        m_stopped = m_stop.StopRequested();
        return m_stopped;
    }

    // The name of the start tag at pos, as ReadTag reads it.
    std::string_view NameAt(size_t pos) const
    {
        size_t j = pos + 1;
        while (j < m_s.size() && !IsNameEnd(m_s[j]) && m_s[j] != '<') ++j;
        return m_s.substr(pos + 1, j - pos - 1);
    }

    // The end of every element after begin whose tags nest, found in one pass: a start tag is
    // matched by the next end tag of its level; an end tag that matches nothing open, or tag
    // noise, leaves every element open around it without an end. (The same as FindElementEnd
    // for each start tag, in linear time.) The ends are kept in the order of the start tags,
    // eight bytes an element with start and end tags (an empty element's end is read off its
    // tag), and looked up by binary search. The table takes at most half the size of the bytes
    // (a sound document has far fewer elements): past that, and for the elements still open
    // there, ends are followed one by one within the budget.
    void MatchElements(size_t begin)
    {
        if (m_s.size() >= kUnseen) return;   // beyond offsets of 32 bits: no table
        const size_t room = std::max<size_t>(m_s.size() / (2 * sizeof(Span)), 1u << 16);
        std::vector<std::uint32_t> open;   // indices in m_ends of the elements open
        for (Tag t = NextTag(m_s, begin); t.begin != npos; t = NextTag(m_s, t.end)) {
            if (Poll()) return;
            switch (t.kind) {
            case TagKind::Start:
                if (m_ends.size() >= room) {
                    for (std::uint32_t i : open) m_ends[i].end = kUnseen;
                    m_ends.shrink_to_fit();
                    return;
                }
                open.push_back(static_cast<std::uint32_t>(m_ends.size()));
                m_ends.push_back({static_cast<std::uint32_t>(t.begin), kOpen});
                break;
            case TagKind::End:
                if (!open.empty() && NameAt(m_ends[open.back()].start) == t.name) {
                    m_ends[open.back()].end = static_cast<std::uint32_t>(t.end);
                    open.pop_back();
                    break;
                }
                [[fallthrough]];
            case TagKind::Broken:
                open.clear();   // every element open around it stays without an end
                break;
            default: break;
            }
        }
        m_ends.shrink_to_fit();
    }

    // The end of the element whose start tag is at pos, when it ends before limit. A start tag
    // that the one pass did not see (noise read another way, or past the table's room) is
    // followed on its own, within the budget.
    size_t ElementEnd(size_t pos, size_t limit)
    {
        auto known = std::lower_bound(m_ends.begin(), m_ends.end(), pos,
                                      [](const Span& a, size_t p) { return a.start < p; });
        size_t e;
        if (known != m_ends.end() && known->start == pos && known->end != kUnseen) {
            e = known->end == kOpen ? npos : known->end;
        } else if (Tag t = ReadTag(m_s.substr(0, limit), pos); t.kind == TagKind::Empty) {
            e = t.end;
        } else {
            size_t window = std::min<size_t>(limit - pos, 1u << 20);
            if (window > m_budget) return npos;
            m_budget -= window;
            // Up to a mebibyte followed: worth a poll of its own.
            if (m_stop.StopRequested()) m_stopped = true;
            if (m_stopped) return npos;
            e = FindElementEnd(m_s.substr(0, pos + window), pos);
        }
        return e != npos && e <= limit ? e : npos;
    }

    // The checker, within a budget of bytes parsed in all: hostile input (elements nested
    // thousands deep, each broken) cannot make the checks take quadratic time; past the
    // budget, pieces count as broken and keep their text only.
    bool Accepts(const std::vector<std::string_view>& pieces)
    {
        if (m_stopped) return false;
        size_t bytes = 0;
        for (std::string_view p : pieces) bytes += p.size();
        if (bytes > m_budget) return false;
        m_budget -= bytes;
        return m_checker.AcceptsAll(pieces);
    }

    void Scan(size_t begin, size_t end, int depth)
    {
        std::string_view v = m_s.substr(0, end);
        std::vector<Candidate> run;
        size_t pos = begin;
        while (pos < end) {
            if (Poll()) return;
            size_t lt = v.find('<', pos);
            if (lt == npos) lt = end;
            if (lt > pos) Text(run, pos, lt, depth);
            if (lt >= end) break;
            Tag t = ReadTag(v, lt);
            pos = std::max(t.end, lt + 1);
            if (t.kind != TagKind::Other && !IsPlausibleName(t.name)) {
                // No document element is named like this: the '<' is noise in the middle of
                // text (a back-reference gone wrong), and what follows it is most likely text,
                // not attributes.
                pos = lt + 1;
                SeparateLoose();
                continue;
            }
            if (t.kind == TagKind::Broken || t.kind == TagKind::Other) {
                // Tag noise (or a comment, which content never holds): passed over up to its
                // first '>', so that text after it, even in the middle of noise, is kept. A '<'
                // with no '>' before the next '<' opens no tag at all: only the '<' goes, and
                // what follows it is read as text.
                // ('>' is looked for only up to the next '<', so that a flood of '<' without
                // '>' is read in linear time.)
                size_t nextLt = v.find('<', lt + 1);
                size_t limit = nextLt == npos ? end : nextLt;
                size_t gt = v.substr(0, limit).find('>', lt + 1);
                pos = gt == npos ? SkipTagStart(v, lt, limit) : gt + 1;
                SeparateLoose();
                continue;
            }
            // Where the scan goes on inside the element (or after an end tag): the first '>'.
            // A tag whose quotes hide a '>' is noise more likely than not, and the text after
            // that '>' is text.
            pos = v.find('>', lt + 1) + 1;
            if (t.kind == TagKind::End) {
                if (IsParagraphName(t.name)) FlushLoose();
                else if (!IsWordInnerTag(v.substr(lt, pos - lt))) SeparateLoose();
                continue;
            }
            Kind kind = Classify(t.name);
            if (kind == Kind::Container) continue;
            if (kind == Kind::Bound) {
                FlushRun(run, depth);
                FlushLoose();
                continue;
            }
            size_t e = ElementEnd(lt, end);
            if (kind == Kind::Drop) {
                if (e != npos) pos = e;
                continue;
            }
            if (kind == Kind::Inline) {
                FlushRun(run, depth);
                std::string_view piece;
                if (e != npos) piece = m_s.substr(lt, e - lt);
                if (!piece.empty() && Accepts({piece})) {
                    AddLoose(piece, true);
                    pos = e;
                } else {
                    if (!piece.empty()) ++m_stats.dropped;   // its text is kept below, as the scan goes inside
                    if (!IsWordInnerTag(v.substr(lt, pos - lt))) SeparateLoose();
                }
                continue;
            }
            // A font, style or block element.
            if (e != npos) {
                FlushLoose();
                run.push_back({lt, e, kind});
                if (run.size() >= kRunLength) FlushRun(run, depth);
                pos = e;
                continue;
            }
            // Not closed: what follows is its content, as far as it goes.
            FlushRun(run, depth);
            if (IsParagraphName(t.name)) OpenLoose(m_s.substr(lt, t.end - lt), t.name);
        }
        FlushRun(run, depth);
    }

    void Text(std::vector<Candidate>& run, size_t begin, size_t end, int depth)
    {
        std::string_view raw = m_s.substr(begin, end - begin);
        if (IsBlank(raw) && !m_looseOpen) return;
        std::string text = PlainText(raw);
        // Outside a paragraph, only text with a letter or a digit starts one: the punctuation
        // and quotes left of tags are no text of the document.
        if (!m_looseOpen && !HasWordCharacter(raw)) return;
        FlushRun(run, depth);
        AddLoose(text, !IsBlank(text));
    }

    void FlushRun(std::vector<Candidate>& run, int depth)
    {
        if (run.empty()) return;
        std::vector<Candidate> taken;
        taken.swap(run);
        CheckRun(taken, 0, taken.size(), depth);
    }

    void CheckRun(const std::vector<Candidate>& run, size_t from, size_t to, int depth)
    {
        if (from >= to) return;
        std::vector<std::string_view> pieces;
        for (size_t i = from; i < to; ++i)
            pieces.push_back(m_s.substr(run[i].begin, run[i].end - run[i].begin));
        if (Accepts(pieces)) {
            for (size_t i = from; i < to; ++i) Place(run[i], pieces[i - from], depth);
            return;
        }
        if (to - from == 1) {
            ++m_stats.dropped;
            TakeApart(run[from], depth);
            return;
        }
        size_t middle = from + (to - from) / 2;
        CheckRun(run, from, middle, depth);
        CheckRun(run, middle, to, depth);
    }

    void Place(const Candidate& c, std::string_view piece, int depth)
    {
        switch (c.kind) {
        case Kind::Font: fonts.append(piece); ++m_stats.styles; return;
        case Kind::Style: styles.append(piece); ++m_stats.styles; return;
        default: break;
        }
        body.append(piece);
        if (depth == 0) ++m_stats.bodyElements;
        else ++m_stats.rescuedElements;
    }

    // A complete element that failed the check: its children are tried one by one, and a
    // paragraph's loose text stays together in a paragraph of the same style.
    void TakeApart(const Candidate& c, int depth)
    {
        Tag t = ReadTag(m_s, c.begin);
        size_t inside = std::min(t.end, m_s.find('>', c.begin) + 1);
        FlushLoose();
        if (IsParagraphName(t.name)) OpenLoose(m_s.substr(c.begin, t.end - c.begin), t.name);
        if (depth < kMaxDepth) {
            Scan(inside, c.end, depth + 1);
        } else {
            std::string text = PlainText(m_s.substr(t.end, c.end - t.end));
            AddLoose(text, !IsBlank(text));
        }
        FlushLoose();
    }

    void OpenLoose(std::string_view tag, std::string_view name)
    {
        FlushLoose();
        std::tie(m_looseOpenTag, m_looseCloseTag) = PlainParagraphTags(tag, name);
        m_looseOpen = true;
    }

    void AddLoose(std::string_view markup, bool content)
    {
        if (!m_looseOpen) {
            m_looseOpenTag = "<text:p>";
            m_looseCloseTag = "</text:p>";
            m_looseOpen = true;
        }
        if (m_separate && !markup.empty() && !m_loose.empty() && !IsBlank(markup.substr(0, 1)) &&
            !IsBlank(std::string_view(m_loose).substr(m_loose.size() - 1)))
            m_loose += ' ';
        m_separate = false;
        m_loose.append(markup);
        m_looseHasContent = m_looseHasContent || content;
    }

    // Text on either side of a tag that was passed over stays apart: noise between two words
    // must not join them into one.
    void SeparateLoose() { m_separate = m_looseOpen && !m_loose.empty(); }

    void FlushLoose()
    {
        if (m_continuing) {
            m_continuing = false;
            if (m_looseHasContent) {
                // Checked as a paragraph of its own, built in place rather than copied.
                const std::string_view open = "<text:p>", close = "</text:p>";
                continuation.reserve(open.size() + m_loose.size() + close.size());
                continuation.append(open).append(m_loose).append(close);
                if (m_checker.Accepts(continuation)) {
                    continuation.erase(continuation.size() - close.size());
                    continuation.erase(0, open.size());
                } else {
                    continuation.clear();
                }
            }
        } else if (m_looseOpen && m_looseHasContent) {
            // The paragraph is written to the body and taken back should it fail the check.
            // Outside the budget: loose text is checked once, so this stays linear.
            const size_t start = body.size();
            body.append(m_looseOpenTag).append(m_loose).append(m_looseCloseTag);
            if (m_checker.Accepts(std::string_view(body).substr(start))) {
                ++m_stats.plainParagraphs;
            } else {
                body.resize(start);
                ++m_stats.dropped;
            }
        }
        m_loose.clear();
        m_looseOpen = m_looseHasContent = m_separate = false;
    }

    std::string_view m_s;
    const OdfFragmentChecker& m_checker;
    RebuiltContentStats& m_stats;
    size_t m_budget;                                // bytes the checks may still parse
    struct Span {
        std::uint32_t start, end;   // end: one past the end tag, or one of the two below
    };
    static constexpr std::uint32_t kOpen = 0xFFFFFFFF;     // never closed
    static constexpr std::uint32_t kUnseen = 0xFFFFFFFE;   // not followed to its end
    std::vector<Span> m_ends;                       // elements with end tags; by start
    StopToken m_stop;
    unsigned m_polls = 0;
    bool m_stopped = false;
    bool m_continuing = false;
    bool m_looseOpen = false;
    bool m_looseHasContent = false;
    bool m_separate = false;   // a tag was passed over since the last loose text
    std::string m_loose, m_looseOpenTag, m_looseCloseTag;
};

// The well-formed part of salvaged content bytes: how far a namespace-aware parse got before
// the first damage, and which elements were open there.
struct WellFormedPart {
    bool whole = false;                    // the bytes parse whole
    size_t bodyText = 0;                   // characters of body text (see CountBodyText) up to end
    size_t end = 0;                        // one past the last complete piece before the damage
    std::vector<std::string_view> open;    // names of the elements open at end, outermost first
    std::vector<std::string_view> openTags;   // their start tags, as written
    std::string_view rootTag;              // the document's start tag, when it parsed
    std::vector<std::string_view> rootChildren;   // names of the document element's children
};

// Body text counting: characters that are not white space, below office:body and outside the
// deleted text of tracked changes.
struct TextCount {
    XML_Parser parser = nullptr;
    int bodyDepth = 0;      // > 0 inside office:body
    int hiddenDepth = 0;    // > 0 inside text:tracked-changes
    size_t count = 0;
    bool refused = false;
};

// True when an expanded name ("uri\x01local", or "uri\x01local\x01prefix" from a parser that
// returns prefixes too) is local in the namespace uri.
bool IsName(const XML_Char* expanded, const char* uri, const char* local)
{
    const size_t u = std::strlen(uri), l = std::strlen(local);
    const XML_Char* rest = expanded + u + 1;
    return std::strncmp(expanded, uri, u) == 0 && expanded[u] == '\x01' &&
           std::strncmp(rest, local, l) == 0 && (rest[l] == '\0' || rest[l] == '\x01');
}

const char kOfficeNs[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
const char kTextNs[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

void XMLCALL CountStart(void* data, const XML_Char* name, const XML_Char**)
{
    auto* c = static_cast<TextCount*>(data);
    if (c->bodyDepth > 0) ++c->bodyDepth;
    else if (IsName(name, kOfficeNs, "body")) c->bodyDepth = 1;
    if (c->hiddenDepth > 0) ++c->hiddenDepth;
    else if (IsName(name, kTextNs, "tracked-changes")) c->hiddenDepth = 1;
}

void XMLCALL CountEnd(void* data, const XML_Char*)
{
    auto* c = static_cast<TextCount*>(data);
    if (c->bodyDepth > 0) --c->bodyDepth;
    if (c->hiddenDepth > 0) --c->hiddenDepth;
}

void XMLCALL CountText(void* data, const XML_Char* s, int len)
{
    auto* c = static_cast<TextCount*>(data);
    if (c->bodyDepth == 0 || c->hiddenDepth > 0) return;
    for (int i = 0; i < len; ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) == 0x80 || b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
        ++c->count;
    }
}

void XMLCALL CountDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* c = static_cast<TextCount*>(data);
    c->refused = true;
    XML_StopParser(c->parser, XML_FALSE);
}

// Feeds bytes to a parser in slices; true when all of it parses. Expat copies what it is given
// into a buffer of its own, so the whole content given at once would be held twice. A stop
// asked for between slices ends the parse as a failure.
bool FeedAll(XML_Parser p, std::string_view s, const StopToken& stop = {})
{
    do {
        if (stop.StopRequested()) return false;
        size_t len = std::min<size_t>(s.size(), 1u << 20);
        bool last = len == s.size();
        if (XML_Parse(p, s.data(), static_cast<int>(len), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK)
            return false;
        s.remove_prefix(len);
    } while (!s.empty());
    return true;
}

// A namespace-aware parser that counts body text into c; null when none can be made.
XML_Parser CreateTextCounter(TextCount& c)
{
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    if (!p) return nullptr;
    c.parser = p;
    XML_SetUserData(p, &c);
    XML_SetElementHandler(p, CountStart, CountEnd);
    XML_SetCharacterDataHandler(p, CountText);
    XML_SetStartDoctypeDeclHandler(p, CountDoctype);
    return p;
}

// Parses xml with namespaces and counts its body text; false when it does not parse.
bool ParseAndCountBodyText(std::string_view xml, size_t& count, const StopToken& stop = {})
{
    count = 0;
    TextCount c;
    XML_Parser p = CreateTextCounter(c);
    if (!p) return false;
    bool ok = FeedAll(p, xml, stop) && !c.refused;
    XML_ParserFree(p);
    if (ok) count = c.count;
    return ok;
}

// True when the innermost open element is a paragraph or inside one, so text may go there.
bool InsideParagraph(const std::vector<std::string_view>& open)
{
    for (size_t i = open.size(); i-- > 0;) {
        if (IsParagraphName(open[i])) return true;
        if (Classify(open[i]) != Kind::Inline) return false;
    }
    return false;
}

bool Contains(const std::vector<std::string_view>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Closes the elements open at the end of the kept part, innermost first, and puts what was
// collected after the damage into the sections it belongs to: into a section still open, or
// into a new one where the kept part never reached that section. The body is in out already,
// from bodyStart on: what goes before it (the rest of the open paragraph, end tags, fonts and
// styles) is put in front of it in place, and what follows it is appended; a body that has no
// place is taken out again.
void CloseAndPlace(std::string& out, size_t bodyStart, const std::vector<std::string_view>& open,
                   const std::vector<std::string_view>& rootChildren, const AfterDamage& after,
                   std::string_view fallbackFonts, RebuiltContentStats& st)
{
    bool fontsPlaced = false, stylesPlaced = false, bodyPlaced = false;
    std::string before, behind;
    std::string* next = &before;   // before the body until the body has its place
    auto placeBody = [&](std::string_view openTags, std::string_view closeTags) {
        before.append(openTags);
        next = &behind;
        behind.append(closeTags);
        bodyPlaced = true;
    };
    before += after.continuation;
    for (size_t i = open.size(); i-- > 0;) {
        std::string_view name = open[i];
        if (name == "office:font-face-decls") {
            *next += after.fonts;
            fontsPlaced = true;
        } else if (name == "office:automatic-styles") {
            *next += after.styles;
            stylesPlaced = true;
        } else if (name == "office:text") {
            placeBody({}, {});
        } else if (name == "office:body" && !bodyPlaced) {
            placeBody("<office:text>", "</office:text>");
        } else if (i == 0) {
            bool bodySeen = Contains(rootChildren, "office:body");
            bool stylesSeen = Contains(rootChildren, "office:automatic-styles");
            if (!fontsPlaced && !bodySeen && !stylesSeen &&
                !Contains(rootChildren, "office:font-face-decls")) {
                if (!after.fonts.empty()) {
                    *next += "<office:font-face-decls>";
                    *next += after.fonts;
                    *next += "</office:font-face-decls>";
                    st.ownFontFaces = true;
                } else {
                    next->append(fallbackFonts);
                }
            }
            if (!stylesPlaced && !bodySeen && !stylesSeen) {
                *next += "<office:automatic-styles>";
                *next += after.styles;
                *next += "</office:automatic-styles>";
            }
            if (!bodyPlaced && !bodySeen)
                placeBody("<office:body><office:text>", " </office:text></office:body>");
        }
        *next += "</";
        next->append(name);
        *next += ">";
    }
    if (!bodyPlaced) out.resize(bodyStart);
    out.insert(bodyStart, before);
    out += behind;
}

// Where the elements of the rebuilt content may stand. Damage that loses an end tag leaves what
// followed inside the element it should have ended, and an office suite drops content that
// stands where it may not: a paragraph, list, table or section inside a paragraph (or inside a
// span or link of one), a list item outside a list, a row outside a table, a cell outside a
// row, an office:text or office:body anywhere but in its place. Such an element is unwrapped:
// its tags go, its content stays and is judged again where it now stands.

// Elements that hold paragraphs, lists and tables of their own.
bool HoldsBlocks(std::string_view n)
{
    static const char* const kHolders[] = {
        "office:document-content", "office:body", "office:text", "text:section",
        "text:list-item", "text:list-header", "table:table-cell", "table:covered-table-cell",
        "text:note-body", "office:annotation", "text:index-body", "text:index-title",
        "text:deletion", "text:changed-region", "text:numbered-paragraph"};
    for (const char* h : kHolders)
        if (n == h) return true;
    // Text boxes, images and drawing shapes hold paragraphs; frames, links and groups hold
    // those in turn.
    return StartsWith(n, "draw:") && n != "draw:frame" && n != "draw:a" && n != "draw:g";
}

// Elements whose content is the text of a paragraph, where a line break may stand.
bool HoldsText(std::string_view n)
{
    return IsParagraphName(n) || n == "text:span" || n == "text:a";
}

// True when an element called name may stand inside the kept elements open around it
// (outermost first).
bool StandsWhereAllowed(std::string_view name, const std::vector<std::string_view>& around)
{
    std::string_view parent = around.empty() ? std::string_view() : around.back();
    if (name == "office:body") return parent == "office:document-content";
    if (name == "office:text") return parent == "office:body";
    if (name == "text:list-item" || name == "text:list-header") return parent == "text:list";
    if (name == "table:table-row")
        return parent == "table:table" || parent == "table:table-rows" ||
               parent == "table:table-header-rows" || parent == "table:table-row-group";
    if (name == "table:table-cell" || name == "table:covered-table-cell")
        return parent == "table:table-row";
    if (Classify(name) != Kind::Block) return true;
    for (size_t i = around.size(); i-- > 0;) {
        if (IsParagraphName(around[i])) return false;
        if (HoldsBlocks(around[i])) return true;
    }
    return true;
}

// Walks the tags of xml (which parses) and unwraps every element that stands where it may not.
// Writes the result to out when given (else only counts). Where an unwrapped element began or
// ended inside a paragraph, a line break keeps the text on either side apart.
int UnwrapMisplaced(std::string_view s, std::string* out)
{
    struct Kept {
        std::string_view name;
        size_t contentStart;   // where its content begins in out
    };
    std::vector<Kept> kept;
    std::vector<std::string_view> keptNames;
    std::vector<bool> unwrappedStack;   // for every open element: was it unwrapped
    size_t copied = 0;
    int count = 0;
    const std::string_view lineBreak = "<text:line-break/>";
    size_t breakEnd = npos;   // where the last line break put in ends in out
    auto dropTag = [&](const Tag& t) {
        out->append(s.substr(copied, t.begin - copied));
        copied = t.end;
        if (kept.empty() || !HoldsText(kept.back().name)) return;
        if (out->size() == kept.back().contentStart || out->size() == breakEnd) return;
        out->append(lineBreak);
        breakEnd = out->size();
    };
    for (Tag t = NextTag(s, 0); t.begin != npos; t = NextTag(s, t.end)) {
        if (t.kind == TagKind::Start || t.kind == TagKind::Empty) {
            bool allowed = StandsWhereAllowed(t.name, keptNames);
            if (!allowed) {
                ++count;
                if (out) dropTag(t);
            }
            if (t.kind == TagKind::Empty) continue;
            unwrappedStack.push_back(!allowed);
            if (allowed) {
                kept.push_back({t.name, out ? out->size() + (t.end - copied) : 0});
                keptNames.push_back(t.name);
            }
        } else if (t.kind == TagKind::End && !unwrappedStack.empty()) {
            bool unwrapped = unwrappedStack.back();
            unwrappedStack.pop_back();
            if (unwrapped) {
                if (out) dropTag(t);
            } else if (!kept.empty()) {
                // A line break that would end the element's text is of no use.
                if (out && t.begin == copied && out->size() == breakEnd)
                    out->resize(breakEnd - lineBreak.size());
                kept.pop_back();
                keptNames.pop_back();
            }
        }
    }
    if (out) out->append(s.substr(copied));
    return count;
}

// The value of the xlink:href attribute of a start tag, or an empty view.
std::string_view LinkOf(std::string_view tag)
{
    const std::string_view key = "xlink:href=\"";
    for (size_t p = tag.find(key); p != npos; p = tag.find(key, p + 1)) {
        if (p == 0 || !IsNameEnd(tag[p - 1])) continue;
        size_t b = p + key.size(), e = tag.find('"', b);
        if (e == npos) return {};
        return tag.substr(b, e - b);
    }
    return {};
}

// Finds in s (which parses) every element that links to a package picture whose name no
// package may hold; returns how many. With out given, out receives s without them (left alone
// when there are none).
int FindLinksToUnacceptableParts(std::string_view s, std::string* out)
{
    size_t copied = 0;
    int count = 0;
    for (Tag t = NextTag(s, 0); t.begin != npos; t = NextTag(s, t.end)) {
        if (t.kind != TagKind::Start && t.kind != TagKind::Empty) continue;
        std::string_view target = PictureLinkTarget(LinkOf(s.substr(t.begin, t.end - t.begin)));
        if (target.empty() || IsAcceptablePartName(target)) continue;
        size_t end = t.kind == TagKind::Empty ? t.end : FindElementEnd(s, t.begin);
        if (end == npos) continue;
        if (count++ == 0 && out) out->reserve(s.size());
        if (out) out->append(s.substr(copied, t.begin - copied));
        copied = end;
        t.end = end;   // the scan goes on after the element
    }
    if (count > 0 && out) out->append(s.substr(copied));
    return count;
}

// Removes from xml (which parses) every element that links to a package picture whose name no
// package may hold; returns how many.
int RemoveLinksToUnacceptableParts(std::string& xml)
{
    std::string out;
    const int count = FindLinksToUnacceptableParts(xml, &out);
    if (count > 0) xml.swap(out);
    return count;
}

}  // namespace

size_t FindElementEnd(std::string_view bytes, size_t pos)
{
    if (pos >= bytes.size() || bytes[pos] != '<') return npos;
    Tag first = ReadTag(bytes, pos);
    if (first.kind == TagKind::Empty) return first.end;
    if (first.kind != TagKind::Start) return npos;
    std::vector<std::string_view> open{first.name};
    for (Tag t = NextTag(bytes, first.end); t.begin != npos; t = NextTag(bytes, t.end)) {
        switch (t.kind) {
        case TagKind::Start: open.push_back(t.name); break;
        case TagKind::End:
            if (open.back() != t.name) return npos;
            open.pop_back();
            if (open.empty()) return t.end;
            break;
        case TagKind::Broken: return npos;
        default: break;
        }
    }
    return npos;
}

namespace {

// How far content bytes parse, found by one namespace-aware parse (see ParseContent): every
// event moves the end on, so the end is where the last complete piece before the damage ends.
struct PrefixWatch {
    XML_Parser parser = nullptr;
    WholeContentCheck* check = nullptr;
    bool refused = false;
    bool tooDeep = false;       // an element nested deeper than any reader takes: damage from there
    bool rootIsContent = false;
    bool fontFaces = false;
    bool misplaced = false;     // an element stands where it may not (see UnwrapMisplaced)
    bool oddLink = false;       // a picture link that may name a part no package may hold
    bool inCdata = false;       // inside a CDATA section: no end of a sound part until it closes
    TextCount text;
    std::unordered_set<std::string> names;   // every element name seen, once
    std::vector<std::string_view> openNames; // the elements open, outermost first
    // A piece parsed on its own (see ParsePiece): the start tags open where it begins are given
    // first, replayBytes of them; they stand for the tags at replay's positions, and the
    // piece's own bytes begin at pieceStart in the file.
    const std::vector<std::pair<size_t, size_t>>* replay = nullptr;
    size_t replayBytes = 0;
    size_t pieceStart = 0;
};

void MarkEnd(PrefixWatch* w)
{
    XML_Index i = XML_GetCurrentByteIndex(w->parser);
    int n = XML_GetCurrentByteCount(w->parser);
    if (i < 0 || n < 0 || static_cast<size_t>(i) < w->replayBytes) return;
    const size_t at = static_cast<size_t>(i) - w->replayBytes + w->pieceStart;
    w->check->end = std::max(w->check->end, at + static_cast<size_t>(n));
}

// The name as written ("prefix:local") of an expanded name "uri\x01local\x01prefix".
std::string WrittenName(const XML_Char* expanded)
{
    const char* first = std::strchr(expanded, '\x01');
    if (!first) return expanded;
    const char* second = std::strchr(first + 1, '\x01');
    if (!second) return first + 1;
    return std::string(second + 1) + ":" + std::string(first + 1, second);
}

// True for a picture link whose target is plainly one a package may hold: the removal of
// links (FindLinksToUnacceptableParts) reads the value as written, before references are
// resolved, so anything that might read otherwise there counts as odd.
bool IsPlainPictureLink(std::string_view value)
{
    std::string_view target = PictureLinkTarget(value);
    if (target.empty()) return true;
    for (char c : target)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
              c == '/'))
            return false;
    return IsAcceptablePartName(target);
}

void XMLCALL PrefixStart(void* data, const XML_Char* expanded, const XML_Char** attributes)
{
    auto* w = static_cast<PrefixWatch*>(data);
    XML_Index i = XML_GetCurrentByteIndex(w->parser);
    int n = XML_GetCurrentByteCount(w->parser);
    if (i < 0 || n <= 0) return;
    WholeContentCheck& c = *w->check;
    if (c.openTags.size() >= static_cast<size_t>(kMaxXmlNesting)) {
        // The parser's memory grows with the depth, many times the bytes of the tags.
        w->tooDeep = true;
        XML_StopParser(w->parser, XML_FALSE);
        return;
    }
    const std::string_view written = *w->names.insert(WrittenName(expanded)).first;
    if (static_cast<size_t>(i) < w->replayBytes) {
        // A start tag given again for the context of a piece: judged in its own piece.
        const size_t depth = c.openTags.size();
        if (!w->replay || depth >= w->replay->size()) {
            w->refused = true;
            XML_StopParser(w->parser, XML_FALSE);
            return;
        }
        c.openTags.push_back((*w->replay)[depth]);
        w->openNames.push_back(written);
        CountStart(&w->text, expanded, nullptr);
        return;
    }
    const size_t at = static_cast<size_t>(i) - w->replayBytes + w->pieceStart;
    if (c.openTags.empty()) {
        c.rootTag = at;
        c.rootTagLength = static_cast<size_t>(n);
        w->rootIsContent = written == "office:document-content";
    } else if (c.openTags.size() == 1) {
        c.rootChildren.push_back(at);
        if (written == "office:font-face-decls") w->fontFaces = true;
    }
    if (!w->misplaced && !StandsWhereAllowed(written, w->openNames)) w->misplaced = true;
    for (const XML_Char** a = attributes; !w->oddLink && a[0]; a += 2)
        if (IsName(a[0], "http://www.w3.org/1999/xlink", "href") && !IsPlainPictureLink(a[1]))
            w->oddLink = true;
    c.openTags.emplace_back(at, static_cast<size_t>(n));
    w->openNames.push_back(written);
    CountStart(&w->text, expanded, nullptr);
    MarkEnd(w);
}

void XMLCALL PrefixEnd(void* data, const XML_Char* expanded)
{
    auto* w = static_cast<PrefixWatch*>(data);
    if (!w->check->openTags.empty()) {
        w->check->openTags.pop_back();
        w->openNames.pop_back();
    }
    CountEnd(&w->text, expanded);
    MarkEnd(w);
}

void XMLCALL PrefixText(void* data, const XML_Char* s, int len)
{
    auto* w = static_cast<PrefixWatch*>(data);
    CountText(&w->text, s, len);
    if (!w->inCdata) MarkEnd(w);
}

void XMLCALL PrefixMark(void* data, const XML_Char*) { MarkEnd(static_cast<PrefixWatch*>(data)); }
void XMLCALL PrefixPi(void* data, const XML_Char*, const XML_Char*)
{
    MarkEnd(static_cast<PrefixWatch*>(data));
}
void XMLCALL PrefixCdataStart(void* data) { static_cast<PrefixWatch*>(data)->inCdata = true; }
void XMLCALL PrefixCdataEnd(void* data)
{
    auto* w = static_cast<PrefixWatch*>(data);
    w->inCdata = false;
    MarkEnd(w);
}
void XMLCALL PrefixDecl(void* data, const XML_Char*, const XML_Char*, int)
{
    MarkEnd(static_cast<PrefixWatch*>(data));
}

void XMLCALL PrefixDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* w = static_cast<PrefixWatch*>(data);
    w->refused = true;
    XML_StopParser(w->parser, XML_FALSE);
}

// One parse of content bytes, given by feed (which returns false when they do not parse).
template <class Feed>
WholeContentCheck ParseContent(Feed&& feed, PrefixWatch& w)
{
    WholeContentCheck check;
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    if (!p) return check;
    w.parser = p;
    w.check = &check;
    XML_SetReturnNSTriplet(p, XML_TRUE);
    XML_SetUserData(p, &w);
    XML_SetElementHandler(p, PrefixStart, PrefixEnd);
    XML_SetCharacterDataHandler(p, PrefixText);
    XML_SetCommentHandler(p, PrefixMark);
    XML_SetProcessingInstructionHandler(p, PrefixPi);
    XML_SetCdataSectionHandler(p, PrefixCdataStart, PrefixCdataEnd);
    XML_SetXmlDeclHandler(p, PrefixDecl);
    XML_SetStartDoctypeDeclHandler(p, PrefixDoctype);
    check.parsesWhole = feed(p, check.bytes) && !w.refused && !w.tooDeep;
    XML_ParserFree(p);
    if (w.refused) {
        check.end = 0;
        check.openTags.clear();
        check.rootTag = npos;
        check.rootChildren.clear();
    }
    check.whole = check.parsesWhole && w.rootIsContent;
    check.ownFontFaces = w.fontFaces;
    check.bodyText = w.text.count;
    check.asItStands = check.whole && !w.misplaced && !w.oddLink;
    return check;
}

template <class Feed>
WholeContentCheck ParseContent(Feed&& feed)
{
    PrefixWatch w;
    return ParseContent(std::forward<Feed>(feed), w);
}

// The name of the start tag at s[pos] == '<'.
std::string_view TagNameAt(std::string_view s, size_t pos)
{
    size_t j = pos + 1;
    while (j < s.size() && !IsNameEnd(s[j])) ++j;
    return s.substr(pos + 1, j - pos - 1);
}

// The well-formed part of s from what a parse of its bytes found; false when the positions do
// not fit s (another file's).
bool PartOf(std::string_view s, const WholeContentCheck& c, WellFormedPart& part)
{
    auto isTag = [&](size_t pos, size_t length) {
        return pos < s.size() && length <= s.size() - pos && s[pos] == '<';
    };
    if (c.bytes != s.size() || c.end > s.size()) return false;
    part = WellFormedPart();
    part.whole = c.parsesWhole;
    part.end = c.end;
    part.bodyText = c.bodyText;
    for (const auto& [pos, length] : c.openTags) {
        if (!isTag(pos, length)) return false;
        part.openTags.push_back(s.substr(pos, length));
        part.open.push_back(TagNameAt(s, pos));
    }
    if (c.rootTag != npos) {
        if (!isTag(c.rootTag, c.rootTagLength)) return false;
        part.rootTag = s.substr(c.rootTag, c.rootTagLength);
    }
    for (size_t pos : c.rootChildren) {
        if (!isTag(pos, 1)) return false;
        part.rootChildren.push_back(TagNameAt(s, pos));
    }
    return true;
}

WholeContentCheck ParseContentBytes(std::string_view s, const StopToken& stop)
{
    return ParseContent([&](XML_Parser p, size_t& bytes) {
        bytes = s.size();
        return FeedAll(p, s, stop);
    });
}

// Parses the rest of content bytes after a well-formed part, in the context of the start tags
// open where that part ends, and adds its body text to count. The part itself parsed already,
// so this tells whether the whole parses without parsing the part again.
bool ParseRestAndCountBodyText(const std::vector<std::string_view>& openTags, std::string_view rest,
                               size_t& count, const StopToken& stop)
{
    TextCount c;
    XML_Parser p = CreateTextCounter(c);
    if (!p) return false;
    bool ok = true;
    for (std::string_view tag : openTags)
        if (ok) ok = XML_Parse(p, tag.data(), static_cast<int>(tag.size()), XML_FALSE) == XML_STATUS_OK;
    ok = ok && FeedAll(p, rest, stop) && !c.refused;
    XML_ParserFree(p);
    if (ok) count += c.count;
    return ok;
}

}  // namespace

namespace {

// Reads up to size bytes at offset; -1 on failure.
ssize_t ReadAt(int fd, char* data, size_t size, size_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

constexpr size_t kSlice = 1u << 20;   // read and parsed at a time

// The whole file, one slice after the other, into a parser; true when it all parses.
bool FeedFile(int fd, XML_Parser p, size_t& bytes, const StopToken& stop)
{
    std::unique_ptr<char[]> slice(new char[kSlice]);
    for (;;) {
        if (stop.StopRequested()) return false;
        const ssize_t n = ReadAt(fd, slice.get(), kSlice, bytes);
        if (n < 0) return false;
        bytes += static_cast<size_t>(n);
        if (XML_Parse(p, slice.get(), static_cast<int>(n), n == 0 ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK)
            return false;
        if (n == 0) return true;
    }
}

// A stretch of content that is parsed on its own, beside the others: its bytes [begin, end),
// cut at the '<' of a tag, and the start tags open where it begins and where it ends.
struct Piece {
    size_t begin = 0, end = 0;
    std::vector<std::pair<size_t, size_t>> openAtBegin, openAtEnd;   // (position, length)
    std::string replay;    // the start tags open at begin, as written, outermost first
    std::string closers;   // the end tags of those open at end, innermost first
};

// Cuts content read from fd into pieces of about pieceSize, handing each to emit as soon as
// its end is known (emit returns false to end the cutting). Its own reading of the tags only
// decides where to cut and what is open there: the parse of each piece checks that the start
// tags it leaves open are exactly those, at the same places. False when the bytes hold
// anything it does not read with certainty (a document type declaration, a '<' inside a tag,
// an end tag that closes another element, a token longer than it keeps) or a stop was asked
// for; then no piece can stand for the whole.
bool CutPieces(int fd, size_t pieceSize, const StopToken& stop,
               const std::function<bool(Piece&&)>& emit, size_t& total)
{
    struct Open {
        size_t pos;
        std::string tag, name;
    };
    std::vector<Open> open;
    std::string buf;
    size_t base = 0;   // file offset of buf[0]
    size_t i = 0;      // where the reading goes on in buf
    bool eof = false;
    auto readMore = [&] {
        if (eof) return false;
        if (stop.StopRequested()) return false;
        const size_t had = buf.size();
        buf.resize(had + kSlice);
        const ssize_t n = ReadAt(fd, &buf[had], kSlice, base + had);
        buf.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n <= 0) eof = true;
        return n > 0;
    };
    Piece piece;
    size_t nextCut = pieceSize;
    auto positions = [&] {
        std::vector<std::pair<size_t, size_t>> p;
        for (const Open& o : open) p.emplace_back(o.pos, o.tag.size());
        return p;
    };
    for (;;) {
        if (i >= kSlice) {
            buf.erase(0, i);
            base += i;
            i = 0;
        }
        const size_t lt = buf.find('<', i);
        if (lt == std::string::npos) {
            i = buf.size();
            if (!readMore()) break;
            continue;
        }
        // Enough bytes to tell the token and find its end, or the end of the file.
        auto need = [&](size_t end) {
            while (end > buf.size())
                if (buf.size() - lt > (4u << 20) || !readMore()) return false;
            return true;
        };
        auto findFrom = [&](size_t from, std::string_view what) {
            for (;;) {
                const size_t at = buf.find(what.data(), from, what.size());
                if (at != std::string::npos) return at;
                if (buf.size() - lt > (4u << 20) || !readMore()) return std::string::npos;
            }
        };
        need(lt + 9);
        const std::string_view head = std::string_view(buf).substr(lt, 9);
        size_t end;
        if (head.substr(0, 4) == "<!--") {
            end = findFrom(lt + 4, "-->");
            if (end == std::string::npos) return false;
            i = end + 3;
            continue;
        }
        if (head.substr(0, 9) == "<![CDATA[") {
            end = findFrom(lt + 9, "]]>");
            if (end == std::string::npos) return false;
            i = end + 3;
            continue;
        }
        if (head.substr(0, 2) == "<?") {
            end = findFrom(lt + 2, "?>");
            if (end == std::string::npos) return false;
            i = end + 2;
            continue;
        }
        if (head.substr(0, 2) == "<!") return false;
        // A tag: where it is cut, when far enough on and inside the document element.
        const size_t at = base + lt;
        if (at >= nextCut && !open.empty()) {
            piece.end = at;
            piece.openAtEnd = positions();
            for (size_t k = open.size(); k-- > 0;) piece.closers += "</" + open[k].name + ">";
            if (!emit(std::move(piece))) return false;
            piece = Piece();
            piece.begin = at;
            piece.openAtBegin = positions();
            for (const Open& o : open) piece.replay += o.tag;
            nextCut = at + pieceSize;
        }
        const bool endTag = head.size() > 1 && head[1] == '/';
        char quote = 0;
        size_t j = lt + 1;
        for (;; ++j) {
            if (j >= buf.size() && !need(j + 1)) return false;
            const char c = buf[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                return false;
            }
        }
        const size_t nameBegin = lt + (endTag ? 2 : 1);
        size_t nameEnd = nameBegin;
        while (nameEnd < j && !IsNameEnd(buf[nameEnd])) ++nameEnd;
        const std::string name = buf.substr(nameBegin, nameEnd - nameBegin);
        if (name.empty()) return false;
        if (endTag) {
            if (open.empty() || open.back().name != name) return false;
            open.pop_back();
        } else if (buf[j - 1] != '/') {
            open.push_back({at, buf.substr(lt, j + 1 - lt), name});
        }
        i = j + 1;
    }
    if (stop.StopRequested()) return false;
    total = base + buf.size();
    // The last piece must close everything: a document cut short after a whole tag leaves
    // elements open that no piece's parse would find missing.
    if (!open.empty()) return false;
    piece.end = total;
    piece.openAtEnd = positions();
    for (size_t k = open.size(); k-- > 0;) piece.closers += "</" + open[k].name + ">";
    return emit(std::move(piece));
}

// What the parse of one piece found.
struct PieceParse {
    bool done = false;   // parsed (else never taken up)
    bool ok = false;
    PrefixWatch watch;
    WholeContentCheck check;
};

// Parses a piece in the context of the start tags open where it begins, then closes those open
// where it ends: true when that parses and the start tags its parse leaves open are the ones
// the cutting found, at the same places.
void ParsePiece(int fd, const Piece& piece, const StopToken& stop, PieceParse& out)
{
    PrefixWatch& w = out.watch;
    w.replay = &piece.openAtBegin;
    w.replayBytes = piece.replay.size();
    w.pieceStart = piece.begin;
    out.check = ParseContent(
        [&](XML_Parser p, size_t& bytes) {
            if (!piece.replay.empty() &&
                XML_Parse(p, piece.replay.data(), static_cast<int>(piece.replay.size()), XML_FALSE) !=
                    XML_STATUS_OK)
                return false;
            std::unique_ptr<char[]> slice(new char[kSlice]);
            for (size_t at = piece.begin; at < piece.end;) {
                if (stop.StopRequested()) return false;
                const ssize_t n = ReadAt(fd, slice.get(), std::min(kSlice, piece.end - at), at);
                if (n <= 0) return false;
                if (XML_Parse(p, slice.get(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK)
                    return false;
                at += static_cast<size_t>(n);
            }
            bytes = piece.end - piece.begin;
            if (w.check->openTags != piece.openAtEnd) return false;
            return XML_Parse(p, piece.closers.data(), static_cast<int>(piece.closers.size()),
                             XML_TRUE) == XML_STATUS_OK;
        },
        w);
    out.ok = out.check.parsesWhole;
}

// The parse of the whole file in pieces, two beside the cutting and then the cutting thread
// too; false when a piece does not parse, the cutting gave up or no thread could be started.
bool ParseInPieces(int fd, size_t size, const StopToken& stop, WholeContentCheck& check)
{
    const size_t pieceSize = std::min<size_t>(std::max<size_t>(size / 8, 256u << 10), 16u << 20);
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Piece> pieces;               // cut, by index
    std::deque<PieceParse> parses;          // their parses, by index
    size_t next = 0;
    bool cut = false, failed = false;
    auto work = [&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return next < pieces.size() || cut || failed; });
            if (failed || next >= pieces.size()) return;
            const size_t index = next++;
            const Piece& piece = pieces[index];
            PieceParse& parse = parses[index];
            lock.unlock();
            ParsePiece(fd, piece, stop, parse);
            lock.lock();
            parse.done = true;
            if (!parse.ok) {
                failed = true;
                ready.notify_all();
            }
        }
    };
    std::vector<std::thread> workers;
    try {
        for (int k = 0; k < 2; ++k) workers.push_back(StartThread(work));
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
        }
        ready.notify_all();
        for (std::thread& t : workers) t.join();
        return false;
    }
    size_t total = 0;
    bool whole = false;
    try {
        whole = CutPieces(fd, pieceSize, stop,
                          [&](Piece&& piece) {
                              std::lock_guard<std::mutex> lock(mutex);
                              pieces.push_back(std::move(piece));
                              parses.emplace_back();
                              ready.notify_one();
                              return !failed;
                          },
                          total);
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        cut = true;
        if (!whole) failed = true;
    }
    ready.notify_all();
    if (whole) work();   // the cutting thread helps with what is left
    for (std::thread& t : workers) t.join();
    if (stop.StopRequested()) return false;
    if (failed || total != size || pieces.empty()) {
        // Not whole, or not known whole: the pieces before the first that did not parse are
        // sound, each in the context the one before it ended with, so the parse that finds how
        // far the content is sound starts at that piece, in its context, and runs on to the end.
        if (parses.empty()) return false;      // nothing cut: parsed from the start, by the caller
        size_t first = 0;
        while (first < parses.size() && parses[first].done && parses[first].ok) ++first;
        if (first == parses.size()) --first;   // the cutting gave up after it: parsed again
        if (first == 0) return false;          // from the start, by the caller
        const Piece& piece = pieces[first];
        PrefixWatch w;
        w.replay = &piece.openAtBegin;
        w.replayBytes = piece.replay.size();
        w.pieceStart = piece.begin;
        WholeContentCheck rest = ParseContent(
            [&](XML_Parser p, size_t& bytes) {
                if (XML_Parse(p, piece.replay.data(), static_cast<int>(piece.replay.size()),
                              XML_FALSE) != XML_STATUS_OK)
                    return false;
                bytes = piece.begin;
                return FeedFile(fd, p, bytes, stop);
            },
            w);
        if (stop.StopRequested()) return false;
        check = WholeContentCheck();
        check.bytes = rest.bytes;
        check.parsesWhole = rest.parsesWhole;
        check.end = std::max(rest.end, piece.begin);
        check.openTags = rest.openTags;
        check.rootTag = parses.front().check.rootTag;
        check.rootTagLength = parses.front().check.rootTagLength;
        bool misplaced = w.misplaced, oddLink = w.oddLink;
        check.ownFontFaces = w.fontFaces;
        for (size_t k = 0; k < first; ++k) {
            const PieceParse& parse = parses[k];
            check.bodyText += parse.watch.text.count;
            check.ownFontFaces = check.ownFontFaces || parse.watch.fontFaces;
            misplaced = misplaced || parse.watch.misplaced;
            oddLink = oddLink || parse.watch.oddLink;
            check.rootChildren.insert(check.rootChildren.end(), parse.check.rootChildren.begin(),
                                      parse.check.rootChildren.end());
        }
        check.bodyText += w.text.count;
        check.rootChildren.insert(check.rootChildren.end(), rest.rootChildren.begin(),
                                  rest.rootChildren.end());
        check.whole = check.parsesWhole && parses.front().watch.rootIsContent;
        check.asItStands = check.whole && !misplaced && !oddLink;
        if (w.refused) {
            // As a parse from the start would have it (never expected inside the document).
            check.end = 0;
            check.openTags.clear();
            check.rootTag = npos;
            check.rootChildren.clear();
        }
        return true;
    }

    check = WholeContentCheck();
    check.bytes = total;
    check.end = total;
    check.parsesWhole = true;
    bool misplaced = false, oddLink = false;
    for (PieceParse& parse : parses) {
        if (!parse.ok) return false;
        check.bodyText += parse.watch.text.count;
        check.ownFontFaces = check.ownFontFaces || parse.watch.fontFaces;
        misplaced = misplaced || parse.watch.misplaced;
        oddLink = oddLink || parse.watch.oddLink;
        check.rootChildren.insert(check.rootChildren.end(), parse.check.rootChildren.begin(),
                                  parse.check.rootChildren.end());
    }
    check.rootTag = parses.front().check.rootTag;
    check.rootTagLength = parses.front().check.rootTagLength;
    check.whole = parses.front().watch.rootIsContent;
    check.asItStands = check.whole && !misplaced && !oddLink;
    return true;
}

}  // namespace

WholeContentCheck CheckWholeContentFile(int fd, const StopToken& stop)
{
    // Large content is parsed in pieces side by side; content that does not parse whole is
    // parsed again from its start, in one, to find how far it is sound.
    // The parse ends at the first damage, but what it found is of the file as a whole.
    struct stat st;
    if (::fstat(fd, &st) != 0) return WholeContentCheck();
    const auto size = static_cast<size_t>(st.st_size);
    WholeContentCheck check;
    if (size < (2u << 20) || !ParseInPieces(fd, size, stop, check)) {
        if (stop.StopRequested()) return WholeContentCheck();
        check = ParseContent([&](XML_Parser p, size_t& bytes) {
            return FeedFile(fd, p, bytes, stop);
        });
    }
    if (stop.StopRequested()) return WholeContentCheck();
    check.bytes = size;
    return check;
}

size_t CountBodyText(std::string_view xml)
{
    size_t count = 0;
    ParseAndCountBodyText(xml, count);
    return count;
}

namespace {

// Everything of the salvaged content in a body of its own, after the given head: what the
// salvage holds is collected from its first byte on, whatever came before the damage.
std::string BuildInFreshBody(std::string_view s, const Head& head, std::string_view templateFonts,
                             RebuiltContentStats& st, const StopToken& stop)
{
    OdfFragmentChecker checker(head.startTag);
    checker.SetStopToken(stop);
    if (!checker.Accepts(templateFonts)) templateFonts = {};
    std::string out;
    if (!head.declaration.empty()) out = head.declaration + "\n";
    out += head.startTag;
    out.reserve(s.size() + s.size() / 4 + templateFonts.size() + (1u << 16));
    const size_t bodyStart = out.size();
    AfterDamage after(s, checker, st, out, stop);
    after.Collect(0, false);
    if (after.Stopped()) return {};
    CloseAndPlace(out, bodyStart, {"office:document-content"}, {}, after, templateFonts, st);
    ParseAndCountBodyText(out, st.textCharacters, stop);
    return out;
}

std::string BuildKeepingWhatSurvived(const RebuiltContentInput& input, RebuiltContentStats& st)
{
    std::string_view s = input.salvaged;

    const StopToken& stop = input.stop;
    auto stopped = [&] { return stop.StopRequested(); };
    // The parse made beside the engine's passes, when it read these bytes; else one now.
    WellFormedPart part;
    WholeContentCheck own;
    const WholeContentCheck* parsed = input.parsed;
    if (!parsed || !PartOf(s, *parsed, part)) {
        own = ParseContentBytes(s, stop);
        parsed = &own;
        PartOf(s, own, part);
    }
    if (stopped()) return {};
    bool ownRoot = StartTagName(part.rootTag) == "office:document-content";
    if (part.whole && ownRoot) {
        st.wholeCopy = st.ownStartTag = true;
        st.ownFontFaces = Contains(part.rootChildren, "office:font-face-decls");
        st.keptPrefix = s.size();
        st.textCharacters = part.bodyText;
        // Left to the caller, who holds the bytes, unless something in them must change.
        if (input.leaveWholeCopyEmpty && st.textCharacters > 0 &&
            (parsed->asItStands ||
             (UnwrapMisplaced(s, nullptr) == 0 && FindLinksToUnacceptableParts(s, nullptr) == 0)))
            return {};
        return std::string(s);
    }

    std::string_view templateFonts = ReadFontFaces(input.templateContent);
    std::string out;
    std::vector<std::string_view> open;
    std::vector<std::string_view> rootChildren;
    std::string startTag;
    size_t resumeAt = 0;
    Head head;
    const bool keptPart = ownRoot && !part.open.empty();
    if (keptPart) {
        // The kept part, as it stands, and the elements open where it ends.
        startTag = std::string(part.rootTag);
        out.assign(s.substr(0, part.end));
        open = part.open;
        rootChildren = part.rootChildren;
        resumeAt = part.end;
        st.ownStartTag = true;
        st.keptPrefix = part.end;
        st.ownFontFaces = Contains(rootChildren, "office:font-face-decls");
    } else if (ownRoot) {
        // The document element closed before the damage: nothing after it belongs anywhere.
        out.assign(s.substr(0, part.end));
        st.ownStartTag = true;
        st.keptPrefix = part.end;
        st.ownFontFaces = Contains(part.rootChildren, "office:font-face-decls");
        ParseAndCountBodyText(out, st.textCharacters);
        return out;
    } else {
        // No usable start of the document: its own start tag found further on, else the
        // template's; everything after that start tag is collected.
        if (ReadHead(s, head)) {
            st.ownStartTag = true;
            resumeAt = FindStartTag(s, "office:document-content");
            resumeAt = ReadTag(s, resumeAt).end;
        } else {
            ReadHead(input.templateContent, head);
        }
        startTag = head.startTag;
        if (!head.declaration.empty()) out = head.declaration + "\n";
        out += head.startTag;
        open.push_back("office:document-content");
    }

    OdfFragmentChecker checker(startTag);
    checker.SetStopToken(stop);
    if (!checker.Accepts(templateFonts)) templateFonts = {};
    // One allocation for the whole result: the body is written straight into it, and room is
    // only touched where it is used.
    out.reserve(s.size() + s.size() / 4 + input.templateContent.size() + (1u << 16));
    const size_t bodyStart = out.size();
    AfterDamage after(s, checker, st, out, stop);
    after.Collect(resumeAt, InsideParagraph(open));
    if (after.Stopped() || stopped()) return {};
    CloseAndPlace(out, bodyStart, open, rootChildren, after, templateFonts, st);

    // The kept part parsed already: only what follows it is parsed, after the start tags open
    // where it ends.
    bool parses;
    if (keptPart) {
        st.textCharacters = part.bodyText;
        parses = ParseRestAndCountBodyText(part.openTags, std::string_view(out).substr(part.end),
                                           st.textCharacters, stop);
    } else {
        parses = ParseAndCountBodyText(out, st.textCharacters, stop);
    }
    if (stopped()) return {};
    if (!parses) {
        // Never expected: the kept part is cut where the parser found it sound. Should it not
        // parse after all, only the checked pieces are kept.
        std::string().swap(out);
        if (!ReadHead(s, head) && !ReadHead(input.templateContent, head)) return {};
        RebuiltContentStats retry;
        std::string fallback =
            BuildInFreshBody(s, head, ReadFontFaces(input.templateContent), retry, stop);
        if (stopped()) return {};
        retry.ownStartTag = st.ownStartTag;
        st = retry;
        return fallback;
    }
    return out;
}

// Calls visit(from, to) for each text of the content: the bytes between a ">" and the next "<".
template <class Visit>
void ForEachText(std::string_view xml, Visit&& visit)
{
    for (size_t gt = xml.find('>'); gt != std::string_view::npos;) {
        const size_t lt = xml.find('<', gt + 1);
        if (lt == std::string_view::npos) return;
        if (lt > gt + 1) visit(gt + 1, lt);
        gt = xml.find('>', lt);
    }
}

// Bytes the salvage could not recover (U+FFFD): in the texts of the content, each stretch of
// them, with the blanks and the fragments of markup between them (see LostFragments), becomes
// one mark, as on the preview page. A content without such bytes stays as it is.
void MarkLostStretches(std::string& xml)
{
    constexpr std::string_view kMark = "[\xE2\x80\xA6]";   // "[…]"
    if (xml.find(LostFragments::kLost) == std::string::npos) return;
    const std::string_view view(xml);
    LostFragments lost;
    ForEachText(view, [&](size_t from, size_t to) { lost.CountFramed(view.substr(from, to - from)); });
    lost.TakeCandidates();
    if (lost.NeedsSoundText())
        ForEachText(view, [&](size_t from, size_t to) { lost.SoundText(view.substr(from, to - from)); });
    lost.Finish();
    std::string out;
    out.reserve(xml.size());
    size_t done = 0;
    ForEachText(view, [&](size_t from, size_t to) {
        const std::string_view text = view.substr(from, to - from);
        for (size_t at = text.find(LostFragments::kLost); at != std::string_view::npos;) {
            out.append(view.substr(done, from + at - done));
            out.append(kMark);
            const size_t end = lost.LostStretchEnd(text, at);
            done = from + end;
            at = text.find(LostFragments::kLost, end);
        }
    });
    out.append(view.substr(done));
    // The texts are found by their brackets alone, and a '>' may stand inside a value: marks
    // that would leave the content unreadable are not made.
    if (IsWellFormedXml(out)) xml.swap(out);
}

}  // namespace

std::string BuildRebuiltContent(const RebuiltContentInput& input, RebuiltContentStats* stats)
{
    RebuiltContentStats local;
    RebuiltContentStats& st = stats ? *stats : local;
    st = RebuiltContentStats{};
    std::string out = BuildKeepingWhatSurvived(input, st);
    if (st.wholeCopy && out.empty() && st.textCharacters > 0) return out;   // taken over as is
    if (st.textCharacters == 0) {
        // Damage before the body (a garbled start tag that no longer declares a prefix the body
        // uses or names another namespace) can leave no text where the body belongs, though
        // text follows: it is collected anew into a fresh body after the template's start tag.
        Head head;
        if (ReadHead(input.templateContent, head)) {
            RebuiltContentStats fresh;
            std::string again = BuildInFreshBody(input.salvaged, head,
                                                 ReadFontFaces(input.templateContent), fresh,
                                                 input.stop);
            if (fresh.textCharacters > 0) {
                out.swap(again);
                st = fresh;
                st.freshBody = true;
            }
        }
    }
    // Only content that keeps something is worth the walks below.
    if (!st.KeptContent()) return out;
    if (UnwrapMisplaced(out, nullptr) > 0) {
        std::string nested;
        nested.reserve(out.size() + (1u << 12));
        st.unwrapped = UnwrapMisplaced(out, &nested);
        out.swap(nested);
    }
    st.unlinked = RemoveLinksToUnacceptableParts(out);
    if (st.unlinked > 0) ParseAndCountBodyText(out, st.textCharacters);
    MarkLostStretches(out);
    return out;
}

int DropLinksToUnacceptableParts(std::string& xml)
{
    return RemoveLinksToUnacceptableParts(xml);
}
