// The preview page output.html: one styled <p> per text item, a </p> at every paragraph end,
// plain bordered tables for table cells. Texts and style values keep their bytes exactly
// (a UTF-8 document gives a UTF-8 page): the entity and character references of the document
// pass through as they stand, and so do the document's own elements in a text, which a browser
// ignores. The page is inert: markup in a text that is not the document's own (an element
// outside its namespaces, an attribute without a prefix such as an event attribute, anything
// that is not a whole tag) is written as text, and a style value that could load anything
// (url(), escapes, several declarations) is left out. Bytes the salvage of a damaged document
// could not recover show as one mark a stretch, without the fragments of markup between them.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/FsPath.h"
#include "core/LostFragments.h"
#include "core/WorkFiles.h"
#include "engine/ContentParser.h"
#include "engine/JoinedThreads.h"
#include "engine/NameKey.h"

namespace {

constexpr std::string_view kParagraphEnd = "####";
// A run of <text:s> spaces is written out in full up to this count; beyond it the rest are
// dropped, so a damaged count cannot blow up the page.
constexpr unsigned long kMaxSpaceRun = 100;
// What a tab element shows as, and the spaces a run of <text:s> is written from.
constexpr std::string_view kTabSpan = "<span style=\"white-space:pre\">&#9;</span>";
constexpr std::string_view kSpaces =
    "                                                  "
    "                                                  ";
static_assert(kSpaces.size() == kMaxSpaceRun, "a whole run of spaces at most");

// Buffered writer over a file descriptor: pieces are copied into a buffer (see kBufferSize), and a
// full buffer goes to a second thread that writes it while the next one fills (the copy into
// the system's cache costs about as much as making the page; a short page is written without
// that thread, whose start and hand-overs would cost more); a piece larger than a buffer
// (the text of a huge paragraph) is written straight from where it lies. Every write is
// checked: a page that could not be written whole is removed and reported as failed.
class PageFile {
public:
    // With `writerThread`, full buffers are written by a second thread; otherwise here.
    explicit PageFile(bool writerThread)
        : m_capacity(writerThread ? kBufferSize : kLoneBufferSize),
          m_buffer(new char[m_capacity]),
          m_spare(writerThread ? new char[m_capacity] : nullptr)
    {
    }
    ~PageFile()
    {
        StopWriter();
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());  // never closed on purpose: an exception ended the page
        }
    }
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    // Creates the page without following a link at its path and without replacing one: a
    // link, a pipe or anything else that is not a regular file there makes the page fail.
    bool Create(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (m_fd < 0) return false;
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_path = path;
        return true;
    }
    // Inlined at every call, so that a fixed piece is copied without a call.
    __attribute__((always_inline)) void Put(std::string_view bytes)
    {
        if (bytes.size() <= m_capacity - m_used) {
            if (!bytes.empty()) std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
            m_used += bytes.size();
            return;
        }
        PutLarge(bytes);
    }
    template <std::size_t N>
    __attribute__((always_inline)) void Put(const char (&bytes)[N])
    {
        Put(std::string_view(bytes, N - 1));
    }
    // True when every byte reached the file and it closed cleanly; otherwise the partial page
    // is removed.
    bool Close()
    {
        bool ok = HandOff() && WaitForWriter();
        StopWriter();
        if (m_failed.load()) ok = false;
        if (::close(m_fd) != 0) ok = false;
        m_fd = -1;
        if (!ok) ::unlink(m_path.c_str());
        return ok;
    }
    // Ends a page that will not be finished: the partial page goes.
    void Abandon()
    {
        StopWriter();
        if (m_fd < 0) return;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
    }
    bool Failed() const { return m_failed.load(std::memory_order_relaxed); }

