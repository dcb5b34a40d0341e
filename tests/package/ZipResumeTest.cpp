// Decoding past damage inside a deflated entry: small crafted streams, damaged in one place
// each, and what must come out after the damage.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "PackageTestSupport.h"

namespace {

const std::string kLostMarker = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

// Paragraph markup whose words depend on seed, so each part has text of its own.
std::string Paragraphs(std::size_t count, std::uint32_t seed)
{
    std::string out;
    std::uint32_t state = seed * 2654435761u + 1;
    while (out.size() < count) {
        state = state * 1103515245u + 12345u;
        out += "<text:p text:style-name=\"P" + std::to_string((state >> 8) % 7) + "\">";
        for (int i = 0; i < 6; ++i) {   // words of random letters: mostly literals once deflated
            for (int k = 0; k < 6; ++k) {
                state = state * 1103515245u + 12345u;
                out += static_cast<char>('a' + (state >> 16) % 26);
            }
            out += ' ';
        }
        out += "</text:p>\n";
    }
    return out;
}

// A raw deflate stream of the parts, each ended with a full flush (its blocks end there and
// nothing after refers back into it). starts receives where each part's bytes begin.
std::string DeflateParts(const std::vector<std::string>& parts, int level, std::vector<std::size_t>& starts)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    starts.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        starts.push_back(out.size());
        std::string buffer(deflateBound(&stream, parts[i].size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
        stream.avail_in = static_cast<uInt>(parts[i].size());
        stream.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
        stream.avail_out = static_cast<uInt>(buffer.size());
        deflate(&stream, i + 1 == parts.size() ? Z_FINISH : Z_FULL_FLUSH);
        out.append(buffer, 0, buffer.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

// Inflates a raw stream as a ZIP reader does: the message of the error that ends it, or "".
std::string InflateError(const std::string& data, std::size_t* errorAt = nullptr)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_OK && stream.avail_in == 0) break;
    }
    const std::string message = status == Z_DATA_ERROR && stream.msg ? stream.msg : "";
    if (errorAt) *errorAt = static_cast<std::size_t>(stream.total_in);
    inflateEnd(&stream);
    return message;
}

// A local header with both sizes, no descriptor, then the name and the data.
std::string Entry(const std::string& name, std::uint16_t method, const std::string& data, std::uint32_t uncompressed)
{
    return EntryWithSizes(name, method, data, uncompressed, 0);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct Salvaged {
    std::string content;
    std::string after;
};

// Salvages content.xml with the given (damaged) data, followed by a small stored entry.
Salvaged SalvageContent(const std::string& data, std::size_t uncompressed)
{
    ScratchFolder scratch;
    const std::string dest = scratch.Path() + "/out";
    ::mkdir(dest.c_str(), 0700);
    const std::string package = Entry("content.xml", 8, data, static_cast<std::uint32_t>(uncompressed)) +
                                Entry("after.txt", 0, "after", 5);
    EXPECT_TRUE(Salvage(scratch.Write("p.odt", package), dest));
    return {ReadWholeFile(dest + "/content.xml"), ReadWholeFile(dest + "/after.txt")};
}

// Output of a damaged text entry must stay readable text: UTF-8, no zero bytes, and no lost
// or unknown stretch marked with anything but the replacement character.
void ExpectCleanText(const std::string& text, const char* what)
{
    EXPECT_EQ(text.find('\0'), std::string::npos) << what;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        ASSERT_NE(length, 0u) << what << ": byte " << i;
        for (std::size_t k = 1; k < length; ++k)
            ASSERT_TRUE(i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
                << what << ": byte " << i;
        i += length;
    }
}

// The share of the words (runs of letters) of text[from, to) that stand in output from
// searchFrom on: text that comes back, whatever came back of the markup around it.
double WordShare(const std::string& text, std::size_t from, std::size_t to, const std::string& output,
                 std::size_t searchFrom)
{
    std::size_t count = 0, found = 0;
    std::size_t at = from;
    while (at < to) {
        while (at < to && !std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t end = at;
        while (end < to && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
        if (end - at >= 5 && end < to) {   // words of the text, not of its markup
            ++count;
            found += output.find(text.substr(at, end - at), searchFrom) != std::string::npos;
        }
        at = end;
    }
    return count == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(count);
}

// The share of the runs of output[from, to) between replacement characters, 12 bytes long or
// more, that stand in text: output decoded in its right place, not copied from a wrong one.
double KnownRunShare(const std::string& output, std::size_t from, std::size_t to, const std::string& text)
{
    const std::string mark = "\xEF\xBF\xBD";
    std::size_t count = 0, found = 0;
    while (from < to) {
        std::size_t end = output.find(mark, from);
        if (end == std::string::npos || end > to) end = to;
        if (end - from >= 12) {
            ++count;
            found += text.find(output.substr(from, end - from)) != std::string::npos;
        }
        from = end + mark.size();
    }
    return count == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(count);
}

} // namespace

// Each case damages part 2 of four; parts 1, 3 and 4 are flushed apart, so what follows the
// damage decodes to exactly its own text once decoding has resumed.
TEST(ZipResume, DamagedStreamsResumeAtTheNextIntactBlock)
{
    const std::vector<std::string> parts = {Paragraphs(20000, 1), Paragraphs(30000, 2), Paragraphs(20000, 3),
                                            Paragraphs(15000, 4)};
    const std::string plain = parts[0] + parts[1] + parts[2] + parts[3];
    const std::string afterDamage = parts[2] + parts[3];

    struct Case {
        const char* what;
        int level;   // 0: stored blocks only
        // Damages the stream; returns false when this stream offers no such damage.
        std::function<bool(std::string&, const std::vector<std::size_t>&)> damage;
    };
    const Case cases[] = {
        {"a flipped bit in a Huffman block", 6,
         [](std::string& data, const std::vector<std::size_t>& starts) {
             // The first flip in part 2 that inflate reports as an error before part 3.
             for (std::size_t bit = (starts[1] + 200) * 8; bit < starts[2] * 8; ++bit) {
                 std::string flipped = data;
                 flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
                 std::size_t at = 0;
                 const std::string error = InflateError(flipped, &at);
                 if (!error.empty() && error != "invalid distance too far back" && at < starts[2]) {
                     data = flipped;
                     return true;
                 }
             }
             return false;
         }},
        {"a zeroed stretch across a block boundary", 6,
         [](std::string& data, const std::vector<std::size_t>& starts) {
             // 600 zero bytes that end 100 bytes into part 3: its first block is lost too, so
             // only part 4 may come back whole.
             data.replace(starts[2] - 500, 600, std::string(600, '\0'));
             return !InflateError(data).empty();
         }},
        {"an overwritten stored block", 0,
         [](std::string& data, const std::vector<std::size_t>& starts) {
             data.replace(starts[1], 300, std::string(300, '\xA5'));   // its header and first bytes
             return !InflateError(data).empty();
         }},
    };

    for (const Case& c : cases) {
        std::vector<std::size_t> starts;
        std::string data = DeflateParts(parts, c.level, starts);
        ASSERT_TRUE(c.damage(data, starts)) << c.what;
        const Salvaged out = SalvageContent(data, plain.size());

        // Before the damage: the text as it was; after it: the marker, then the text that
        // follows the next intact block, to the end.
        EXPECT_EQ(out.content.compare(0, 10000, plain, 0, 10000), 0) << c.what;
        const std::string& tail = std::string(c.what).find("zeroed") != std::string::npos ? parts[3] : afterDamage;
        EXPECT_TRUE(EndsWith(out.content, tail)) << c.what;
        const std::size_t marker = out.content.find(kLostMarker);
        ASSERT_NE(marker, std::string::npos) << c.what;
        EXPECT_LT(out.content.size(), plain.size() + 1000) << c.what;
        ExpectCleanText(out.content.substr(marker), c.what);   // what inflate gave before the error is its own
        EXPECT_EQ(out.after, "after") << c.what;
    }
}

TEST(ZipResume, BackReferencesIntoLostOutputBecomeReplacementCharacters)
{
    // One stream without flushes: blocks after the damage refer back across it, and those
    // references read lost bytes. Text of their own (literals) still comes back.
    std::string plain;
    for (std::uint32_t part = 1; part <= 8; ++part) plain += Paragraphs(40000, part);
    const std::string clean = DeflateRaw(plain);
    // The first 4000 bytes of noise from a third of the stream on that inflate reports (short
    // damage inside a Huffman block often decodes without any error).
    std::string data;
    for (std::size_t at = clean.size() / 3; at < clean.size() / 2 && data.empty(); at += 97) {
        std::string damaged = clean;
        damaged.replace(at, 4000, PseudoRandomBytes(4000, static_cast<std::uint32_t>(at)));
        const std::string error = InflateError(damaged);
        if (!error.empty() && error != "invalid distance too far back") data = damaged;
    }
    ASSERT_FALSE(data.empty());

    const Salvaged out = SalvageContent(data, plain.size());
    const std::size_t marker = out.content.find(kLostMarker);
    ASSERT_NE(marker, std::string::npos);
    const std::string resumed = out.content.substr(marker + kLostMarker.size());
    EXPECT_NE(resumed.find("\xEF\xBF\xBD"), std::string::npos);   // unknown bytes are marked
    // Most words of the last paragraphs are back (the markup around them is mostly copies).
    const std::string last = plain.substr(plain.size() - 3000);
    std::size_t words = 0, found = 0;
    for (std::size_t at = last.find('>'); at != std::string::npos && at + 8 < last.size(); at = last.find('>', at + 1)) {
        const std::string word = last.substr(at + 1, 6);
        if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
        ++words;
        found += resumed.find(word) != std::string::npos;
    }
    ASSERT_GT(words, 10u);
    EXPECT_GT(found * 2, words);
    ExpectCleanText(out.content.substr(marker), "cross references");
}

TEST(ZipResume, ReferenceBeforeTheFirstByteReadsUnknownAndDecodingGoesOn)
{
    // Damage early in a small entry that makes a back-reference reach before the entry's
    // start: a ZIP reader stops there; the salvage reads unknown bytes and decodes on.
    const std::string plain = Paragraphs(20000, 5);
    const std::string clean = DeflateRaw(plain);
    std::string data;
    std::size_t errorAt = 0;
    for (std::size_t bit = 1500 * 8; bit < clean.size() * 8 / 2 && data.empty(); ++bit) {
        std::string flipped = clean;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        if (InflateError(flipped, &errorAt) == "invalid distance too far back") data = flipped;
    }
    ASSERT_FALSE(data.empty());

    const Salvaged out = SalvageContent(data, plain.size());
    EXPECT_EQ(out.content.compare(0, 1000, plain, 0, 1000), 0);
    // Decoded to the stream's end, where a ZIP reader keeps only the bytes before the error:
    // many words of the text's second half come back, though much of the markup around them
    // may stay unknown (copied from copies of the lost bytes).
    EXPECT_GT(WordShare(plain, plain.size() / 2, plain.size(), out.content, 0), 0.5);
    EXPECT_NE(out.content.find("\xEF\xBF\xBD"), std::string::npos);   // the bytes it read are marked
    ExpectCleanText(out.content, "too far back");
}

TEST(ZipResume, NoiseMarkedAsDeflatedEndsWithoutOutput)
{
    const std::string noise = PseudoRandomBytes(1 << 20, 77);
    const Salvaged out = SalvageContent(noise, 50u << 20);
    EXPECT_LT(out.content.size(), 1024u);
    EXPECT_EQ(out.after, "after");
}

TEST(ZipResume, UndamagedEntriesStayByteForByte)
{
    // Flushed parts, stored blocks and data with zero bytes (binary): no resumption machinery
    // may change a stream that decodes cleanly.
    std::vector<std::size_t> starts;
    const std::vector<std::string> parts = {Paragraphs(5000, 1), PseudoRandomBytes(70000, 2), Paragraphs(3000, 3)};
    const std::string plain = parts[0] + parts[1] + parts[2];
    for (int level : {0, 1, 6, 9}) {
        const Salvaged out = SalvageContent(DeflateParts(parts, level, starts), plain.size());
        EXPECT_TRUE(out.content == plain) << "level " << level;
    }
}

namespace {

// Paragraph markup of words from a small vocabulary: much of it deflates to back-references,
// as a document's content does.
std::string Prose(std::size_t count, std::uint32_t seed)
{
    std::vector<std::string> words;
    std::uint32_t state = seed * 2654435761u + 7;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int i = 0; i < 300; ++i) {
        std::string word;
        const int length = 2 + static_cast<int>(next() % 9);
        for (int k = 0; k < length; ++k) word += static_cast<char>('a' + next() % 26);
        words.push_back(word);
    }
    std::string out;
    while (out.size() < count) {
        out += "<text:p text:style-name=\"P" + std::to_string(next() % 12) + "\">";
        for (int i = 5 + static_cast<int>(next() % 25); i > 0; --i) out += words[next() % words.size()] + ' ';
        out += "</text:p>\n";
    }
    return out;
}

// Inflates a raw stream whole; message receives the error that ends it ("" when none).
std::string InflateAll(const std::string& data, std::string& message)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::string out;
    char buffer[0x10000];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    message = status == Z_DATA_ERROR && stream.msg ? stream.msg : "";
    inflateEnd(&stream);
    return out;
}

// The share of the paragraphs of text[from, to) that stand whole in output from searchFrom on.
double WholeParagraphShare(const std::string& text, std::size_t from, std::size_t to, const std::string& output,
                           std::size_t searchFrom)
{
    std::size_t count = 0, whole = 0;
    std::size_t start = text.find("<text:p", from);
    while (start != std::string::npos && start < to) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos || end > to) break;
        ++count;
        whole += output.find(text.substr(start, end - start), searchFrom) != std::string::npos;
        start = end + 1;
    }
    return count == 0 ? 0.0 : static_cast<double>(whole) / static_cast<double>(count);
}

