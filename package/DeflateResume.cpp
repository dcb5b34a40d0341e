#include "package/DeflateResume.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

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

// Whether eight bytes hold a byte that a run of text (and, with value, of an attribute value)
// must stop at: a byte below 0x20 or from 0x7F up, '<', '&', or a quote. Exact as to whether
// there is one, which is all the runs ask.
bool HasRunEnd(std::uint64_t x, bool value)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t found = (x & highs) | ((x - ones * 0x20) & ~x & highs) | hasZero(x ^ (ones * '<')) |
                          hasZero(x ^ (ones * '&')) | hasZero(x ^ (ones * 0x7F));
    if (value) found |= hasZero(x ^ (ones * '"')) | hasZero(x ^ (ones * '\''));
    return found != 0;
}

} // namespace

std::size_t XmlWatch::Check(const unsigned char* data, std::size_t size, bool unknownAllowed, std::size_t* certain)
{
    static const RunTables runs;
    for (std::size_t i = 0; i < size; ++i) {
        if (m_pending == 0) {
            const bool* ends = m_state == State::Text    ? runs.textEnd
                               : m_state == State::Value ? runs.valueEnd
                                                         : nullptr;
            const std::size_t start = i;
            if (ends) {
                const bool value = m_state == State::Value;
                for (std::uint64_t x; i + 8 <= size; i += 8) {
                    std::memcpy(&x, data + i, 8);
                    if (HasRunEnd(x, value)) break;
                }
                while (i < size && !ends[data[i]]) ++i;
            } else if (m_state == State::Name || m_state == State::AttrName) {
                while (i < size && runs.nameChar[data[i]]) ++i;
            }
            if (i != start) {
                m_stray = 0;
                if (certain) *certain += i - start;
                if (i == size) break;
            }
        }
        const unsigned c = data[i];
        if (c == kUnknownByte && unknownAllowed) {
            Lost();
            continue;
        }
        if (certain && m_state != State::Unknown) ++*certain;
        // UTF-8 structure first: continuation bytes only where a sequence wants them.
        if (c >= 0x80 && c < 0xC0) {
            if (m_pending > 0) {
                --m_pending;
            } else if (m_stray > 0) {
                --m_stray;
            } else {
                return i;
            }
            if (m_state == State::Unknown) continue;
        } else {
            if (m_pending > 0) return i;
            m_stray = 0;
            if (c >= 0xC2 && c <= 0xDF) {
                m_pending = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                m_pending = 2;
            } else if (c >= 0xF0 && c <= 0xF4) {
                m_pending = 3;
            } else if (c >= 0x80 || c == 0x7F || (c < 0x20 && !IsSpace(c))) {
                return i;
            }
        }
        switch (m_state) {
        case State::Unknown:
            if (c == '<') m_state = State::Open;
            else if (c == '>') m_state = State::Text;
            break;
        case State::Text:
            if (c == '<') {
                m_state = State::Open;
            } else if (c == '&') {
                m_entityReturn = State::Text;
                m_entityLength = 0;
                m_state = State::Entity;
            }
            break;
        case State::Open:
            if (c == '/') m_state = State::EndName;
            else if (c == '?') m_state = State::Pi;
            else if (c == '!') m_state = State::Unknown;   // comment, CDATA or declaration
            else if (IsNameStart(c)) m_state = State::Name;
            else return i;
            break;
        case State::EndName:
            if (!IsNameStart(c)) return i;
            m_state = State::Name;
            break;
        case State::Name:
            if (IsSpace(c)) m_state = State::InTag;
            else if (c == '>') m_state = State::Text;
            else if (c == '/') m_state = State::Close;
            else if (!IsNameChar(c)) return i;
            break;
        case State::InTag:
            if (IsNameStart(c)) m_state = State::AttrName;
            else if (c == '>') m_state = State::Text;
            else if (c == '/') m_state = State::Close;
            else if (!IsSpace(c)) return i;
            break;
        case State::AttrName:
            if (c == '=') m_state = State::AfterEquals;
            else if (IsSpace(c)) m_state = State::AfterName;
            else if (!IsNameChar(c)) return i;
            break;
        case State::AfterName:
            if (c == '=') m_state = State::AfterEquals;
            else if (!IsSpace(c)) return i;
            break;
        case State::AfterEquals:
            if (c == '"' || c == '\'') {
                m_quote = static_cast<unsigned char>(c);
                m_state = State::Value;
            } else if (!IsSpace(c)) {
                return i;
            }
            break;
        case State::Value:
            if (c == m_quote) {
                m_state = State::AfterValue;
            } else if (c == '<') {
                return i;
            } else if (c == '&') {
                m_entityReturn = State::Value;
                m_entityLength = 0;
                m_state = State::Entity;
            }
            break;
        case State::AfterValue:
            if (IsSpace(c)) m_state = State::InTag;
            else if (c == '>') m_state = State::Text;
            else if (c == '/') m_state = State::Close;
            else return i;
            break;
        case State::Close:
            if (c != '>') return i;
            m_state = State::Text;
            break;
        case State::Entity:
            if (c == ';' && m_entityLength > 0) {
                m_state = m_entityReturn;
            } else if ((m_entityLength == 0 && (c == '#' || IsNameStart(c))) ||
                       (m_entityLength > 0 && m_entityLength < 10 && IsNameChar(c))) {
                ++m_entityLength;
            } else {
                return i;
            }
            break;
        case State::Pi:
            if (c == '?') m_state = State::PiEnd;
            break;
        case State::PiEnd:
            if (c == '>') m_state = State::Text;
            else if (c != '?') m_state = State::Pi;
            break;
        }
    }
    return size;
}