private:
    // A piece that does not fit in what is left of the buffer: the buffer goes out first; a
    // piece of a buffer's size or more is written as it stands, once what went before is.
    void PutLarge(std::string_view bytes)
    {
        if (!HandOff()) return;
        if (bytes.size() < m_capacity) {
            std::memcpy(m_buffer.get(), bytes.data(), bytes.size());
            m_used = bytes.size();
        } else if (WaitForWriter() && !WriteAllBytes(m_fd, bytes.data(), bytes.size())) {
            m_failed = true;
        }
    }

    // Gives the filled part of the buffer to the writing thread (started with the first full
    // buffer) and goes on with the spare one; without a writing thread, writes it here. False
    // once a write failed.
    bool HandOff()
    {
        if (m_failed.load()) {
            m_used = 0;
            return false;
        }
        if (m_used == 0) return true;
        if (!m_spare) {
            if (!WriteAllBytes(m_fd, m_buffer.get(), m_used)) m_failed = true;
            m_used = 0;
            return !m_failed.load();
        }
        if (!m_writer.joinable()) {
            try {
                m_writer = std::thread(&PageFile::WriteLoop, this);
            } catch (...) {
                // No second thread: the buffer is written here.
                if (!WriteAllBytes(m_fd, m_buffer.get(), m_used)) m_failed = true;
                m_used = 0;
                return !m_failed.load();
            }
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pending == 0; });
        std::swap(m_buffer, m_spare);
        m_pending = m_used;
        m_used = 0;
        m_changed.notify_all();
        return !m_failed.load();
    }
    // Waits until the writing thread has written what it was given; false once a write failed.
    bool WaitForWriter()
    {
        if (m_writer.joinable()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_pending == 0; });
        }
        return !m_failed.load();
    }
    void StopWriter()
    {
        if (!m_writer.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_writer.join();
    }
    void WriteLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_pending != 0 || m_stop; });
            if (m_pending == 0) return;  // stopped with nothing left to write
            const std::size_t size = m_pending;
            lock.unlock();
            if (!m_failed.load() && !WriteAllBytes(m_fd, m_spare.get(), size)) m_failed = true;
            lock.lock();
            m_pending = 0;
            m_changed.notify_all();
        }
    }

    static constexpr std::size_t kBufferSize = 1 << 20;
    // Without the writing thread a smaller buffer, which stays in the processor's cache for the
    // system's copy and takes a few fresh pages instead of a megabyte's (its writes are few
    // beside the page's making either way).
    static constexpr std::size_t kLoneBufferSize = 128 << 10;
    const std::size_t m_capacity;
    int m_fd = -1;
    std::string m_path;
    std::unique_ptr<char[]> m_buffer;  // being filled
    std::unique_ptr<char[]> m_spare;   // being written by the writing thread while m_pending > 0
    std::size_t m_used = 0;
    std::atomic<bool> m_failed{false};
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_pending = 0;  // bytes of m_spare the writing thread is to write (0: idle)
    bool m_stop = false;
};

