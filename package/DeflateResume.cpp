#include "package/DeflateResume.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace deflate_resume {

namespace {

// Reads deflate's bit order (least significant bit of each byte first) from a buffer; reading
// past its end fails. Each read is one unaligned load where eight bytes are left.
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size, std::uint64_t bit)
        : m_data(data), m_size(size), m_bits(static_cast<std::uint64_t>(size) * 8), m_bit(bit) {}
    // count: at most 32.
    bool Get(unsigned count, unsigned& value)
    {
        if (m_bit + count > m_bits) return false;
        value = static_cast<unsigned>(Peek() & ((std::uint64_t{1} << count) - 1));
        m_bit += count;
        return true;
    }
    // The next bits without taking them (zeros past the end).
    std::uint64_t Peek() const
    {
        const std::size_t byte = static_cast<std::size_t>(m_bit >> 3);
        std::uint64_t value = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&value, m_data + byte, 8);   // deflate's bit order is little-endian
        } else {
            for (std::size_t i = 0; byte + i < m_size && i < 8; ++i)
                value |= static_cast<std::uint64_t>(m_data[byte + i]) << (8 * i);
        }
        return value >> (m_bit & 7);
    }
    bool Skip(unsigned count)
    {
        if (m_bit + count > m_bits) return false;
        m_bit += count;
        return true;
    }
    std::uint64_t Position() const { return m_bit; }
    std::uint64_t End() const { return m_bits; }

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::uint64_t m_bits;
    std::uint64_t m_bit;
};

// Three bits of a code-length code length each, two at a time: their share of the code
// space in units of 2^-7 (a length of 0 takes none).
struct PairShares {
    unsigned char share[64];
    PairShares()
    {
        for (unsigned pair = 0; pair < 64; ++pair) {
            const unsigned low = pair & 7, high = pair >> 3;
            share[pair] = static_cast<unsigned char>((low ? 128u >> low : 0) + (high ? 128u >> high : 0));
        }
    }
};

// A dynamic block header whose counts are in range and whose code-length code is complete, as
// zlib requires; the rest of the header is left to the trial inflate. bits: the header's bits
// from its first (at least 57 valid); next: those from 17 bits on.
bool PlausibleDynamicHeader(std::uint64_t bits, std::uint64_t next)
{
    static const PairShares pairs;
    const unsigned literals = static_cast<unsigned>(bits >> 3) & 31;
    const unsigned distances = static_cast<unsigned>(bits >> 8) & 31;
    if (literals > 29 || distances > 29) return false;
    const unsigned count = (static_cast<unsigned>(bits >> 13) & 15) + 4;
    // The order in which the lengths come does not matter for completeness; lengths past the
    // count are masked to 0.
    std::uint64_t fields = next & ((std::uint64_t{1} << (3 * count)) - 1);
    unsigned kraft = 0;
    for (int i = 0; i < 10; ++i, fields >>= 6) kraft += pairs.share[fields & 63];
    return kraft == 128;
}

} // namespace

const unsigned char* UnknownWindow()
{
    static const unsigned char window[kWindowSize] = {};   // every byte kUnknownByte
    static_assert(kUnknownByte == 0, "the window is zero-initialised");
    return window;
}

bool LooksLikeText(const unsigned char* data, std::size_t size)
{
    unsigned pending = 0;   // continuation bytes still due in a UTF-8 sequence
    unsigned stray = 0;     // continuation bytes allowed after unknown bytes (their lead may be lost)
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned c = data[i];
        if (c == kUnknownByte) {
            pending = 0;
            stray = 3;
            continue;
        }
        if (c >= 0x80 && c < 0xC0) {
            if (pending > 0) {
                --pending;
            } else if (stray > 0) {
                --stray;
            } else {
                return false;
            }
            continue;
        }
        if (pending > 0) return false;   // a sequence cut short
        stray = 0;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            if (c == 0x7F) return false;
        } else if (c >= 0xC2 && c <= 0xDF) {
            pending = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            pending = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            pending = 3;
        } else {
            return false;
        }
    }
    return true;
}

void XmlWatch::Lost()
{
    m_state = State::Unknown;
    m_pending = 0;
    m_stray = 3;
}

namespace {

bool IsSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameStart(unsigned c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

} // namespace

namespace {

// The bytes that end a run of plain text, of an attribute value and of a name: what the
// byte-by-byte rules below must see. Everything else is passed over a run at a time.
struct RunTables {
    bool textEnd[256];
    bool valueEnd[256];
    bool nameChar[256];
    RunTables()
    {
        for (unsigned c = 0; c < 256; ++c) {
            const bool special = c >= 0x80 || c == 0x7F || (c < 0x20 && !IsSpace(c)) || c == '<' || c == '&';
            textEnd[c] = special;
            valueEnd[c] = special || c == '"' || c == '\'';
            nameChar[c] = c < 0x80 && IsNameChar(c);
        }
    }
};
// Built once, before any watch runs: the runs look bytes up in them for every byte.
const RunTables kRuns;

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// The top bit of each of eight bytes (read little-endian) that a run of text (and, with value,
// of an attribute value) may have to stop at: a byte below 0x20 or from 0x7F up, '<', '&', or a
// quote. The lowest bit set is exact (bits above it may be set by a borrow); a space below 0x20
// is marked too, though a run goes on over it.
std::uint64_t RunEndCandidates(std::uint64_t x, bool value)
{
    const auto zeros = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::uint64_t found = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) | zeros(x ^ (kOnes * '<')) |
                          zeros(x ^ (kOnes * '&')) | zeros(x ^ (kOnes * 0x7F));
    if (value) found |= zeros(x ^ (kOnes * '"')) | zeros(x ^ (kOnes * '\''));
    return found;
}

// The top bit of each of eight bytes that ends a run at an unknown place, exactly: a byte below
// 0x20 (other than an unknown byte where unknownAllowed) or from 0x7F up, '<' or '>'. Sums of
// the bytes' low seven bits never carry into the next byte.
std::uint64_t UnknownRunEnds(std::uint64_t x, bool unknownAllowed)
{
    constexpr std::uint64_t lows = ~kHighs;
    const auto isZero = [](std::uint64_t v) { return ~(((v & lows) + lows) | v) & kHighs; };
    const std::uint64_t below20 = ~(((x & lows) + kOnes * 0x60) | x) & kHighs;
    const std::uint64_t controls = unknownAllowed ? below20 & ~isZero(x ^ (kOnes * kUnknownByte)) : below20;
    return (x & kHighs) | controls | isZero(x ^ (kOnes * '<')) | isZero(x ^ (kOnes * '>')) |
           isZero(x ^ (kOnes * 0x7F));
}

int LowestByte(std::uint64_t bits) { return __builtin_ctzll(bits) >> 3; }

} // namespace