// The share of output[from, to), cut in pieces of 24 bytes, that stands in reference: text
// decoded in its right place. Pieces holding a replacement character count as not found.
double SoundPieceShare(const std::string& output, std::size_t from, std::size_t to, const std::string& reference)
{
    std::size_t count = 0, found = 0;
    for (std::size_t at = from; at + 24 <= to; at += 24) {
        const std::string piece = output.substr(at, 24);
        ++count;
        found += piece.find("\xEF\xBF\xBD") == std::string::npos && reference.find(piece) != std::string::npos;
    }
    return count == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(count);
}

// Where each block of a raw deflate stream begins: the byte that holds its first bit, and the
// output made before it.
struct BlockStart {
    std::size_t byte;
    std::size_t output;
};
std::vector<BlockStart> BlockStarts(const std::string& data)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::string out(1 << 22, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    std::vector<BlockStart> starts = {{0, 0}};
    while (inflate(&stream, Z_BLOCK) == Z_OK) {
        if ((stream.data_type & 128) != 0 && (stream.data_type & 64) == 0)   // the next block begins here
            starts.push_back({static_cast<std::size_t>((stream.total_in * 8 - (stream.data_type & 7)) / 8),
                              static_cast<std::size_t>(stream.total_out)});
    }
    inflateEnd(&stream);
    return starts;
}

} // namespace