namespace {

// Bytes read as markup at a known place (XmlWatch), over kShiftTrialOutput bytes decoded from a
// copy of stream with the given window (none: its own), up to where the output stops reading
// as markup. With a window, output that stops reading as markup or ends early counts 0: an
// offset is taken only where its decoding holds for the whole trial. -1: no memory.
long ShiftTrial(z_stream& stream, const unsigned char* window, std::size_t windowSize, std::uint64_t& budget)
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
    XmlWatch watch;
    watch.Lost();
    std::size_t certain = 0;
    std::size_t produced = 0;
    bool broken = false;
    while (produced < kShiftTrialOutput) {
        copy.next_out = output;
        copy.avail_out = static_cast<uInt>(std::min(sizeof output, kShiftTrialOutput - produced));
        const uInt room = copy.avail_out;
        const int status = inflate(&copy, Z_NO_FLUSH);
        const std::size_t made = room - copy.avail_out;
        produced += made;
        if (watch.Check(output, made, true, &certain) < made) {
            broken = true;
            break;
        }
        if (status != Z_OK || made < room) break;   // the end, an error, or no more input
    }
    inflateEnd(&copy);
    // Charged: the output, and the window copied twice.
    const std::uint64_t cost = produced + 2 * kWindowSize;
    budget = budget > cost ? budget - cost : 0;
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

} // namespace

bool FindShift(z_stream& stream, const unsigned char* before, std::size_t beforeSize, std::size_t gap,
               const ShiftSearch& search, unsigned char* window, std::size_t& windowSize, std::uint64_t& budget)
{
    // A clear margin: an offset must read as markup for this many more bytes than the decoding
    // as it stands.
    constexpr long kMargin = 256;
    long best = ShiftTrial(stream, nullptr, 0, budget);
    if (best < 0) return false;
    const std::size_t trim = std::min(search.trim, beforeSize);
    const auto unknownFor = [&](int shift, std::size_t trimmed) {
        return static_cast<long long>(gap + trimmed) - shift;
    };
    bool found = false;
    int bestShift = 0;
    for (int shift = -search.maxShift; shift <= search.maxShift; ++shift) {
        const long long unknown = unknownFor(shift, trim);
        if (unknown < 0) continue;
        const std::size_t size = ShiftWindow(before, beforeSize - trim, static_cast<std::size_t>(unknown), window);
        if (budget == 0) return false;
        const long known = ShiftTrial(stream, window, size, budget);
        const long distance = shift < 0 ? -shift : shift;
        if (known > best + kMargin && known >= static_cast<long>(search.minCertain) + search.certainPerShift * distance) {
            best = known;
            bestShift = shift;
            found = true;
        }
    }
    if (!found) return false;
    // The offset found with the last trim bytes of before taken as unknown: less of them may be
    // the damage's own output, so shorter trims are tried at that offset, the best kept.
    std::size_t bestTrim = trim;
    for (std::size_t shorter = trim / 2; shorter >= 32; shorter /= 2) {
        const long long unknown = unknownFor(bestShift, shorter);
        if (unknown < 0 || budget == 0) break;
        const std::size_t size = ShiftWindow(before, beforeSize - shorter, static_cast<std::size_t>(unknown), window);
        const long known = ShiftTrial(stream, window, size, budget);
        if (known > best) {
            best = known;
            bestTrim = shorter;
        }
    }
    windowSize = ShiftWindow(before, beforeSize - bestTrim,
                             static_cast<std::size_t>(unknownFor(bestShift, bestTrim)), window);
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
    m_output = static_cast<unsigned char*>(std::malloc(kTrialOutput));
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
    if (!m_open) return Outcome::NotFound;
    // Positions whose header could not be read whole are left to the caller's next buffer;
    // at the end of the region they hold no block worth resuming at.
    const std::uint64_t lastBit = static_cast<std::uint64_t>(size) * 8;
    if (toBit > lastBit) toBit = lastBit;
    for (std::uint64_t bit = fromBit; bit < toBit; ++bit) {
        if (m_budget == 0) return Outcome::OutOfBudget;
        --m_budget;
        const BitReader in(data, size, bit);
        const std::uint64_t bits = in.Peek();
        const unsigned type = static_cast<unsigned>(bits >> 1) & 3;
        if (type == 2) {
            if (bit + 17 + 57 > lastBit) continue;
            const BitReader lengths(data, size, bit + 17);
            if (!PlausibleDynamicHeader(bits, lengths.Peek())) continue;
        } else if (type == 0) {
            // Stored: zero padding up to the byte, then the length and its complement.
            const unsigned padding = (8 - static_cast<unsigned>((bit + 3) & 7)) & 7;
            if (bit + 3 + padding + 32 > lastBit) continue;
            const std::uint64_t after = bits >> 3;
            if ((after & ((1u << padding) - 1)) != 0) continue;
            const unsigned length = static_cast<unsigned>(after >> padding) & 0xFFFF;
            const unsigned complement = static_cast<unsigned>(after >> (padding + 16)) & 0xFFFF;
            if ((length ^ complement) != 0xFFFF) continue;
        } else {
            // Fixed codes (and the invalid type 3): a quarter of all bit positions read as a
            // fixed-code header and noise decodes under it for a long way, so they are no
            // evidence. The encoders of these packages write dynamic and stored blocks.
            continue;
        }
        if (Trial(data, size, bit, dataEndsRegion, text)) {
            foundBit = bit;
            return Outcome::Found;
        }
    }
    return Outcome::NotFound;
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