// A style value goes into a style attribute of the page: it must not be able to load anything
// or add declarations of its own. Plain CSS values (names, lengths, colours, quoted font names)
// never hold these bytes; "&" is out because the browser decodes references in the attribute.
bool IsSafeStyleValue(std::string_view value)
{
    for (char c : value) {
        if (c == '(' || c == ')' || c == '\\' || c == ';' || c == '{' || c == '}' || c == '<' || c == '>' ||
            c == '"' || c == '&' || c == '@' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

// A value longer than its field's limit is left out too: the parser drops such values, and a
// list made elsewhere is held to the same bound, so no value repeated on every item can make
// the page grow beyond a small multiple of the document.
bool IsSet(const StyledItem& styled, int field)
{
    const SharedText& value = styled.Field(field);
    return !value.empty() && value != "NULL" && value.size() <= StyleValueLimit(field) &&
           IsSafeStyleValue(value.view());
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.size() - at >= prefix.size() &&
           std::memcmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

// The white-space elements of a text, whole or up to their attributes' values.
constexpr std::string_view kTextPrefix = "<text:";
constexpr std::string_view kTabElement = "<text:tab/>";
constexpr std::string_view kLineBreakElement = "<text:line-break/>";
constexpr std::string_view kSpaceElement = "<text:s/>";
constexpr std::string_view kSpacesElementUpToCount = "<text:s text:c=\"";
constexpr std::string_view kEmptyElementEnd = "\"/>";

// The text of a paragraph-end item (compared inline: every item is asked).
bool IsParagraphEnd(const SharedText& text)
{
    return text.size() == kParagraphEnd.size() && std::memcmp(text.data(), kParagraphEnd.data(), 4) == 0;
}

// Bytes of the names of elements and attributes: kNameStart may begin a name, kNameByte may
// go on with one.
enum : std::uint8_t { kNameStart = 1, kNameByte = 2 };
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool more = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[std::size_t(c)] = std::uint8_t((start ? kNameStart : 0) | (more ? kNameByte : 0));
    }
    return table;
}();

bool IsNameStart(char c)
{
    return (kNameBytes[static_cast<unsigned char>(c)] & kNameStart) != 0;
}
bool IsNameChar(char c)
{
    return (kNameBytes[static_cast<unsigned char>(c)] & kNameByte) != 0;
}
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Prefixes of the OpenDocument format, for a document whose root start tag was lost.
const std::vector<std::string>& FormatPrefixes()
{
    static const std::vector<std::string> prefixes = {
        "office", "style", "text", "table", "draw", "fo", "xlink", "dc", "meta", "number", "svg", "chart",
        "dr3d", "math", "form", "script", "ooo", "ooow", "oooc", "dom", "xforms", "xsd", "xsi", "rpt", "of",
        "xhtml", "grddl", "officeooo", "tableooo", "drawooo", "calcext", "loext", "field", "formx", "css3t",
        "presentation", "anim", "smil", "config", "db", "manifest"};
    return prefixes;
}

// The prefixes whose elements stand as markup; most tags of a text bear the prefix of the tag
// before, which is tried first.
class KnownPrefixes {
public:
    explicit KnownPrefixes(const std::vector<std::string>& list) : m_xmlns(std::string_view("xmlns"))
    {
        m_keys.reserve(list.size());
        for (const std::string& prefix : list) m_keys.emplace_back(prefix);
    }
    // Whether the prefix is one of the list ("xmlns" too when allowXmlns).
    bool Knows(std::string_view prefix, bool allowXmlns)
    {
        const NameKey key(prefix);
        if (m_haveLast && key == m_last) return true;
        if (allowXmlns && key == m_xmlns) return true;
        for (const NameKey& known : m_keys) {
            if (known == key) {
                m_last = known;
                m_haveLast = true;
                return true;
            }
        }
        return false;
    }

private:
    std::vector<NameKey> m_keys;  // over the list's strings, which outlive the page
    NameKey m_xmlns;
    NameKey m_last;
    bool m_haveLast = false;
};

// Index of the first byte at or after `from` that is `a` or `b`; text.size() when there is none.
// Eight bytes at a time, for the short stretches of a tag (attribute values).
inline __attribute__((always_inline)) std::size_t FindEither(std::string_view text, std::size_t from, char a,
                                                             char b)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const std::uint64_t wordA = kOnes * static_cast<unsigned char>(a);
    const std::uint64_t wordB = kOnes * static_cast<unsigned char>(b);
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t xa = word ^ wordA, xb = word ^ wordB;
        // A high bit for a zero byte of xa or xb; the lowest one marks the first match.
        const std::uint64_t hits = ((xa - kOnes) & ~xa & kHighs) | ((xb - kOnes) & ~xb & kHighs);
        if (hits != 0) return i + std::size_t(__builtin_ctzll(hits) >> 3);
    }
    for (; i < text.size(); ++i)
        if (text[i] == a || text[i] == b) return i;
    return text.size();
}