// Damage inside a dynamic block that inflate decodes without an error: a flipped bit, or a
// stretch overwritten with junk. The codes fall back into step some symbols later, but every
// later byte stands some places off (a few for a flip, up to thousands for an overwritten
// stretch), so the back-references of the rest of the block copy the wrong text. The salvage
// finds that offset: after a lost stretch, the rest of the damaged part comes back once no
// reference reaches into the lost stretch, and the parts after it come back whole.
TEST(ZipResume, SilentDamageInADynamicBlockKeepsTheTextAfterIt)
{
    const std::vector<std::string> parts = {Prose(20000, 1), Prose(90000, 2), Prose(20000, 3), Prose(15000, 4)};
    const std::string plain = parts[0] + parts[1] + parts[2] + parts[3];
    const std::string partTwoTail = parts[1].substr(parts[1].size() - 8000);   // spoilt by the damage below
    std::vector<std::size_t> starts;
    const std::string clean = DeflateParts(parts, 6, starts);

    struct Case {
        const char* what;
        double share;   // where in part 2 the search for damage begins, as a share of its bytes
        // The damage tried at a bit (a flipped bit, or junk from that bit's byte on).
        std::function<void(std::string&, std::size_t)> damage;
        double wholeParagraphs;   // the share of the rest of part 2's paragraphs that must come back whole
    };
    const auto flip = [](std::string& data, std::size_t bit) {
        data[bit / 8] = static_cast<char>(data[bit / 8] ^ (1 << (bit % 8)));
    };
    const auto overwrite = [](std::string& data, std::size_t bit) {
        std::uint32_t state = static_cast<std::uint32_t>(bit) * 2654435761u;
        for (std::size_t i = 0; i < 64; ++i) {
            state = state * 1103515245u + 12345u;
            data[bit / 8 + i] = static_cast<char>(state >> 24);
        }
    };
    const Case cases[] = {
        {"a flipped bit early in part 2", 0.15, flip, 0.33},
        {"a flipped bit in the middle of part 2", 0.3, flip, 0.33},
        {"a flipped bit later in part 2", 0.45, flip, 0.33},
        // The junk moves the output by some dozen bytes, the stretch lost is longer and so are
        // the copies of it that spread unknown bytes: fewer paragraphs come back whole.
        {"64 bytes of junk in part 2", 0.4, overwrite, 0.0},
    };
    for (const Case& c : cases) {
        const std::size_t from = starts[1] + static_cast<std::size_t>(c.share * static_cast<double>(starts[2] - starts[1]));
        // The first damage from there that inflate does not notice, and that spoils the rest of part 2.
        std::string damaged;
        for (std::size_t bit = from * 8; bit < from * 8 + 4000 && damaged.empty(); ++bit) {
            std::string tried = clean;
            c.damage(tried, bit);
            std::string message;
            const std::string decoded = InflateAll(tried, message);
            if (message.empty() && decoded.find(partTwoTail) == std::string::npos) damaged = tried;
        }
        ASSERT_FALSE(damaged.empty()) << c.what;
        const Salvaged out = SalvageContent(damaged, plain.size());

        EXPECT_EQ(out.content.compare(0, 20000, plain, 0, 20000), 0) << c.what;
        const std::size_t marker = out.content.find(kLostMarker);
        ASSERT_NE(marker, std::string::npos) << c.what;
        // The rest of part 2, from a little after the damage: a ZIP reader gets next to none of
        // its paragraphs whole; the salvage gets back many (the others hold bytes copied from
        // the lost stretch, marked).
        const std::size_t restFrom = marker + 2000, restTo = parts[0].size() + parts[1].size();
        std::string message;
        const std::string asRead = InflateAll(damaged, message);
        EXPECT_LT(WholeParagraphShare(plain, restFrom, restTo, asRead, marker), 0.1) << c.what;
        EXPECT_GE(WholeParagraphShare(plain, restFrom, restTo, out.content, marker), c.wholeParagraphs) << c.what;
        // Cut in pieces, most of what a ZIP reader gives there is text that stands nowhere in
        // the part; most of what the salvage gives stands there.
        EXPECT_LT(SoundPieceShare(asRead, restFrom, asRead.find(parts[2]), parts[1]), 0.2) << c.what;
        EXPECT_GT(SoundPieceShare(out.content, restFrom, out.content.find(parts[2]), parts[1]), 0.4) << c.what;
        EXPECT_TRUE(EndsWith(out.content, parts[2] + parts[3])) << c.what;
        ExpectCleanText(out.content.substr(marker), c.what);
        EXPECT_EQ(out.after, "after") << c.what;
    }
}

