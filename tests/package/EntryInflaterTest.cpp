// The steps of an entry's decoding taken alone: the input fed from the package, the place where
// inflate met damage, the writer that marks lost output, and the markup watch over each of its
// states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "PackageTestSupport.h"
#include "package/DeflateResume.h"
#include "package/EntryInflater.h"
#include "package/PackageFile.h"

using deflate_resume::XmlWatch;

// Each refill feeds the package's own bytes from the position on, as far as the block read, the
// limit, the piece and the end of the package allow, and says End at the limit or the end.
TEST(PackageInputRefill, FeedsUpToTheBlockTheLimitThePieceAndTheEnd)
{
    ScratchFolder scratch;
    const std::string bytes = PseudoRandomBytes(100000, 5);
    PackageFile package;
    ASSERT_TRUE(package.Open(scratch.Write("p.bin", bytes)));
    using Feed = PackageInput::Feed;
    struct Case {
        std::uint64_t position, limit;
        std::size_t piece;
        Feed feed;
        std::size_t fed;
    };
    const Case cases[] = {
        {0, 500, 0, Feed::Fed, 500},                // the limit
        {0, 5000, 0, Feed::Fed, 1000},              // one block
        {0, 5000, 300, Feed::Fed, 300},             // one piece
        {2500, 2600, 300, Feed::Fed, 100},          // the limit inside a piece
        {99900, UINT64_MAX, 0, Feed::Fed, 100},     // what the package still holds
        {100000, UINT64_MAX, 0, Feed::End, 0},      // the end of the package
        {120000, UINT64_MAX, 16384, Feed::End, 0},  // past it
        {500, 500, 0, Feed::End, 0},                // at the limit
    };
    for (const Case& c : cases) {
        PackageInput input(1000);
        ASSERT_TRUE(input.Open());
        z_stream stream{};
        ASSERT_EQ(input.Refill(package, c.position, c.limit, c.piece, stream), c.feed) << c.position;
        if (c.feed != Feed::Fed) continue;
        ASSERT_EQ(stream.avail_in, c.fed) << c.position;
        EXPECT_EQ(std::memcmp(stream.next_in, bytes.data() + c.position, c.fed), 0) << c.position;
        EXPECT_EQ(input.Taken(stream), c.position);
        stream.next_in += c.fed / 2;
        EXPECT_EQ(input.Taken(stream), c.position + c.fed / 2);
    }

    // A position inside the block read last is fed from it, up to its end.
    PackageInput input(1000);
    ASSERT_TRUE(input.Open());
    z_stream stream{};
    ASSERT_EQ(input.Refill(package, 3000, UINT64_MAX, 0, stream), Feed::Fed);
    ASSERT_EQ(input.Refill(package, 3400, UINT64_MAX, 0, stream), Feed::Fed);
    ASSERT_EQ(stream.avail_in, 600u);
    EXPECT_EQ(std::memcmp(stream.next_in, bytes.data() + 3400, 600), 0);
    EXPECT_EQ(input.Taken(stream), 3400u);
}

// The bit where inflate stood at the damage: the bytes it took less the bits it held, never
// before the start nor, after a resumption, at or before that resumption.
TEST(DamageBitOfInflate, TakenLessHeldAndAfterTheLastResumption)
{
    struct Case {
        std::uint64_t taken;
        unsigned held;
        bool resumed;
        std::uint64_t last, bit;
    };
    const Case cases[] = {
        {10, 3, false, 0, 77},
        {10, 0, false, 0, 80},
        {0, 5, false, 0, 0},
        {10, 3, false, 90, 77},   // no resumption yet: the last one does not count
        {10, 3, true, 50, 77},
        {10, 3, true, 77, 78},
        {10, 3, true, 200, 201},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DamageBit(c.taken, c.held, c.resumed, c.last), c.bit) << c.taken << " " << c.held << " " << c.last;
}