// The next "<" at or after `from`, npos when there is none. Most texts are short: they are
// searched in place, a long one with memchr.
std::size_t FindLt(std::string_view text, std::size_t from)
{
    if (from >= text.size()) return std::string_view::npos;
    if (text.size() - from > 64) return text.find('<', from);
    const std::size_t at = FindEither(text, from, '<', '<');
    return at < text.size() ? at : std::string_view::npos;
}

// Length of the qualified name prefix:local at `at` whose prefix is one of `prefixes`; 0 when
// there is none.
std::size_t QualifiedName(std::string_view text, std::size_t at, KnownPrefixes& prefixes,
                          bool allowXmlns)
{
    std::size_t i = at;
    if (i >= text.size() || !IsNameStart(text[i])) return 0;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') return 0;
    if (!prefixes.Knows(text.substr(at, i - at), allowXmlns)) return 0;
    std::size_t local = ++i;
    if (i >= text.size() || !IsNameStart(text[i])) return 0;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    return i > local ? i - at : 0;
}

// Length of the whole tag at text[lt] == '<' when it is one of the document's own elements:
// a start, end or empty tag whose element and attribute names all bear a known prefix, with
// quoted attribute values. 0 for anything else, which then goes into the page as text.
std::size_t OwnTagLength(std::string_view text, std::size_t lt, KnownPrefixes& prefixes)
{
    std::size_t i = lt + 1;
    const bool endTag = i < text.size() && text[i] == '/';
    if (endTag) ++i;
    std::size_t name = QualifiedName(text, i, prefixes, false);
    if (name == 0) return 0;
    i += name;
    for (;;) {
        std::size_t blanks = i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) return 0;
        if (text[i] == '>') return i + 1 - lt;
        if (!endTag && text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>') return i + 2 - lt;
        if (endTag || i == blanks) return 0;  // attributes are set off by blanks
        std::size_t attribute = QualifiedName(text, i, prefixes, true);
        if (attribute == 0) return 0;
        i += attribute;
        if (i + 1 >= text.size() || text[i] != '=' || (text[i + 1] != '"' && text[i + 1] != '\'')) return 0;
        // A value holds no "<": a quotation mark left open ends the tag's chances at the next
        // one, so no "<" of a text makes the search run over the rest of it.
        const char quote = text[i + 1];
        const std::size_t close = FindEither(text, i + 2, quote, '<');
        if (close >= text.size() || text[close] == '<') return 0;
        i = close + 1;
    }
}

// The document's own tags in the texts of one page. Most tags of a document are the same few
// over and over ("</text:span>", the start tag of a span of one style), and whether a tag is
// one of the document's own depends on its bytes alone: a tag whose bytes are those of an own
// tag met before is one as well and needs no second look. The tags met are kept by their bytes
// up to the first ">" (a tag that ends later, at a ">" after one inside a value, is not kept);
// they point into the texts, which stay put while the page is written. A document whose tags
// seldom repeat (bookmarks of names of their own) would pay for the keeping and gain little:
// when few of the tags looked up were met before, the tags are read without it for a while.
class OwnTags {
public:
    explicit OwnTags(const std::vector<std::string>& prefixes) : m_prefixes(prefixes) {}

    // OwnTagLength of the tag at text[lt] == '<'.
    std::size_t Length(std::string_view text, std::size_t lt)
    {
        if (m_resting > 0) {
            --m_resting;
            return OwnTagLength(text, lt, m_prefixes);
        }
        if (++m_looked == kTrial) {
            if (m_found * 4 < m_looked) m_resting = kRest;
            m_looked = m_found = 0;
        }
        const std::size_t gt = FindEither(text, lt + 1, '>', '>');
        if (gt >= text.size()) return OwnTagLength(text, lt, m_prefixes);
        const NameKey tag(text.substr(lt, gt + 1 - lt));
        NameKey& slot = m_met[std::size_t(tag.Hash() >> (64 - kMetBits))];
        if (slot == tag) {
            ++m_found;
            return tag.size;
        }
        const std::size_t length = OwnTagLength(text, lt, m_prefixes);
        if (length == tag.size) slot = tag;
        return length;
    }

private:
    static constexpr unsigned kMetBits = 9;
    // Tags looked up per trial; tags read without looking up after a trial that found few.
    static constexpr unsigned kTrial = 1024;
    static constexpr unsigned kRest = 15 * 1024;
    KnownPrefixes m_prefixes;
    std::array<NameKey, std::size_t(1) << kMetBits> m_met{};  // size 0: none kept there
    unsigned m_looked = 0, m_found = 0, m_resting = 0;
};

