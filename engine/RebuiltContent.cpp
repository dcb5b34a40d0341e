#include "engine/RebuiltContent.h"

#include "engine/OdfPackageXml.h"

#include <algorithm>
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
                else Rescue(candidateBegin + 1, t.end);
                candidateDepth = npos;
            }
        }
        if (candidateDepth != npos) Rescue(candidateBegin + 1, m_s.size());
    }

private:
    // A whole outermost element: copied when it passes the check, else rescued piece by piece.
    void Offer(size_t begin, size_t end)
    {
        std::string_view piece = m_s.substr(begin, end - begin);
        if (m_checker.Accepts(piece)) {
            m_out.append(piece);
            ++m_stats.bodyElements;
        } else {
            ++m_stats.dropped;
            Rescue(begin + 1, end);
        }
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
            if (e == npos || e > end) continue;
            std::string_view piece = m_s.substr(p, e - p);
            if (m_checker.Accepts(piece)) {
                m_out.append(piece);
                ++m_stats.rescuedElements;
                m_rescuedUpTo = e;
            } else {
                ++m_stats.dropped;
            }
        }
    }

    std::string_view m_s;
    const std::vector<int64_t>& m_markers;
    const OdfFragmentChecker& m_checker;
    std::string& m_out;
    RebuiltContentStats& m_stats;
    size_t m_rescuedUpTo = 0;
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