// Damage that inflate reports inside a dynamic block with no later block after it: decoding
// resumes inside that block, with its codes, just after the damage, to the stream's end, where
// a ZIP reader keeps nothing after the error. Bytes copied from the lost stretch are unknown,
// and so are the copies of those copies: markup that is only ever copied (as the tags here)
// stays unknown, and so do the words that hold copied letters; the others come back.
TEST(ZipResume, DamageInsideTheLastBlockResumesInsideIt)
{
    // A small entry, one block long: damage there mostly decodes until a reference reaches
    // before the entry's start.
    const std::string plain = Paragraphs(30000, 9);
    const std::string clean = DeflateRaw(plain);
    const std::vector<BlockStart> blocks = BlockStarts(clean);
    const std::size_t block = blocks.back().byte;

    struct Case {
        const char* what;
        double share;         // where in the block the search for damage begins
        std::size_t length;   // bytes damaged
        bool zero;            // zeroed, else overwritten with junk
    };
    const Case cases[] = {
        {"64 bytes of junk early in the block", 0.3, 64, false},
        {"64 bytes of junk later in the block", 0.5, 64, false},
        {"a zeroed stretch in the block", 0.3, 300, true},
    };
    for (const Case& c : cases) {
        // The first such damage from there that inflate reports well before the stream's end.
        std::string damaged;
        std::size_t at = block + static_cast<std::size_t>(c.share * static_cast<double>(clean.size() - block));
        for (const std::size_t first = at; at < first + 200 && damaged.empty(); ++at) {
            std::string tried = clean;
            for (std::size_t i = 0; i < c.length; ++i)
                tried[at + i] = c.zero ? '\0' : static_cast<char>((at + i) * 2654435761u >> 24);
            std::size_t errorAt = 0;
            if (!InflateError(tried, &errorAt).empty() && errorAt + 4000 < clean.size()) damaged = tried;
        }
        ASSERT_FALSE(damaged.empty()) << c.what;
        const Salvaged out = SalvageContent(damaged, plain.size());

        EXPECT_EQ(out.content.compare(0, 4000, plain, 0, 4000), 0) << c.what;
        const std::size_t marker = out.content.find(kLostMarker);
        ASSERT_NE(marker, std::string::npos) << c.what;
        // The rest of the text, from a little after the damage.
        const std::size_t restFrom = marker + 2000;
        ASSERT_LT(restFrom + 4000, plain.size()) << c.what;
        std::string message;
        const std::string asRead = InflateAll(damaged, message);
        EXPECT_FALSE(message.empty()) << c.what;
        EXPECT_EQ(WordShare(plain, restFrom, plain.size(), asRead, marker), 0.0) << c.what;
        EXPECT_GT(WordShare(plain, restFrom, plain.size(), out.content, marker), 0.25) << c.what;
        // What comes back is the text's own, in its place: no run of known bytes is copied from
        // a wrong place.
        EXPECT_GT(KnownRunShare(out.content, marker + 200, out.content.size(), plain), 0.95) << c.what;
        ExpectCleanText(out.content.substr(marker), c.what);
        EXPECT_EQ(out.after, "after") << c.what;
    }
}