// Where the salvage could not recover bytes of a damaged document it writes U+FFFD: three in a
// row for a stretch lost between two decodable parts, one for each run of bytes that referred
// to output that was lost. The page shows one mark where such bytes stand, in place of the
// replacement characters, the blanks between them and the fragments of markup they frame (see
// LostFragments); a sound document holds none.
constexpr std::string_view kLostMark = "<span style=\"color:#8a8a8a;background-color:#ececec;\">[&#8230;]</span>";

// The fragments of a page's texts, surveyed when the first lost byte is met: the texts before
// it hold none, and a sound document's page costs no survey.
class LostSurvey {
public:
    // survey fills the fragments from every text of the page.
    explicit LostSurvey(std::function<void(LostFragments&)> survey) : m_survey(std::move(survey)) {}
    const LostFragments& Fragments()
    {
        if (m_survey) {
            auto survey = std::move(m_survey);
            m_survey = nullptr;
            survey(m_fragments);
        }
        return m_fragments;
    }

private:
    std::function<void(LostFragments&)> m_survey;
    LostFragments m_fragments;
};

// Writes a piece of text that holds no element, each run of lost bytes as one mark.
void PutPlain(PageFile& page, std::string_view piece, LostSurvey& survey)
{
    constexpr std::string_view mark = LostFragments::kLost;
    std::size_t at = piece.find(mark);
    if (at == std::string_view::npos) {
        page.Put(piece);
        return;
    }
    const LostFragments& lost = survey.Fragments();
    std::size_t done = 0;
    for (; at != std::string_view::npos; at = piece.find(mark, done)) {
        page.Put(piece.substr(done, at - done));
        page.Put(kLostMark);
        done = lost.LostStretchEnd(piece, at);
    }
    page.Put(piece.substr(done));
}