inline bool XmlWatch::SkipRun(const unsigned char* data, std::size_t size, std::size_t& i, bool unknownAllowed,
                       std::size_t* certain)
{
    const RunTables& runs = kRuns;
    const std::size_t start = i;
    switch (m_state) {
    case State::Text:
        i = SkipPlain(data, size, i, runs.textEnd, false);
        break;
    case State::Value:
        i = SkipPlain(data, size, i, runs.valueEnd, true);
        break;
    case State::Name:
    case State::AttrName:
        while (i < size && runs.nameChar[data[i]]) ++i;
        break;
    case State::Unknown:
        return SkipUnknown(data, size, i, unknownAllowed);
    default:
        return true;
    }
    if (i != start) {
        m_stray = 0;
        if (certain) *certain += i - start;
    }
    return i != size;
}

inline std::size_t XmlWatch::SkipPlain(const unsigned char* data, std::size_t size, std::size_t i, const bool* ends,
                                bool value)
{
    for (std::uint64_t x; i + 8 <= size;) {
        std::memcpy(&x, data + i, 8);
        const std::uint64_t candidates = RunEndCandidates(x, value);
        if (candidates == 0) {
            i += 8;
            continue;
        }
        i += LowestByte(candidates);
        if (ends[data[i]]) return i;
        ++i;   // a space below 0x20
    }
    while (i < size && !ends[data[i]]) ++i;
    return i;
}

inline bool XmlWatch::SkipUnknown(const unsigned char* data, std::size_t size, std::size_t& i, bool unknownAllowed)
{
    // Nothing but '<' and '>' moves the place on, so printable ASCII and unknown bytes pass a
    // run at a time (after an unknown byte, as Lost() leaves it).
    const std::size_t start = i;
    bool unknownLast = false;
    while (i < size) {
#ifdef __SSE2__
        // Sixteen bytes at a time, where the processor compares them so (signed: the bytes from
        // 0x80 up are below 0x20).
        for (; i + 16 <= size; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            __m128i passes = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
            passes = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                      passes);
            const __m128i unknown = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kUnknownByte)));
            if (unknownAllowed) passes = _mm_or_si128(passes, unknown);
            const unsigned ends = ~static_cast<unsigned>(_mm_movemask_epi8(passes)) & 0xFFFFu;
            const std::size_t passed = ends == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(ends));
            if (passed > 0) unknownLast = data[i + passed - 1] == kUnknownByte;
            if (ends != 0) {
                i += passed;
                break;
            }
        }
#endif
        // Eight bytes at a time.
        for (std::uint64_t x; i + 8 <= size;) {
            std::memcpy(&x, data + i, 8);
            const std::uint64_t ends = UnknownRunEnds(x, unknownAllowed);
            const std::size_t passed = ends == 0 ? 8 : static_cast<std::size_t>(LowestByte(ends));
            if (passed > 0) unknownLast = data[i + passed - 1] == kUnknownByte;
            i += passed;
            if (ends != 0) break;
        }
        if (i == size) break;
        const unsigned c = data[i];
        if (c == kUnknownByte && unknownAllowed) {
            unknownLast = true;
        } else if (c >= 0x20 && c < 0x7F && c != '<' && c != '>') {
            unknownLast = false;
        } else {
            break;
        }
        ++i;
    }
    if (i != start) m_stray = unknownLast ? 3 : 0;
    return i != size;
}

inline bool XmlWatch::TakeUtf8(unsigned c)
{
    // Continuation bytes only where a sequence wants them (or just after an unknown byte).
    if (c >= 0x80 && c < 0xC0) {
        if (m_pending > 0) {
            --m_pending;
        } else if (m_stray > 0) {
            --m_stray;
        } else {
            return false;
        }
        return true;
    }
    if (m_pending > 0) return false;   // a sequence cut short
    m_stray = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        m_pending = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        m_pending = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
        m_pending = 3;
    } else if (c >= 0x80 || c == 0x7F || (c < 0x20 && !IsSpace(c))) {
        return false;
    }
    return true;
}

inline bool XmlWatch::Step(unsigned c)
{
    switch (m_state) {
    case State::Unknown: return StepUnknown(c);
    case State::Text: return StepText(c);
    case State::Open: return StepOpen(c);
    case State::EndName: return StepEndName(c);
    case State::Name: return StepName(c);
    case State::InTag: return StepInTag(c);
    case State::AttrName: return StepAttrName(c);
    case State::AfterName: return StepAfterName(c);
    case State::AfterEquals: return StepAfterEquals(c);
    case State::Value: return StepValue(c);
    case State::AfterValue: return StepAfterValue(c);
    case State::Close: return StepClose(c);
    case State::Entity: return StepEntity(c);
    case State::Pi: return StepPi(c);
    case State::PiEnd: return StepPiEnd(c);
    }
    return true;
}

inline bool XmlWatch::StepUnknown(unsigned c)
{
    if (c == '<') m_state = State::Open;
    else if (c == '>') m_state = State::Text;
    return true;
}

inline bool XmlWatch::StepText(unsigned c)
{
    if (c == '<') m_state = State::Open;
    else if (c == '&') BeginEntity(State::Text);
    return true;
}

inline bool XmlWatch::StepOpen(unsigned c)
{
    if (c == '/') m_state = State::EndName;
    else if (c == '?') m_state = State::Pi;
    else if (c == '!') m_state = State::Unknown;   // comment, CDATA or declaration
    else if (IsNameStart(c)) m_state = State::Name;
    else return false;
    return true;
}

inline bool XmlWatch::StepEndName(unsigned c)
{
    if (!IsNameStart(c)) return false;
    m_state = State::Name;
    return true;
}