// An entry that inflates cleanly comes out as inflate gives it even where its text does not
// read as well-formed markup (a bare '<' or '&'): decoding with an offset reads no better there.
TEST(ZipResume, CleanEntryWithMalformedMarkupStaysByteForByte)
{
    std::string plain = Prose(30000, 5);
    for (const std::size_t at : {5000u, 21000u, 44000u}) {
        plain.insert(plain.find("</text:p>", at), " a < b & c <> d");
        if (at == 21000u) plain += Prose(20000, 6);
    }
    std::vector<std::size_t> starts;
    const std::string clean = DeflateParts({plain}, 6, starts);
    EXPECT_EQ(SalvageContent(clean, plain.size()).content, plain);
}

// An entry whose header records its CRC is first decoded without the markup watch; a silent
// flip then fails the CRC and, where no exact repair matches the CRC, the entry is written again
// from an empty file, with the watch. The output is the same whatever CRC that is, though the
// first decoding had already handed more than the writer's buffers to the file.
TEST(ZipResume, SilentDamageUnderARecordedCrcIsDecodedAgainWithTheWatch)
{
    const std::vector<std::string> small = {Prose(20000, 1), Prose(90000, 2), Prose(20000, 3), Prose(15000, 4)};
    std::vector<std::string> parts = small;
    parts[3] = Prose(1500000, 4);
    std::string plain;
    for (const std::string& part : parts) plain += part;
    std::vector<std::size_t> smallStarts, starts;
    const std::string smallClean = DeflateParts(small, 6, smallStarts);
    const std::string clean = DeflateParts(parts, 6, starts);
    ASSERT_EQ(smallStarts[3], starts[3]);   // the parts before the last compress alike

    // A flip in part 2 that inflate does not notice and that spoils the rest of part 2.
    const std::string partTwoTail = parts[1].substr(parts[1].size() - 8000);
    std::string damaged;
    for (std::size_t bit = (smallStarts[1] + 2000) * 8; bit < (smallStarts[1] + 2500) * 8 && damaged.empty(); ++bit) {
        std::string flipped = smallClean;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        std::string message;
        const std::string decoded = InflateAll(flipped, message);
        if (message.empty() && decoded.find(partTwoTail) == std::string::npos)
            damaged = flipped.substr(0, starts[3]) + clean.substr(starts[3]);
    }
    ASSERT_FALSE(damaged.empty());

    const auto salvage = [&](std::uint32_t crc) {
        ScratchFolder scratch;
        const std::string dest = scratch.Path() + "/out";
        ::mkdir(dest.c_str(), 0700);
        const std::string package =
            EntryWithSizes("content.xml", 8, damaged, static_cast<std::uint32_t>(plain.size()), crc) +
            EntryWithSizes("after.txt", 0, "after", 5, 0);
        EXPECT_TRUE(Salvage(scratch.Write("p.odt", package), dest));
        EXPECT_EQ(ReadWholeFile(dest + "/after.txt"), "after");
        return ReadWholeFile(dest + "/content.xml");
    };
    const std::uint32_t plainCrc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
    const std::string watched = salvage(0);
    EXPECT_NE(watched.find(kLostMarker), std::string::npos);
    EXPECT_TRUE(EndsWith(watched, parts[2] + parts[3]));
    // Any other recorded CRC that no repair reaches gives the same output.
    const std::string otherCrc = salvage(plainCrc ^ 1);
    EXPECT_EQ(otherCrc.size(), watched.size());
    EXPECT_TRUE(otherCrc == watched);
    // With the entry's own CRC the flip is found and undone: the entry comes out whole.
    EXPECT_TRUE(salvage(plainCrc) == plain);

    // Sound, it comes out as inflate gives it, whichever CRC is recorded.
    damaged = clean;
    EXPECT_TRUE(salvage(0) == plain);
    EXPECT_TRUE(salvage(static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())))) == plain);
}