// Writes an item's text. The inline elements that stand for white space show as white space:
// a tab as a tab-wide space, a line break as a line break, <text:s> as its count of spaces.
// The document's other elements go into the page as they stand; any other "<" is written as
// "&lt;", so what follows it is text.
void PutText(PageFile& page, std::string_view text, OwnTags& tags, LostSurvey& lost)
{
    std::size_t done = 0;
    for (std::size_t lt = FindLt(text, 0); lt != std::string_view::npos; lt = FindLt(text, lt + 1)) {
        std::size_t end = std::string_view::npos;  // one past the element
        std::string_view replacement;
        unsigned long spaces = 0;
        // The white-space elements all begin "<text:"; the byte after it tells them apart.
        if (StartsWith(text, lt, kTextPrefix) && lt + kTextPrefix.size() < text.size()) {
            switch (text[lt + kTextPrefix.size()]) {
            case 't':
                if (StartsWith(text, lt, kTabElement)) {
                    end = lt + kTabElement.size();
                    replacement = kTabSpan;
                } else if (StartsWith(text, lt, "<text:tab ")) {
                    std::size_t close = text.find('>', lt);
                    if (close != std::string_view::npos && text[close - 1] == '/') {
                        end = close + 1;
                        replacement = kTabSpan;
                    }
                }
                break;
            case 'l':
                if (StartsWith(text, lt, kLineBreakElement)) {
                    end = lt + kLineBreakElement.size();
                    replacement = "<br>";
                }
                break;
            case 's':
                if (StartsWith(text, lt, kSpaceElement)) {
                    end = lt + kSpaceElement.size();
                    spaces = 1;
                } else if (StartsWith(text, lt, kSpacesElementUpToCount)) {
                    // At most nine digits: the count fits, and a longer run is cut below anyway.
                    std::size_t digits = lt + kSpacesElementUpToCount.size(), i = digits;
                    unsigned long count = 0;
                    while (i < text.size() && i - digits < 9 && text[i] >= '0' && text[i] <= '9')
                        count = count * 10 + unsigned(text[i++] - '0');
                    if (i > digits && StartsWith(text, i, kEmptyElementEnd)) {
                        end = i + kEmptyElementEnd.size();
                        spaces = count > kMaxSpaceRun ? kMaxSpaceRun : count;
                    }
                }
                break;
            default:
                break;
            }
        }
        if (end == std::string_view::npos) {
            const std::size_t own = tags.Length(text, lt);
            if (own == 0) {
                PutPlain(page, text.substr(done, lt - done), lost);
                page.Put("&lt;");
                done = lt + 1;
            } else {
                lt += own - 1;
            }
            continue;
        }
        PutPlain(page, text.substr(done, lt - done), lost);
        page.Put(replacement);
        if (spaces > 0) {
            page.Put("<span style=\"white-space:pre\">");
            page.Put(kSpaces.substr(0, spaces));
            page.Put("</span>");
        }
        done = end;
        lt = end - 1;
    }
    PutPlain(page, text.substr(done), lost);
}

// The bytes a style record puts around a piece: its properties up to the opening tag's end
// (after "<p style=" or "<span style=") and what closes the piece. Items of one style share
// their record, so the bytes are made once per record.
struct PieceFrame {
    explicit PieceFrame(const StyledItem& styled) : style(styled.style)
    {
        const bool underline = IsSet(styled, kUnderlineWidth);
        const bool background = IsSet(styled, kBackgroundColor);
        auto property = [&](std::string_view name, int field) {
            open.append(name);
            open.append(styled.Field(field).view());
            open.push_back(';');
        };
        open.push_back('"');
        if (IsSet(styled, kFontName)) property("font-family:", kFontName);
        if (IsSet(styled, kColor)) property("color:", kColor);
        if (IsSet(styled, kFontSize)) property("font-size:", kFontSize);
        if (IsSet(styled, kFontWeightAsian)) property("font-weight:", kFontWeightAsian);
        if (IsSet(styled, kFontStyleAsian))
            property("font-style:", kFontStyleAsian);
        else if (IsSet(styled, kFontStyle))
            property("font-style:", kFontStyle);
        open.push_back('"');
        open.push_back('>');
        if (background) {
            open.append("<span style=\"");
            property("background-color:", kBackgroundColor);
            open.append("\">");
        }
        if (underline) open.append("<u>");
        if (underline) close.append("</u>");
        if (background) close.append("</span>");
    }

    const StyleRec* style;
    std::string open;   // from the opening quotation mark through the background span and <u>
    std::string close;  // </u> and </span>, as opened
};