inline bool XmlWatch::StepName(unsigned c)
{
    if (IsSpace(c)) m_state = State::InTag;
    else if (c == '>') m_state = State::Text;
    else if (c == '/') m_state = State::Close;
    else if (!IsNameChar(c)) return false;
    return true;
}

inline bool XmlWatch::StepInTag(unsigned c)
{
    if (IsNameStart(c)) m_state = State::AttrName;
    else if (c == '>') m_state = State::Text;
    else if (c == '/') m_state = State::Close;
    else if (!IsSpace(c)) return false;
    return true;
}

inline bool XmlWatch::StepAttrName(unsigned c)
{
    if (c == '=') m_state = State::AfterEquals;
    else if (IsSpace(c)) m_state = State::AfterName;
    else if (!IsNameChar(c)) return false;
    return true;
}

inline bool XmlWatch::StepAfterName(unsigned c)
{
    if (c == '=') m_state = State::AfterEquals;
    else if (!IsSpace(c)) return false;
    return true;
}

inline bool XmlWatch::StepAfterEquals(unsigned c)
{
    if (c == '"' || c == '\'') {
        m_quote = static_cast<unsigned char>(c);
        m_state = State::Value;
        return true;
    }
    return IsSpace(c);
}

inline bool XmlWatch::StepValue(unsigned c)
{
    if (c == m_quote) m_state = State::AfterValue;
    else if (c == '<') return false;
    else if (c == '&') BeginEntity(State::Value);
    return true;
}

inline bool XmlWatch::StepAfterValue(unsigned c)
{
    if (IsSpace(c)) m_state = State::InTag;
    else if (c == '>') m_state = State::Text;
    else if (c == '/') m_state = State::Close;
    else return false;
    return true;
}

inline bool XmlWatch::StepClose(unsigned c)
{
    if (c != '>') return false;
    m_state = State::Text;
    return true;
}

inline void XmlWatch::BeginEntity(State returnTo)
{
    m_entityReturn = returnTo;
    m_entityLength = 0;
    m_state = State::Entity;
}

inline bool XmlWatch::StepEntity(unsigned c)
{
    if (c == ';' && m_entityLength > 0) {
        m_state = m_entityReturn;
    } else if ((m_entityLength == 0 && (c == '#' || IsNameStart(c))) ||
               (m_entityLength > 0 && m_entityLength < 10 && IsNameChar(c))) {
        ++m_entityLength;
    } else {
        return false;
    }
    return true;
}

inline bool XmlWatch::StepPi(unsigned c)
{
    if (c == '?') m_state = State::PiEnd;
    return true;
}

inline bool XmlWatch::StepPiEnd(unsigned c)
{
    if (c == '>') m_state = State::Text;
    else if (c != '?') m_state = State::Pi;
    return true;
}