// In a text entry after damage each run of unknown bytes reads as one replacement character,
// also when the run goes on into the next write; the lost stretch's mark ends a run.
TEST(EntryWriterMarks, OneReplacementCharacterPerRunOfUnknownBytes)
{
    const std::string r = "\xEF\xBF\xBD";
    const std::string lost = r + r + r;
    const std::string kLost = "LOST";   // in writes: the lost stretch's mark
    struct Case {
        bool mark;
        std::vector<std::string> writes;
        std::string expected;
    };
    const Case cases[] = {
        {false, {std::string("a\0\0b", 4)}, std::string("a\0\0b", 4)},
        {true, {"plain text"}, "plain text"},
        {true, {std::string("a\0\0\0b\0c", 7)}, "a" + r + "b" + r + "c"},
        {true, {std::string("a\0", 2), std::string("\0\0b", 3)}, "a" + r + "b"},
        {true, {std::string("\0", 1), kLost, std::string("\0x", 2)}, r + lost + r + "x"},
        {true, {std::string("\0", 1), "", std::string("\0", 1)}, r},
    };
    ScratchFolder scratch;
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = scratch.Path() + "/out" + std::to_string(n++);
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            OutputFile output(fd);
            EntryWriter writer(output);
            writer.MarkUnknown(c.mark);
            for (const std::string& w : c.writes) {
                if (w == kLost) {
                    ASSERT_TRUE(writer.WriteLostMarker());
                } else {
                    ASSERT_TRUE(writer.Write(reinterpret_cast<const unsigned char*>(w.data()), w.size()));
                }
            }
            ASSERT_TRUE(output.Close());
        }
        EXPECT_EQ(ReadWholeFile(path), c.expected) << n;
    }
}

namespace {

std::size_t WatchWhole(const std::string& data, bool lost, bool unknownAllowed, std::size_t* certain = nullptr)
{
    XmlWatch watch;
    if (lost) watch.Lost();
    return watch.Check(reinterpret_cast<const unsigned char*>(data.data()), data.size(), unknownAllowed, certain);
}

// The same, a byte at a time: the runs passed over at once must end where the rules say.
std::size_t WatchByteByByte(const std::string& data, bool lost, bool unknownAllowed, std::size_t* certain = nullptr)
{
    XmlWatch watch;
    if (lost) watch.Lost();
    for (std::size_t i = 0; i < data.size(); ++i)
        if (watch.Check(reinterpret_cast<const unsigned char*>(data.data()) + i, 1, unknownAllowed, certain) == 0)
            return i;
    return data.size();
}

} // namespace

// Where output stops reading as markup, from each state of the watch; npos: it reads through.
TEST(XmlWatchStates, FirstByteThatCannotFollow)
{
    const std::size_t all = std::string::npos;
    struct Case {
        const char* what;
        std::string data;
        bool lost, unknownAllowed;
        std::size_t bad;
    };
    const Case cases[] = {
        {"document", "<?xml version=\"1.0\"?><a b='1' c = \"x&amp;y\"><c/>t &#38; x</a>", false, false, all},
        {"text: control", "<a>he\x01llo", false, false, 5},
        {"text: DEL", "<a>he\x7Fllo", false, false, 5},
        {"open", "<a><1", false, false, 4},
        {"end name", "<a></1", false, false, 5},
        {"name", "<a$", false, false, 2},
        {"in tag", "<a  =", false, false, 4},
        {"attribute name", "<a b$", false, false, 4},
        {"after name", "<a b x", false, false, 5},
        {"after equals", "<a b=x", false, false, 5},
        {"value: '<'", "<a b=\"x<\"", false, false, 7},
        {"value: other quote", "<a b=\"x'y\"/>", false, false, all},
        {"after value", "<a b=\"x\"y", false, false, 8},
        {"close", "<a/x", false, false, 3},
        {"entity: empty", "<a>&;", false, false, 4},
        {"entity: too long", "<a>&abcdefghijk;", false, false, 14},
        {"entity: in a value", "<a b=\"&lt;\"/>", false, false, all},
        {"entity: bad start", "<a b=\"&-;\"/>", false, false, 7},
        {"processing instruction", "<?x ?? <> ?><a/>", false, false, all},
        {"comment: place unknown", "<!-- a -->b<c/>", false, false, all},
        {"unknown: until a '<'", "junk > text <a/>", true, false, all},
        {"unknown: '<' then not a name", "junk <=", true, false, 6},
        {"unknown: control", "ju\x02nk", true, false, 2},
        {"UTF-8", "<a>\xC3\xA9t\xE2\x82\xAC</a>", false, false, all},
        {"UTF-8: stray continuation", "<a>\xA9", false, false, 3},
        {"UTF-8: sequence cut short", "<a>\xC3" "a", false, false, 4},
        {"UTF-8: invalid lead", "<a>\xC0\x80", false, false, 3},
        {"unknown byte allowed", std::string("<a>te\0xt</a>", 12), false, true, all},
        {"unknown byte not allowed", std::string("<a>te\0xt</a>", 12), false, false, 5},
        {"continuations after an unknown byte", std::string("<a>\0\xA9\xA9\xA9\xA9", 8), false, true, 7},
        {"no continuation once text follows it", std::string("<a>\0ab\xA9", 7), false, true, 6},
    };
    for (const Case& c : cases) {
        const std::size_t expected = c.bad == all ? c.data.size() : c.bad;
        std::size_t certainWhole = 0, certainBytes = 0;
        EXPECT_EQ(WatchWhole(c.data, c.lost, c.unknownAllowed, &certainWhole), expected) << c.what;
        EXPECT_EQ(WatchByteByByte(c.data, c.lost, c.unknownAllowed, &certainBytes), expected) << c.what;
        EXPECT_EQ(certainWhole, certainBytes) << c.what;
    }
}