// The frames of the styles met so far, one per style record (a document has a few hundred),
// found by the record's address in an open-addressed table of twice their count at least.
class PieceFrames {
public:
    const PieceFrame& For(const StyledItem& styled)
    {
        if (!m_last || m_last->style != styled.style) m_last = &Find(styled);
        return *m_last;
    }

private:
    PieceFrame& Find(const StyledItem& styled)
    {
        if (2 * (m_count + 1) > m_slots.size()) Grow();
        for (std::size_t at = SlotOf(styled.style);; at = (at + 1) & (m_slots.size() - 1)) {
            std::unique_ptr<PieceFrame>& slot = m_slots[at];
            if (!slot) {
                slot = std::make_unique<PieceFrame>(styled);
                ++m_count;
                return *slot;
            }
            if (slot->style == styled.style) return *slot;
        }
    }
    std::size_t SlotOf(const StyleRec* style) const
    {
        const std::uint64_t mixed = std::uint64_t(reinterpret_cast<std::uintptr_t>(style) >> 3) * 0x9E3779B97F4A7C15ull;
        return std::size_t(mixed >> m_shift);
    }
    void Grow()
    {
        std::vector<std::unique_ptr<PieceFrame>> old(std::size_t(m_slots.empty() ? 32 : 2 * m_slots.size()));
        old.swap(m_slots);
        m_shift = 64;
        for (std::size_t size = m_slots.size(); size > 1; size >>= 1) --m_shift;
        for (std::unique_ptr<PieceFrame>& frame : old) {
            if (!frame) continue;
            std::size_t at = SlotOf(frame->style);
            while (m_slots[at]) at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = std::move(frame);
        }
    }

    std::vector<std::unique_ptr<PieceFrame>> m_slots;
    unsigned m_shift = 64;
    std::size_t m_count = 0;
    const PieceFrame* m_last = nullptr;
};

// The first piece of a paragraph opens its <p>; a piece that continues the paragraph (the text
// after or between spans) goes into a <span> of its own, so that a span boundary inside a word
// does not break the word across two blocks.
void PutStyledParagraph(PageFile& page, const StyledItem& styled, bool continuation, OwnTags& tags,
                        LostSurvey& lost, PieceFrames& frames)
{
    const PieceFrame& frame = frames.For(styled);
    if (continuation) {
        page.Put("<span style=");
    } else {
        page.Put("<p style=");
    }
    page.Put(frame.open);
    PutText(page, styled.item.text.view(), tags, lost);
    page.Put(frame.close);
    if (continuation) page.Put("</span>");
}

void PutCellParagraph(PageFile& page, const StyledItem& styled, OwnTags& tags, LostSurvey& lost)
{
    page.Put("<p>");
    PutText(page, styled.item.text.view(), tags, lost);
    page.Put("</p>");
}

bool SameCell(const StyledItem& a, const StyledItem& b)
{
    return a.item.cell.row == b.item.cell.row && a.item.cell.column == b.item.cell.column;
}

// Writes the run of table items that begins at `k`; returns the index of its last item.
std::size_t PutTableBlock(PageFile& page, const StyledItem* items, std::size_t n, std::size_t k, OwnTags& tags,
                          LostSurvey& lost)
{
    auto nextInTable = [&](std::size_t i) { return i + 1 < n && items[i + 1].item.inTable; };
    page.Put("<table border=");
    page.Put("1>");
    for (;;) {
        page.Put("<tr>");
        const std::int32_t row = items[k].item.cell.row;
        for (;;) {
            page.Put("<td>");
            PutCellParagraph(page, items[k], tags, lost);
            while (nextInTable(k) && SameCell(items[k + 1], items[k])) PutCellParagraph(page, items[++k], tags, lost);
            page.Put("</td>");
            if (nextInTable(k) && items[k + 1].item.cell.row == row) {
                ++k;
                continue;
            }
            break;
        }
        page.Put("</tr>");
        if (!nextInTable(k)) break;
        ++k;
    }
    page.Put("</table>");
    return k;
}

