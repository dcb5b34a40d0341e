#include "rebuild/RebuiltContent.h"

#include "rebuild/OdfPackageXml.h"

#include <algorithm>
#include <cctype>
#include <cstring>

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

bool IsBodyKind(std::string_view name)
{
    return name == "text:p" || name == "text:h" || name == "text:list" || name == "table:table";
}

// Containers whose paragraphs are not part of the visible text (deleted text of tracked
// changes); the walk passes over them whole.
bool IsHiddenContainer(std::string_view name)
{
    return name == "text:tracked-changes";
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

// The declaration and document start tag of content bytes, when both are there and parse.
bool ReadHead(std::string_view s, Head& head)
{
    size_t p = FindStartTag(s, "office:document-content");
    if (p == npos) return false;
    Tag t = ReadTag(s, p);
    if (t.kind != TagKind::Start) return false;
    head.startTag = std::string(s.substr(p, t.end - p));
    head.declaration.clear();
    size_t d = s.find("<?xml");
    if (d != npos && d < p) {
        size_t e = s.find("?>", d);
        if (e == npos || e > p) return false;
        head.declaration = std::string(s.substr(d, e + 2 - d));
    }
    std::string whole = head.declaration + head.startTag + "</office:document-content>";
    return IsWellFormedXml(whole);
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

// The text of a damaged stretch of a paragraph, as XML character data: tags are left out
// (spaces, tabs and line breaks become blanks), bytes that are no XML character are dropped,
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
            std::string_view name = s.substr(i + 1, close - i - 1);
            for (const char* blank : {"text:s", "text:tab", "text:line-break"}) {
                size_t len = std::strlen(blank);
                if (name.substr(0, len) == blank && (name.size() == len || IsNameEnd(name[len])))
                    out += ' ';
            }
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

bool IsParagraphStart(std::string_view s, size_t p)
{
    std::string_view head = s.substr(p, 8);
    return head.size() == 8 && (head.substr(0, 7) == "<text:p" || head.substr(0, 7) == "<text:h") &&
           IsNameEnd(head[7]);
}

class BodyCopier {
public:
    BodyCopier(std::string_view s, const std::vector<int64_t>& markers,
               const OdfFragmentChecker& checker, std::string& out, RebuiltContentStats& stats)
        : m_s(s), m_markers(markers), m_checker(checker), m_out(out), m_stats(stats)
    {
    }

    // Walks the body from pos and copies every outermost element of the kinds kept.
    void Walk(size_t pos)
    {
        std::vector<std::string_view> open;   // names of the elements open around the walk
        size_t candidateDepth = npos;         // depth of the open outermost element, if any
        size_t candidateBegin = 0;
        size_t hiddenDepth = npos;
        for (Tag t = NextTag(m_s, pos); t.begin != npos; t = NextTag(m_s, t.end)) {
            if (t.kind == TagKind::Broken || t.kind == TagKind::Other) continue;
            if (t.kind == TagKind::Start || t.kind == TagKind::Empty) {
                bool free = candidateDepth == npos && hiddenDepth == npos;
                if (free && IsHiddenContainer(t.name) && t.kind == TagKind::Start) {
                    hiddenDepth = open.size();
                } else if (free && IsBodyKind(t.name)) {
                    if (t.kind == TagKind::Empty) {
                        Offer(t.begin, t.end);
                        continue;
                    }
                    candidateDepth = open.size();
                    candidateBegin = t.begin;
                }
                if (t.kind == TagKind::Start) open.push_back(t.name);
                continue;
            }
            // An end tag.
            if (t.name == "office:text") break;
            auto it = std::find(open.rbegin(), open.rend(), t.name);
            if (it == open.rend()) continue;   // stray end tag: nothing to close
            size_t depth = open.size() - 1 - static_cast<size_t>(it - open.rbegin());
            bool nested = depth == open.size() - 1;
            open.resize(depth);
            if (hiddenDepth != npos && depth <= hiddenDepth) hiddenDepth = npos;
            if (candidateDepth != npos && depth <= candidateDepth) {
                if (nested && depth == candidateDepth) Offer(candidateBegin, t.end);
                else Salvage(candidateBegin, t.end);
                candidateDepth = npos;
            }
        }
        Flush();
        if (candidateDepth != npos) Salvage(candidateBegin, m_s.size());
    }

private:
    // Whole outermost elements wait in a run and are checked together (one parse for a run
    // of intact elements); the run is flushed before anything else is written, so the output
    // keeps document order.
    static constexpr size_t kRunLength = 256;

    void Offer(size_t begin, size_t end)
    {
        m_pending.emplace_back(begin, end);
        if (m_pending.size() >= kRunLength) Flush();
    }

    void Flush()
    {
        std::vector<std::pair<size_t, size_t>> run;
        run.swap(m_pending);
        CheckRun(run, 0, run.size());
    }

    // Copies the elements [from, to) of run that pass the check, halving a run that fails
    // until the broken elements are found; those are rescued piece by piece.
    void CheckRun(const std::vector<std::pair<size_t, size_t>>& run, size_t from, size_t to)
    {
        if (from >= to) return;
        std::vector<std::string_view> pieces;
        for (size_t i = from; i < to; ++i)
            pieces.push_back(m_s.substr(run[i].first, run[i].second - run[i].first));
        if (m_checker.AcceptsAll(pieces)) {
            for (std::string_view piece : pieces) m_out.append(piece);
            m_stats.bodyElements += static_cast<int>(pieces.size());
            return;
        }
        if (to - from == 1) {
            ++m_stats.dropped;
            Salvage(run[from].first, run[from].second);
            return;
        }
        size_t middle = from + (to - from) / 2;
        CheckRun(run, from, middle);
        CheckRun(run, middle, to);
    }

    // The element at begin is broken: a paragraph keeps its text as a plain paragraph, and the
    // located elements inside are tried one by one.
    void Salvage(size_t begin, size_t end)
    {
        Flush();
        if (IsParagraphStart(m_s, begin)) PlainParagraph(begin, end);
        Rescue(begin + 1, end);
    }

    // Writes the text of the broken paragraph at p as a new, plain paragraph with the same
    // style. Its text ends at the first paragraph end tag, the next located element or end.
    void PlainParagraph(size_t p, size_t end)
    {
        Tag start = ReadTag(m_s, p);
        if (start.kind != TagKind::Start) return;
        auto next = std::upper_bound(m_markers.begin(), m_markers.end(), static_cast<int64_t>(p));
        size_t stop = std::min(end, next == m_markers.end() ? m_s.size() : static_cast<size_t>(*next));
        for (const char* closer : {"</text:p>", "</text:h>"}) stop = std::min(stop, FindFrom(m_s, start.end, closer));
        if (stop < start.end) return;
        std::string text = PlainText(m_s.substr(start.end, stop - start.end));
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
        std::string_view tag = m_s.substr(p, start.end - p);
        bool heading = start.name == "text:h";
        std::string piece = heading ? "<text:h" : "<text:p";
        std::string style = PlainAttribute(tag, "text:style-name");
        if (!style.empty()) piece += " text:style-name=\"" + style + "\"";
        std::string level = PlainAttribute(tag, "text:outline-level");
        if (heading && !level.empty() && level.find_first_not_of("0123456789") == std::string::npos)
            piece += " text:outline-level=\"" + level + "\"";
        piece += ">" + text + (heading ? "</text:h>" : "</text:p>");
        if (!m_checker.Accepts(piece)) return;
        m_out += piece;
        ++m_stats.plainParagraphs;
        m_rescuedUpTo = std::max(m_rescuedUpTo, stop);
    }

    // Tries every located paragraph and table that starts inside [begin, end), in order,
    // skipping those inside one already rescued. Callers start one byte after a broken
    // element's own start tag, which has been tried already.
    void Rescue(size_t begin, size_t end)
    {
        auto first = std::lower_bound(m_markers.begin(), m_markers.end(),
                                      static_cast<int64_t>(begin));
        for (auto it = first; it != m_markers.end() && *it < static_cast<int64_t>(end); ++it) {
            size_t p = static_cast<size_t>(*it);
            if (p < m_rescuedUpTo) continue;   // inside a piece already rescued
            size_t e = FindElementEnd(m_s, p);
            if (e != npos && e <= end && m_checker.Accepts(m_s.substr(p, e - p))) {
                m_out.append(m_s.substr(p, e - p));
                ++m_stats.rescuedElements;
                m_rescuedUpTo = e;
                continue;
            }
            if (e != npos) ++m_stats.dropped;
            if (IsParagraphStart(m_s, p)) PlainParagraph(p, end);
        }
    }

    std::string_view m_s;
    const std::vector<int64_t>& m_markers;
    const OdfFragmentChecker& m_checker;
    std::string& m_out;
    RebuiltContentStats& m_stats;
    size_t m_rescuedUpTo = 0;
    std::vector<std::pair<size_t, size_t>> m_pending;   // whole elements not yet checked
};

std::vector<int64_t> SortedInRange(std::vector<int64_t> v, size_t size)
{
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](int64_t p) { return p < 0 || static_cast<size_t>(p) >= size; }),
            v.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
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

std::string BuildRebuiltContent(const RebuiltContentInput& input, RebuiltContentStats* stats)
{
    RebuiltContentStats local;
    RebuiltContentStats& st = stats ? *stats : local;
    st = RebuiltContentStats{};
    std::string_view s = input.salvaged;

    Head head;
    if (ReadHead(s, head)) {
        st.ownStartTag = true;
    } else {
        ReadHead(input.templateContent, head);
    }
    OdfFragmentChecker checker(head.startTag);

    std::string out;
    out.reserve(s.size() + 1024);
    if (!head.declaration.empty()) out += head.declaration + "\n";
    out += head.startTag;

    std::string_view fonts = ReadFontFaces(s);
    if (!fonts.empty() && checker.Accepts(fonts)) {
        st.ownFontFaces = true;
    } else {
        fonts = ReadFontFaces(input.templateContent);
        if (!checker.Accepts(fonts)) fonts = {};
    }
    out.append(fonts);

    out += "<office:automatic-styles>";
    size_t copiedUpTo = 0;
    for (int64_t p64 : SortedInRange(input.styleStarts, s.size())) {
        size_t p = static_cast<size_t>(p64);
        if (p < copiedUpTo) continue;
        size_t e = FindElementEnd(s, p);
        if (e == npos) continue;
        std::string_view piece = s.substr(p, e - p);
        if (checker.Accepts(piece)) {
            out.append(piece);
            ++st.styles;
            copiedUpTo = e;
        } else {
            ++st.dropped;
        }
    }
    out += "</office:automatic-styles>";

    out += "<office:body><office:text>";
    size_t bodyStart = 0;
    size_t textTag = FindStartTag(s, "office:text");
    if (textTag != npos) {
        Tag t = ReadTag(s, textTag);
        if (t.kind == TagKind::Start) bodyStart = t.end;
    }
    std::vector<int64_t> markers = SortedInRange(input.bodyStarts, s.size());
    BodyCopier copier(s, markers, checker, out, st);
    copier.Walk(bodyStart);
    out += " </office:text></office:body></office:document-content>";
    return out;
}