// Bytes read at a known place: all of sound markup, none before an unknown place is found
// again, and the bytes after it once it is.
TEST(XmlWatchStates, CountsTheBytesReadAtAKnownPlace)
{
    std::size_t certain = 0;
    EXPECT_EQ(WatchWhole("<a b='1'>text</a>", false, false, &certain), 17u);
    EXPECT_EQ(certain, 17u);
    certain = 0;
    EXPECT_EQ(WatchWhole("xy z>text", true, false, &certain), 9u);
    EXPECT_EQ(certain, 4u);   // "text": the place is known from the '>' on
}

// Check passes over well-formed ASCII markup a state at a time and over runs a word at a time;
// what it finds, where, and what it counts at a known place must be what the rules give one
// byte at a time (CheckEachByte, given one byte at a time), on
// markup of every kind, damaged by flipped, replaced and inserted bytes, fed in pieces of any
// size, with and without unknown bytes allowed, from a known and from an unknown place.
TEST(XmlWatchStates, FastPathsFindWhatTheRulesFind)
{
    const char* const pieces[] = {
        "<office:text>", "<text:p text:style-name=\"P1\">", "</text:p>", "<text:span b='x\"y' c = \"1\" >",
        "</text:span>", "<text:s/>", "<a:b-c.d_e/>", "plain text, words. ", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ",
        "&amp;", "&#38;", "<?xml version=\"1.0\"?>", "<!-- note -->", "<![CDATA[x<y]]>", "\t\n\r  ", "a > b",
        "<x y=\"&lt;&quot;\"/>", "<x y='\xE6\x97\xA5'/>", "<x\ty\n=\r'1'/>", "<x y >", "<x/ >", "<1", "</ x>",
    };
    const char damage[] = "<>/=\"'&;?! \t\nab:_-.09#\x01\x7F\xC3\xA9\xE2\x82\xAC\xF0\x80\xC0\xFF";
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string data;
        const std::size_t count = 1 + next() % 60;
        for (std::size_t i = 0; i < count; ++i) data += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        for (unsigned edits = next() % 5; edits > 0; --edits) {
            const std::size_t at = next() % data.size();
            switch (next() % 3) {
            case 0: data[at] = static_cast<char>(data[at] ^ (1u << (next() % 8))); break;
            case 1: data[at] = damage[next() % (sizeof damage - 1)]; break;
            default: data.insert(at, std::string(1 + next() % 4, '\0')); break;
            }
        }
        const bool lost = next() % 2 != 0, unknownAllowed = next() % 2 != 0;
        XmlWatch fast, rules;
        if (lost) {
            fast.Lost();
            rules.Lost();
        }
        std::size_t fastCertain = 0, rulesCertain = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t size = std::min<std::size_t>(1 + next() % 200, data.size() - at);
            const std::size_t found = fast.Check(bytes + at, size, unknownAllowed, &fastCertain);
            // The rules one byte at a time, each byte given alone: no run is passed over at once.
            std::size_t ruled = 0;
            while (ruled < size && rules.CheckEachByte(bytes + at + ruled, 1, unknownAllowed, &rulesCertain) == 1)
                ++ruled;
            ASSERT_EQ(found, ruled) << round;
            ASSERT_EQ(fastCertain, rulesCertain) << round;
            // Reading on past a byte that cannot follow (as a caller that does not call Lost()
            // would) shows any difference the two left in their states.
            at += found < size ? found + 1 : size;
        }
    }
}