// While pass 6 still joins the items: waits until the item after `k` is joined or the pass
// ended, and gives the count of items the page may read.
std::size_t WaitForItems(const std::atomic<std::size_t>& ready, const std::atomic<bool>& done, std::size_t k)
{
    for (unsigned spins = 0;; ++spins) {
        const bool ended = done.load(std::memory_order_acquire);
        const std::size_t count = ready.load(std::memory_order_acquire);
        if (ended || k + 1 < count) return count;
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// The fragments of markup between lost bytes in the texts that forEach gives, each text once
// per call of it.
template <class ForEachText>
void SurveyLostFragments(LostFragments& lost, ForEachText&& forEach)
{
    forEach([&](std::string_view text) { lost.CountFramed(text); });
    lost.TakeCandidates();
    if (lost.NeedsSoundText()) forEach([&](std::string_view text) { lost.SoundText(text); });
    lost.Finish();
}

}  // namespace

int ContentParser::WriteHtml(std::wstring path)
{
    return WritePage(path, m_styledItems.data(), m_styledItems.size(), nullptr, ContentSize());
}

int ContentParser::JoinStylesAndWriteHtml(std::wstring path)
{
    // Read once, before pass 6 starts on its thread: the pass lets go of the file image.
    const std::int64_t contentSize = ContentSize();
    if (contentSize < m_joinBesidePageFrom) {
        JoinStyles();
        return WriteHtml(path);
    }
    try {
        // The list may not move while the page is written from it.
        m_styledItems.reserve(m_styledItems.size() + m_items.size());
    } catch (...) {
        JoinStyles();
        return WriteHtml(path);
    }
    JoinProgress progress;
    progress.ready.store(m_styledItems.size(), std::memory_order_relaxed);
    const StyledItem* items = m_styledItems.data();
    const std::size_t expected = m_styledItems.size() + m_items.size();
    JoinedThreads join;
    join.Start([this, &progress] { JoinItems(&progress); });
    return WritePage(path, items, expected, &progress, contentSize);
}

// The page from `count` styled items at `items`; while pass 6 still joins them (`progress`),
// `count` is the number expected, and the page follows the pass.
int ContentParser::WritePage(const std::wstring& path, const StyledItem* items, std::size_t count,
                             JoinProgress* progress, std::int64_t contentSize)
{
    try {
        PageFile page(contentSize >= m_pageWriterFrom);
        if (!page.Create(WideToFsPath(path))) return 0;
        OwnTags tags(m_namespacePrefixes.empty() ? FormatPrefixes() : m_namespacePrefixes);
        PieceFrames frames;
        // The survey reads every item: while pass 6 still joins them, once it has ended.
        LostSurvey lost([&](LostFragments& fragments) {
            std::size_t all = count;
            if (progress) {
                while (!progress->done.load(std::memory_order_acquire))
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                all = progress->ready.load(std::memory_order_acquire);
            }
            SurveyLostFragments(fragments, [&](auto&& visit) {
                for (std::size_t i = 0; i < all; ++i) visit(items[i].item.text.view());
            });
        });
        page.Put("<Html><body>");
        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);

        std::size_t n = progress ? 0 : count;
        for (std::size_t k = 0;; ++k) {
            if (progress && k + 1 >= n) n = WaitForItems(progress->ready, progress->done, k);
            if (k >= n) break;
            if (m_stop.StopRequested()) break;
            if (m_hProgressWnd) SendProgressPos(m_hProgressWnd, int(unsigned(k * 100 / std::max(count, k + 1))));
            if (items[k].item.inTable) {
                k = PutTableBlock(page, items, n, k, tags, lost);
            } else if (!IsParagraphEnd(items[k].item.text)) {
                const bool continuation = k > 0 && !items[k - 1].item.inTable &&
                                          !IsParagraphEnd(items[k - 1].item.text);
                PutStyledParagraph(page, items[k], continuation, tags, lost, frames);
            }
            // Tail: an empty paragraph shows as a blank line; a paragraph end closes the <p>.
            if (k + 1 < n) {
                const bool end = IsParagraphEnd(items[k].item.text);
                if (end && IsParagraphEnd(items[k + 1].item.text)) {
                    page.Put("<p>&nbsp;</p>");
                } else if (end && items[k].item.paraEnd) {
                    page.Put("</p>");
                }
            }
            if (page.Failed()) {
                page.Abandon();
                return 0;
            }
        }
        page.Put("</body> </html>");
        if (!page.Close()) return 0;
        SendProgressPos(m_hProgressWnd, 100);
        return 1;
    } catch (...) {
        return FailedPass();
    }
}