namespace {

bool IsAsciiNameStart(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
// Printable ASCII or a space: what the UTF-8 rules take without a word when no sequence is due.
bool IsPlainAscii(unsigned c) { return (c >= 0x20 && c < 0x7F) || IsSpace(c); }

// The length of the whole UTF-8 sequence that begins at data[i] (a lead byte and the
// continuation bytes it asks for), or 0 when none begins there or it does not end within size.
std::size_t Utf8SequenceAt(const unsigned char* data, std::size_t size, std::size_t i)
{
    const unsigned c = data[i];
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    else return 0;
    if (size - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if (data[i + k] < 0x80 || data[i + k] >= 0xC0) return 0;
    return length;
}

} // namespace

// The place in the markup is the place in this code: a jump per byte that moves it on, where
// the rules one byte at a time would look the state up for every byte (most of a document's
// markup is tags, whose runs are short).
std::size_t XmlWatch::FastRun(const unsigned char* data, std::size_t size, std::size_t i, bool& failed)
{
    const RunTables& runs = kRuns;
    const std::size_t start = i;
    unsigned c = 0;
    switch (m_state) {
    case State::Text: goto text;
    case State::Open: goto open;
    case State::EndName: goto endName;
    case State::Name: goto name;
    case State::InTag: goto inTag;
    case State::AttrName: goto attrName;
    case State::AfterName: goto afterName;
    case State::AfterEquals: goto afterEquals;
    case State::Value: goto value;
    case State::AfterValue: goto afterValue;
    case State::Close: goto close;
    default: return i;   // entities, processing instructions and unknown places go byte by byte
    }
text:
    m_state = State::Text;
    for (;;) {
        i = SkipPlain(data, size, i, runs.textEnd, false);
        if (i == size) goto done;
        c = data[i];
        if (c == '<') {
            ++i;
            goto open;
        }
        const std::size_t sequence = c >= 0x80 ? Utf8SequenceAt(data, size, i) : 0;
        if (sequence == 0) goto done;   // an entity, a control byte or a sequence cut short
        i += sequence;
    }
open:
    m_state = State::Open;
    if (i == size) goto done;
    c = data[i];
    if (c == '/') {
        ++i;
        goto endName;
    }
    if (IsAsciiNameStart(c)) {
        ++i;
        goto name;
    }
    if (c == '?' || c == '!' || !IsPlainAscii(c)) goto done;
    goto fail;
endName:
    m_state = State::EndName;
    if (i == size) goto done;
    c = data[i];
    if (IsAsciiNameStart(c)) {
        ++i;
        goto name;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
name:
    m_state = State::Name;
    while (i < size && runs.nameChar[data[i]]) ++i;
    if (i == size) goto done;
    c = data[i];
    if (IsSpace(c)) {
        ++i;
        goto inTag;
    }
    if (c == '>') {
        ++i;
        goto text;
    }
    if (c == '/') {
        ++i;
        goto close;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
inTag:
    m_state = State::InTag;
    while (i < size && IsSpace(data[i])) ++i;
    if (i == size) goto done;
    c = data[i];
    if (IsAsciiNameStart(c)) {
        ++i;
        goto attrName;
    }
    if (c == '>') {
        ++i;
        goto text;
    }
    if (c == '/') {
        ++i;
        goto close;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
attrName:
    m_state = State::AttrName;
    while (i < size && runs.nameChar[data[i]]) ++i;
    if (i == size) goto done;
    c = data[i];
    if (c == '=') {
        ++i;
        goto afterEquals;
    }
    if (IsSpace(c)) {
        ++i;
        goto afterName;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
afterName:
    m_state = State::AfterName;
    while (i < size && IsSpace(data[i])) ++i;
    if (i == size) goto done;
    c = data[i];
    if (c == '=') {
        ++i;
        goto afterEquals;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
afterEquals:
    m_state = State::AfterEquals;
    while (i < size && IsSpace(data[i])) ++i;
    if (i == size) goto done;
    c = data[i];
    if (c == '"' || c == '\'') {
        m_quote = static_cast<unsigned char>(c);
        ++i;
        goto value;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
value:
    m_state = State::Value;
    for (;;) {
        i = SkipPlain(data, size, i, runs.valueEnd, true);
        if (i == size) goto done;
        c = data[i];
        if (c == m_quote) {
            ++i;
            goto afterValue;
        }
        if (c == '<') goto fail;
        if (c == '"' || c == '\'') {   // the other quote
            ++i;
            continue;
        }
        const std::size_t sequence = c >= 0x80 ? Utf8SequenceAt(data, size, i) : 0;
        if (sequence == 0) goto done;
        i += sequence;
    }
afterValue:
    m_state = State::AfterValue;
    if (i == size) goto done;
    c = data[i];
    if (IsSpace(c)) {
        ++i;
        goto inTag;
    }
    if (c == '>') {
        ++i;
        goto text;
    }
    if (c == '/') {
        ++i;
        goto close;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
close:
    m_state = State::Close;
    if (i == size) goto done;
    c = data[i];
    if (c == '>') {
        ++i;
        goto text;
    }
    if (!IsPlainAscii(c)) goto done;
    goto fail;
fail:
    failed = true;
    m_stray = 0;   // the byte is plain ASCII, which the UTF-8 rules took before the markup's
    return i;
done:
    // Every byte taken was plain ASCII or a whole sequence: no continuation byte is allowed.
    if (i != start) m_stray = 0;
    return i;
}

std::size_t XmlWatch::Check(const unsigned char* data, std::size_t size, bool unknownAllowed, std::size_t* certain)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (m_pending == 0) {
            const std::size_t start = i;
            bool failed = false;
            i = FastRun(data, size, i, failed);
            // The byte that cannot follow counts too, as it does byte by byte.
            if (certain) *certain += i - start + (failed ? 1 : 0);
            if (failed) return i;
            if (i == size || !SkipRun(data, size, i, unknownAllowed, certain)) break;
        }
        const unsigned c = data[i];
        if (c == kUnknownByte && unknownAllowed) {
            Lost();
            continue;
        }
        if (certain && m_state != State::Unknown) ++*certain;
        if (!TakeUtf8(c) || !Step(c)) return i;
    }
    return size;
}

std::size_t XmlWatch::CheckEachByte(const unsigned char* data, std::size_t size, bool unknownAllowed,
                                    std::size_t* certain)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (m_pending == 0 && !SkipRun(data, size, i, unknownAllowed, certain)) break;
        const unsigned c = data[i];
        if (c == kUnknownByte && unknownAllowed) {
            Lost();
            continue;
        }
        if (certain && m_state != State::Unknown) ++*certain;
        if (!TakeUtf8(c) || !Step(c)) return i;
    }
    return size;
}

namespace {

// Bytes read as markup at a known place (XmlWatch), over kShiftTrialOutput bytes decoded from a
// copy of stream with the given window (none: its own), up to where the output stops reading
// as markup. With a window, output that stops reading as markup or ends early counts 0: an
// offset is taken only where its decoding holds for the whole trial. -1: no memory.
long ShiftTrial(z_stream& stream, const unsigned char* window, std::size_t windowSize, bool endCounts,
                std::uint64_t& budget, long* knownBytes = nullptr, std::size_t skip = 0)
{
    z_stream copy;
    std::memset(&copy, 0, sizeof copy);
    if (inflateCopy(&copy, &stream) != Z_OK) return -1;
    if (window && inflateSetDictionary(&copy, window, static_cast<uInt>(windowSize)) != Z_OK) {
        inflateEnd(&copy);
        return -1;
    }
    // Decoded a piece at a time: most offsets fail within the first piece.
    unsigned char output[1024];
    for (std::size_t skipped = 0; skipped < skip;) {
        copy.next_out = output;
        copy.avail_out = static_cast<uInt>(std::min(sizeof output, skip - skipped));
        const uInt room = copy.avail_out;
        const int status = inflate(&copy, Z_NO_FLUSH);
        skipped += room - copy.avail_out;
        if (status != Z_OK || copy.avail_out != 0) break;
    }
    budget = budget > skip ? budget - skip : 0;
    XmlWatch watch;
    watch.Lost();
    std::size_t certain = 0;
    std::size_t known = 0;   // bytes other than unknown ones, up to where the markup breaks
    std::size_t produced = 0;
    bool broken = false;
    bool ended = false;
    while (produced < kShiftTrialOutput) {
        copy.next_out = output;
        copy.avail_out = static_cast<uInt>(std::min(sizeof output, kShiftTrialOutput - produced));
        const uInt room = copy.avail_out;
        const int status = inflate(&copy, Z_NO_FLUSH);
        const std::size_t made = room - copy.avail_out;
        produced += made;
        const std::size_t sound = watch.Check(output, made, true, &certain);
        if (knownBytes)
            for (std::size_t i = 0; i < sound; ++i) known += output[i] != kUnknownByte;
        if (sound < made) {
            broken = true;
            break;
        }
        ended = status == Z_STREAM_END;
        if (status != Z_OK || made < room) break;   // the end, an error, or no more input
    }
    inflateEnd(&copy);
    // Charged: the output, and the window copied twice. A byte read as markup takes some ten
    // times what a byte copied does.
    const std::uint64_t cost = 16 * produced + 2 * kWindowSize;
    budget = budget > cost ? budget - cost : 0;
    // With endCounts, a stream that ends before the trial does counts as a whole trial read as
    // well, given some kilobytes to judge by.
    constexpr std::size_t kShortestEnded = 2048;
    const bool endedWhole = endCounts && !broken && ended && produced >= kShortestEnded && produced < kShiftTrialOutput;
    if (knownBytes) *knownBytes = static_cast<long>(endedWhole ? known * kShiftTrialOutput / produced : known);
    if (endedWhole) return static_cast<long>(certain * kShiftTrialOutput / produced);
    if (window && (broken || produced < kShiftTrialOutput)) return 0;
    return static_cast<long>(certain);
}

// The window of an offset: the last kWindowSize bytes of before followed by unknown bytes.
std::size_t ShiftWindow(const unsigned char* before, std::size_t beforeSize, std::size_t unknown, unsigned char* window)
{
    if (unknown >= kWindowSize) {
        std::memset(window, kUnknownByte, kWindowSize);
        return kWindowSize;
    }
    const std::size_t keep = std::min(beforeSize, kWindowSize - unknown);
    std::memcpy(window, before + beforeSize - keep, keep);
    std::memset(window + keep, kUnknownByte, unknown);
    return keep + unknown;
}

// The windows of every offset for one length of sound output, as slices of one buffer: that
// output followed by a window's worth of unknown bytes (each the window ShiftWindow makes,
// without making it again for every trial).
class ShiftWindows {
public:
    ShiftWindows(const unsigned char* before, std::size_t soundSize) : m_sound(soundSize)
    {
        m_bytes.reserve(soundSize + kWindowSize);
        m_bytes.assign(before, before + soundSize);
        m_bytes.resize(soundSize + kWindowSize, kUnknownByte);
    }
    const unsigned char* Window(std::size_t unknown, std::size_t& size) const
    {
        if (unknown >= kWindowSize) {
            size = kWindowSize;
            return m_bytes.data() + m_sound;
        }
        const std::size_t keep = std::min(m_sound, kWindowSize - unknown);
        size = keep + unknown;
        return m_bytes.data() + m_sound - keep;
    }

private:
    std::size_t m_sound;
    std::vector<unsigned char> m_bytes;
};

} // namespace

bool FindShift(z_stream& stream, const unsigned char* before, std::size_t beforeSize, std::size_t gap,
               const ShiftSearch& search, unsigned char* window, std::size_t& windowSize, std::uint64_t& budget)
{
    // A clear margin: an offset must read as markup for this many more bytes than the decoding
    // as it stands.
    constexpr long kMargin = 256;
    const long asItStands = ShiftTrial(stream, nullptr, 0, search.endCounts, budget);
    if (asItStands < 0) return false;
    const auto unknownFor = [&](int shift, std::size_t trimmed) {
        return static_cast<long long>(gap + trimmed) - shift;
    };
    const std::size_t trim = std::min(search.trim, beforeSize);
    // Each offset's reading is kept, to tell whether the best stands out: where many offsets
    // read about as well (text whose copies are all alike), none of them can be told right.
    std::vector<long> readings(static_cast<std::size_t>(2 * search.maxShift + 1), 0);
    long best = 0;
    int bestShift = 0;
    const ShiftWindows windows(before, beforeSize - trim);
    for (int shift = -search.maxShift; shift <= search.maxShift; ++shift) {
        const long long unknown = unknownFor(shift, trim);
        if (unknown < 0) continue;
        std::size_t size = 0;
        const unsigned char* const trial = windows.Window(static_cast<std::size_t>(unknown), size);
        if (budget == 0) return false;
        const long known = ShiftTrial(stream, trial, size, search.endCounts, budget);
        readings[static_cast<std::size_t>(shift + search.maxShift)] = known;
        if (known > best) {
            best = known;
            bestShift = shift;
        }
    }
    if (best == 0) return false;
    constexpr int kNeighbours = 8;   // offsets this close to the best may read alike
    long runnerUp = 0;
    for (int shift = -search.maxShift; shift <= search.maxShift; ++shift)
        if (std::abs(shift - bestShift) > kNeighbours)
            runnerUp = std::max(runnerUp, readings[static_cast<std::size_t>(shift + search.maxShift)]);
    if (best <= runnerUp + kMargin) return false;
    // The offset found with the last trim bytes of before taken as unknown: less of them may be
    // the damage's own output, so shorter trims are tried at that offset, the best kept. Then
    // it must beat the decoding as it stands, and read enough at a known place.
    std::size_t bestTrim = trim;
    for (std::size_t shorter = trim / 2; shorter >= 32; shorter /= 2) {
        const long long unknown = unknownFor(bestShift, shorter);
        if (unknown < 0 || budget == 0) break;
        const std::size_t size = ShiftWindow(before, beforeSize - shorter, static_cast<std::size_t>(unknown), window);
        const long known = ShiftTrial(stream, window, size, search.endCounts, budget);
        if (known > best) {
            best = known;
            bestTrim = shorter;
        }
    }
    const long distance = bestShift < 0 ? -bestShift : bestShift;
    if (best <= asItStands + kMargin || best < static_cast<long>(search.minCertain) + search.certainPerShift * distance)
        return false;
    windowSize = ShiftWindow(before, beforeSize - bestTrim,
                             static_cast<std::size_t>(unknownFor(bestShift, bestTrim)), window);
    return true;
}

long MarkupScore(z_stream& stream, std::uint64_t& budget, const unsigned char* window, std::size_t windowSize,
                 std::size_t skip)
{
    long known = 0;
    return ShiftTrial(stream, window, windowSize, true, budget, &known, skip) < 0 ? -1 : known;
}

void BitString::Append(const unsigned char* data, std::size_t size, std::uint64_t from, std::uint64_t count)
{
    BitReader in(data, size, from);
    while (count > 0) {
        const unsigned take = count < 8 ? static_cast<unsigned>(count) : 8;
        unsigned value = 0;
        if (!in.Get(take, value)) return;
        const unsigned shift = static_cast<unsigned>(m_count & 7);
        if (shift == 0) m_bytes.push_back(0);
        m_bytes.back() = static_cast<unsigned char>(m_bytes.back() | (value << shift));
        if (shift + take > 8) m_bytes.push_back(static_cast<unsigned char>(value >> (8 - shift)));
        m_count += take;
        count -= take;
    }
}

namespace {

constexpr unsigned kCodeBits = 15;
constexpr unsigned short kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned short kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                              33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned char kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

} // namespace

bool BlockCodes::Build(const unsigned char* lengths, unsigned count, bool lengthCode, std::vector<std::uint16_t>& table)
{
    unsigned perLength[kCodeBits + 1] = {};
    unsigned longest = 0;
    for (unsigned i = 0; i < count; ++i) {
        ++perLength[lengths[i]];
        longest = std::max<unsigned>(longest, lengths[i]);
    }
    perLength[0] = 0;
    table.assign(std::size_t{1} << kCodeBits, 0);
    // As zlib: a code without symbols is taken (every code of it is invalid), an over-subscribed
    // one is refused, and so is an incomplete one, except a literal or distance code whose codes
    // are all one bit long.
    if (longest == 0) return !lengthCode;
    int left = 1;
    for (unsigned length = 1; length <= kCodeBits; ++length) {
        left = 2 * left - static_cast<int>(perLength[length]);
        if (left < 0) return false;
    }
    if (left > 0 && (lengthCode || longest != 1)) return false;
    unsigned next[kCodeBits + 2] = {};
    for (unsigned length = 1, code = 0; length <= kCodeBits; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) continue;
        const unsigned code = next[length]++;
        unsigned reversed = 0;   // deflate sends codes from their most significant bit
        for (unsigned b = 0; b < length; ++b) reversed |= ((code >> b) & 1u) << (length - 1 - b);
        const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
        for (std::size_t index = reversed; index < table.size(); index += std::size_t{1} << length) table[index] = entry;
    }
    return true;
}

bool BlockCodes::Read(const unsigned char* data, std::size_t size, std::uint64_t bit, std::uint64_t& headerEnd)
{
    BitReader in(data, size, bit);
    unsigned last = 0, type = 0;
    if (!in.Get(1, last) || !in.Get(2, type)) return false;
    m_last = last != 0;
    unsigned char lengths[288 + 32] = {};
    if (type == 1) {
        for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        for (unsigned i = 0; i < 32; ++i) lengths[288 + i] = 5;
        if (!Build(lengths, 288, false, m_literals) || !Build(lengths + 288, 32, false, m_distances)) return false;
        headerEnd = in.Position();
        return true;
    }
    if (type != 2) return false;
    unsigned literalCount = 0, distanceCount = 0, lengthCodes = 0;
    if (!in.Get(5, literalCount) || !in.Get(5, distanceCount) || !in.Get(4, lengthCodes)) return false;
    literalCount += 257;
    distanceCount += 1;
    lengthCodes += 4;
    if (literalCount > 286 || distanceCount > 30) return false;
    static const unsigned char order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned char codeLengths[19] = {};
    for (unsigned i = 0; i < lengthCodes; ++i) {
        unsigned value = 0;
        if (!in.Get(3, value)) return false;
        codeLengths[order[i]] = static_cast<unsigned char>(value);
    }
    std::vector<std::uint16_t> lengthTable;
    if (!Build(codeLengths, 19, true, lengthTable)) return false;
    const unsigned total = literalCount + distanceCount;
    unsigned char read[286 + 30] = {};
    for (unsigned i = 0; i < total;) {
        const std::uint16_t entry = lengthTable[in.Peek() & ((1u << kCodeBits) - 1)];
        const unsigned length = entry & 15, symbol = entry >> 4;
        if (length == 0 || !in.Skip(length)) return false;
        if (symbol < 16) {
            read[i++] = static_cast<unsigned char>(symbol);
            continue;
        }
        unsigned repeat = 0, value = 0;
        unsigned char fill = 0;
        if (symbol == 16) {
            if (i == 0 || !in.Get(2, repeat)) return false;
            repeat += 3;
            fill = read[i - 1];
        } else if (symbol == 17) {
            if (!in.Get(3, value)) return false;
            repeat = value + 3;
        } else {
            if (!in.Get(7, value)) return false;
            repeat = value + 11;
        }
        if (i + repeat > total) return false;
        while (repeat-- > 0) read[i++] = fill;
    }
    if (read[256] == 0) return false;   // no end-of-block code
    if (!Build(read, literalCount, false, m_literals) || !Build(read + literalCount, distanceCount, false, m_distances))
        return false;
    headerEnd = in.Position();
    return true;
}

BlockCodes::Stop BlockCodes::Decode(const unsigned char* data, std::size_t size, std::uint64_t& bit,
                                    unsigned char* output, std::size_t& produced, std::size_t want,
                                    std::uint64_t& symbols) const
{
    if (m_literals.empty()) return Stop::Invalid;
    BitReader in(data, size, bit);
    const std::uint64_t mask = (std::uint64_t{1} << kCodeBits) - 1;
    Stop stop = Stop::Full;
    while (produced < want) {
        // A literal/length code, its extra bits, a distance code and its extra bits: at most
        // 48 bits, all in one look at the next 64.
        std::uint64_t bits = in.Peek();
        const std::uint16_t entry = m_literals[bits & mask];
        unsigned used = entry & 15;
        const unsigned symbol = entry >> 4;
        if (used == 0 || symbol > 285) {
            stop = Stop::Invalid;
            break;
        }
        if (in.Position() + used > in.End()) {
            stop = Stop::OutOfData;
            break;
        }
        ++symbols;
        if (symbol < 256) {
            in.Skip(used);
            output[produced++] = static_cast<unsigned char>(symbol);
            continue;
        }
        if (symbol == 256) {
            in.Skip(used);
            stop = Stop::EndOfBlock;
            break;
        }
        bits >>= used;
        const unsigned lengthExtra = kLengthExtra[symbol - 257];
        const unsigned length = kLengthBase[symbol - 257] + static_cast<unsigned>(bits & ((1u << lengthExtra) - 1));
        bits >>= lengthExtra;
        used += lengthExtra;
        const std::uint16_t distanceEntry = m_distances[bits & mask];
        const unsigned distanceUsed = distanceEntry & 15;
        const unsigned distanceSymbol = distanceEntry >> 4;
        if (distanceUsed == 0 || distanceSymbol > 29) {
            stop = Stop::Invalid;
            break;
        }
        bits >>= distanceUsed;
        const unsigned distanceExtra = kDistanceExtra[distanceSymbol];
        const std::size_t distance = kDistanceBase[distanceSymbol] + static_cast<unsigned>(bits & ((1u << distanceExtra) - 1));
        used += distanceUsed + distanceExtra;
        if (in.Position() + used > in.End()) {
            stop = Stop::OutOfData;
            break;
        }
        in.Skip(used);
        for (unsigned k = 0; k < length; ++k, ++produced)
            output[produced] = produced >= distance ? output[produced - distance] : kUnknownByte;
    }
    bit = in.Position();
    return stop;
}

bool StartInBlock(z_stream& stream, const BitString& header, const unsigned char* data, std::size_t size,
                  std::uint64_t bit, std::size_t& nextByte)
{
    // The header's bits, then those of bit's byte from bit on: the first few of them (so that
    // the rest are whole bytes) are primed, the rest fed as bytes.
    BitString prefix;
    prefix.Append(header.Data(), static_cast<std::size_t>((header.Count() + 7) / 8), 0, header.Count());
    const std::size_t byte = static_cast<std::size_t>(bit >> 3);
    if (byte >= size) return false;
    const unsigned tail = (8 - static_cast<unsigned>(bit & 7)) & 7;
    prefix.Append(data, size, bit, tail);
    nextByte = byte + (tail != 0 ? 1 : 0);
    const unsigned primed = static_cast<unsigned>(prefix.Count() & 7);
    if (inflateReset(&stream) != Z_OK) return false;
    if (inflateSetDictionary(&stream, UnknownWindow(), static_cast<uInt>(kWindowSize)) != Z_OK) return false;
    std::vector<unsigned char> whole;
    {
        BitString rest;
        rest.Append(prefix.Data(), static_cast<std::size_t>((prefix.Count() + 7) / 8), primed, prefix.Count() - primed);
        whole.assign(rest.Data(), rest.Data() + (rest.Count() + 7) / 8);
    }
    if (primed != 0 && inflatePrime(&stream, static_cast<int>(primed), prefix.Data()[0] & ((1u << primed) - 1)) != Z_OK)
        return false;
    // No room for output: zlib decodes the header, and at most one symbol waits for room.
    unsigned char none = 0;
    stream.next_in = whole.data();
    stream.avail_in = static_cast<uInt>(whole.size());
    stream.next_out = &none;
    stream.avail_out = 0;
    const int status = whole.empty() ? Z_OK : inflate(&stream, Z_NO_FLUSH);
    if ((status != Z_OK && status != Z_BUF_ERROR) || stream.avail_in != 0) return false;
    stream.next_in = const_cast<unsigned char*>(data + nextByte);
    stream.avail_in = static_cast<uInt>(size - nextByte);
    return true;
}

bool StartAt(z_stream& stream, const unsigned char* data, std::size_t size, std::uint64_t bit,
             const unsigned char* unknownWindow)
{
    if (inflateReset(&stream) != Z_OK) return false;
    std::size_t byte = static_cast<std::size_t>(bit >> 3);
    const unsigned skip = static_cast<unsigned>(bit & 7);
    if (byte >= size) return false;
    if (skip != 0) {
        if (inflatePrime(&stream, static_cast<int>(8 - skip), data[byte] >> skip) != Z_OK) return false;
        ++byte;
    }
    if (inflateSetDictionary(&stream, unknownWindow, static_cast<uInt>(kWindowSize)) != Z_OK) return false;
    stream.next_in = const_cast<unsigned char*>(data + byte);
    stream.avail_in = static_cast<uInt>(size - byte);
    return true;
}

Search::Search()
{
    std::memset(&m_trial, 0, sizeof m_trial);
}

Search::~Search()
{
    if (m_open) inflateEnd(&m_trial);
    std::free(m_output);
}

bool Search::Open()
{
    if (m_open) return true;
    m_output = static_cast<unsigned char*>(std::malloc(kTrialOutput + 258));
    if (!m_output) return false;
    m_open = inflateInit2(&m_trial, -15) == Z_OK;
    return m_open;
}

bool Search::Charge(std::uint64_t units)
{
    if (m_budget < units) {
        m_budget = 0;
        return false;
    }
    m_budget -= units;
    return true;
}

Search::Outcome Search::Find(const unsigned char* data, std::size_t size, std::uint64_t fromBit,
                             std::uint64_t toBit, bool dataEndsRegion, bool text, std::uint64_t& foundBit)
{
    ResumePoint found;
    const Outcome outcome = Find(data, size, fromBit, toBit, dataEndsRegion, text, nullptr, 0, false, found);
    foundBit = found.bit;
    return outcome;
}

Search::Outcome Search::Find(const unsigned char* data, std::size_t size, std::uint64_t fromBit,
                             std::uint64_t toBit, bool dataEndsRegion, bool text, const BlockCodes* codes,
                             std::uint64_t inBlockEnd, bool markup, ResumePoint& found)
{
    if (!m_open) return Outcome::NotFound;
    // Positions whose header could not be read whole are left to the caller's next buffer;
    // at the end of the region they hold no block worth resuming at.
    const std::uint64_t lastBit = static_cast<std::uint64_t>(size) * 8;
    if (toBit > lastBit) toBit = lastBit;
    for (std::uint64_t bit = fromBit; bit < toBit; ++bit) {
        if (m_budget == 0) return Outcome::OutOfBudget;
        --m_budget;
        if (BlockStartsAt(data, size, bit) && Trial(data, size, bit, dataEndsRegion, text)) {
            found.bit = bit;
            found.inBlock = false;
            return Outcome::Found;
        }
        if (codes && bit < inBlockEnd && InBlockTrial(*codes, data, size, bit, dataEndsRegion, markup)) {
            found.bit = bit;
            found.inBlock = true;
            return Outcome::Found;
        }
    }
    return Outcome::NotFound;
}

bool Search::BlockStartsAt(const unsigned char* data, std::size_t size, std::uint64_t bit)
{
    const std::uint64_t lastBit = static_cast<std::uint64_t>(size) * 8;
    const BitReader in(data, size, bit);
    const std::uint64_t bits = in.Peek();
    const unsigned type = static_cast<unsigned>(bits >> 1) & 3;
    if (type == 2) {
        if (bit + 17 + 57 > lastBit) return false;
        const BitReader lengths(data, size, bit + 17);
        return PlausibleDynamicHeader(bits, lengths.Peek());
    }
    if (type == 0) {
        // Stored: zero padding up to the byte, then the length and its complement.
        const unsigned padding = (8 - static_cast<unsigned>((bit + 3) & 7)) & 7;
        if (bit + 3 + padding + 32 > lastBit) return false;
        const std::uint64_t after = bits >> 3;
        if ((after & ((1u << padding) - 1)) != 0) return false;
        const unsigned length = static_cast<unsigned>(after >> padding) & 0xFFFF;
        const unsigned complement = static_cast<unsigned>(after >> (padding + 16)) & 0xFFFF;
        return (length ^ complement) == 0xFFFF;
    }
    // Fixed codes (and the invalid type 3): a quarter of all bit positions read as a fixed-code
    // header and noise decodes under it for a long way, so they are no evidence. The encoders
    // of these packages write dynamic and stored blocks.
    return false;
}

bool Search::InBlockTrial(const BlockCodes& codes, const unsigned char* data, std::size_t size, std::uint64_t bit,
                          bool dataEndsRegion, bool markup)
{
    // Zeroed damage decodes as one symbol over and over, which reads as text: input with a run
    // of eight zero bytes is no place to resume at.
    const auto zeroRun = [&](std::size_t from, std::size_t to) {
        unsigned run = 0;
        for (std::size_t i = from; i < to && i < size; ++i) {
            run = data[i] == 0 ? run + 1 : 0;
            if (run == 8) return true;
        }
        return false;
    };
    const std::size_t first = static_cast<std::size_t>(bit >> 3);
    if (zeroRun(first, first + 9)) return false;
    // Decoded a piece at a time and checked as it comes: most positions fail within a few symbols.
    constexpr std::size_t kPiece = 64;
    XmlWatch watch;
    watch.Lost();
    std::size_t produced = 0, checked = 0;
    std::uint64_t at = bit, symbols = 0;
    BlockCodes::Stop stop = BlockCodes::Stop::Full;
    bool good = true;
    while (good && produced < kTrialOutput) {
        stop = codes.Decode(data, size, at, m_output, produced, std::min(kTrialOutput, produced + kPiece), symbols);
        if (stop == BlockCodes::Stop::Invalid) good = false;
        else if (markup) good = watch.Check(m_output + checked, produced - checked, true) == produced - checked;
        else good = LooksLikeText(m_output + checked, produced - checked);
        checked = produced;
        if (stop != BlockCodes::Stop::Full) break;
    }
    Charge(1 + symbols);
    if (!good) return false;
    if (stop == BlockCodes::Stop::OutOfData && !(dataEndsRegion && produced >= 1024)) return false;
    if (stop == BlockCodes::Stop::EndOfBlock) {
        // The block's end must be followed by what can follow it: another block's header, or
        // for the last block, nothing much (the end of the entry's data).
        if (produced < 64) return false;
        if (codes.Last()) {
            if (!dataEndsRegion || (at >> 3) + 64 < size) return false;
        } else {
            if (!BlockStartsAt(data, size, at)) return false;
            BlockCodes next;
            std::uint64_t headerEnd = 0;
            const bool stored = (BitReader(data, size, at).Peek() & 6) == 0;
            if (!stored && !next.Read(data, size, at, headerEnd)) return false;
        }
    }
    if (zeroRun(first, static_cast<std::size_t>((at + 7) >> 3))) return false;
    // Some of the output must be the block's own bytes, not only copies of lost ones.
    std::size_t known = 0;
    for (std::size_t i = 0; i < produced; ++i) known += m_output[i] != kUnknownByte;
    return known > 0 && known * 32 >= produced;
}

bool Search::Trial(const unsigned char* data, std::size_t size, std::uint64_t bit, bool dataEndsRegion,
                   bool text)
{
    const std::size_t first = static_cast<std::size_t>(bit >> 3);
    const std::size_t limit = size - first > kTrialInput ? first + kTrialInput : size;
    const bool inputReachesEnd = dataEndsRegion && limit == size;
    // The header alone first (zlib stops right after it), so the window is only filled for
    // candidates whose header holds.
    if (inflateReset(&m_trial) != Z_OK) return false;
    std::size_t byte = first;
    if ((bit & 7) != 0) {
        inflatePrime(&m_trial, static_cast<int>(8 - (bit & 7)), data[byte] >> (bit & 7));
        ++byte;
    }
    m_trial.next_in = const_cast<unsigned char*>(data + byte);
    m_trial.avail_in = static_cast<uInt>(limit - byte);
    m_trial.next_out = m_output;
    m_trial.avail_out = static_cast<uInt>(kTrialOutput);
    int status = inflate(&m_trial, Z_TREES);
    Charge(64 + (limit - byte - m_trial.avail_in));
    if (status != Z_OK && status != Z_STREAM_END) return false;
    if (status == Z_OK && m_trial.avail_in == 0 && !inputReachesEnd) return false;

    if (status == Z_OK) {
        if (inflateSetDictionary(&m_trial, UnknownWindow(), static_cast<uInt>(kWindowSize)) != Z_OK) return false;
        const uInt inputBefore = m_trial.avail_in;
        status = inflate(&m_trial, Z_NO_FLUSH);
        Charge(inputBefore - m_trial.avail_in + (kTrialOutput - m_trial.avail_out));
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
    }
    const std::size_t produced = kTrialOutput - m_trial.avail_out;
    if (text && !LooksLikeText(m_output, produced)) return false;
    // Some of the output must be the block's own bytes, not only copies of lost ones.
    std::size_t known = 0;
    for (std::size_t i = 0; i < produced; ++i) known += m_output[i] != kUnknownByte;
    if (known == 0 || known * 32 < produced) return false;
    if (produced == kTrialOutput) return true;
    // Less than a full trial: the stream's own end is evidence too; input that ran out at the
    // end of the region counts only after a good stretch.
    if (status == Z_STREAM_END) return true;
    if (m_trial.avail_in == 0 && inputReachesEnd) return produced >= 1024;
    return false;
}

} // namespace deflate_resume
