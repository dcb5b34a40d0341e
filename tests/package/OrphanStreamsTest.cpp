// Deflate streams in bytes no entry claims: where the unclaimed bytes are, what a stream is
// named by, and finding whole streams among junk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackageTestSupport.h"
#include "package/OrphanStreams.h"
#include "package/PackageFile.h"

namespace {

// The XML declaration and opening tags of a content document; it is both a head that NameByContent
// must name content.xml and the start of every body Content builds.
const char kContentHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content xmlns:office=\"urn:oasis:names:tc:"
    "opendocument:xmlns:office:1.0\" office:version=\"1.2\"><office:body><office:text>";

// Appends whole paragraphs of TextBytes(200) until the text reaches size, then closes the
// document. The result is therefore longer than size, by up to one paragraph plus the closing
// tags.
std::string Content(std::size_t size)
{
    std::string text = kContentHead;
    while (text.size() < size) text += "<text:p>" + TextBytes(200) + "</text:p>";
    return text + "</office:text></office:body></office:document-content>";
}

} // namespace

// Each head goes to NameByContent with 8000 as the second argument. A byte order mark, a comment
// or a doctype before the root element still yields the part's name. Picture signatures yield a
// name under Pictures/ carrying 1f40, which is 8000 in hex. A flat document, a name cut off at the
// head's end, text before the element, or an empty head all yield "".
TEST(OrphanStreams, NamesByWhatTheyHold)
{
    const struct {
        std::string head;
        std::string name;
    } cases[] = {
        {kContentHead, "content.xml"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- made by hand -->\n<office:document-styles office:version=\"1.2\">",
         "styles.xml"},
        {"<?xml version=\"1.0\"?><office:document-meta>", "meta.xml"},
        {"<office:document-settings/>", "settings.xml"},
        {"<?xml version=\"1.0\"?><!DOCTYPE manifest:manifest PUBLIC \"x\" \"y\">\n<manifest:manifest xmlns:m=\"x\">",
         "META-INF/manifest.xml"},
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "Pictures/salvaged-1f40.png"},
        {"\xFF\xD8\xFF\xE0\0\x10JFIF", "Pictures/salvaged-1f40.jpg"},
        {"GIF89a\x10\0", "Pictures/salvaged-1f40.gif"},
        {"<?xml version=\"1.0\"?><office:document xmlns:office=\"x\">", ""},   // a flat document: no part of a package
        {"<?xml version=\"1.0\"?><office:document-cont", ""},                  // the name runs on past the head
        {"plain text <office:document-content>", ""},
        {"", ""},
    };
    // The head is streamed into the failure message so that a failing case shows which input it
    // was.
    for (const auto& c : cases) EXPECT_EQ(NameByContent(c.head, 8000), c.name) << c.head;
}

// Claims may overlap, come unsorted or run past the 1000-byte end, where they are cut off. Gaps
// shorter than 64 bytes are dropped: 100..110 (10 bytes) and 200..250 (50 bytes) vanish, while
// 500..700 and 900..1000 remain. A claim's streamFollows flag carries over to the gap right after
// it.
TEST(OrphanStreams, UnclaimedSpansBetweenClaims)
{
    const struct {
        const char* what;
        std::vector<ByteSpan> claimed;
        std::vector<ByteSpan> unclaimed;
    } cases[] = {
        {"nothing claimed", {}, {{0, 1000, false}}},
        {"contiguous entries", {{0, 400, false}, {400, 1000, false}}, {}},
        {"a gap too small, a gap kept", {{0, 100, false}, {110, 500, false}, {700, 900, false}},
         {{500, 700, false}, {900, 1000, false}}},
        {"overlapping and unsorted", {{300, 600, false}, {0, 200, false}, {250, 400, false}}, {{600, 1000, false}}},
        {"a stream follows a header", {{0, 80, true}, {600, 1000, false}}, {{80, 600, true}}},
        {"a claim past the end", {{0, 500, false}, {900, 5000, false}}, {{500, 900, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = UnclaimedSpans(c.claimed, 1000, 64);
        ASSERT_EQ(got.size(), c.unclaimed.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.unclaimed[i].start);
            EXPECT_EQ(got[i].end, c.unclaimed[i].end);
            EXPECT_EQ(got[i].streamFollows, c.unclaimed[i].streamFollows);
        }
    }
}

// The file holds, in order: owned, 300 junk bytes, content, 41 junk bytes, styles followed
// directly by unnamed, 100 junk bytes, png, then 500 junk bytes. Only content, styles and png are
// expected back, so neither unnamed nor owned may be reported.
TEST(OrphanStreams, WholeStreamsFoundAmongJunk)
{
    const std::string content = DeflateRaw(Content(30000));
    const std::string styles = DeflateRaw("<?xml version=\"1.0\"?><office:document-styles>" + TextBytes(5000) +
                                          "</office:document-styles>");
    const std::string png = DeflateRaw(std::string("\x89PNG\r\n\x1A\n", 8) + PseudoRandomBytes(2000, 4));
    const std::string unnamed = DeflateRaw(TextBytes(8000));
    // The stream of the entry whose header comes just before: not to be taken as another.
    const std::string owned = DeflateRaw("<office:document-meta>" + TextBytes(6000) + "</office:document-meta>");

    std::string bytes = owned;
    const std::size_t ownedEnd = bytes.size();
    bytes += PseudoRandomBytes(300, 1);
    const std::size_t contentAt = bytes.size();
    bytes += content + PseudoRandomBytes(41, 2);
    const std::size_t stylesAt = bytes.size();
    bytes += styles + unnamed + PseudoRandomBytes(100, 3);
    const std::size_t pngAt = bytes.size();
    bytes += png + PseudoRandomBytes(500, 6);

    ScratchFolder scratch;
    PackageFile package;
    ASSERT_TRUE(package.Open(scratch.Write("p.zip", bytes)));
    // One span covers the whole file with streamFollows set. The stream at its start therefore
    // belongs to the header before it, which is why owned is not taken as an orphan.
    const auto found = FindOrphanStreams(package, {{0, bytes.size(), true}});
    ASSERT_EQ(found.size(), 3u);
    const struct {
        std::size_t offset, size;
        std::string name;
    } expected[] = {
        {contentAt, content.size(), "content.xml"},
        {stylesAt, styles.size(), "styles.xml"},
        {pngAt, png.size(), NameByContent("\x89PNG\r\n\x1A\n", pngAt)},
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].offset, expected[i].offset);
        // end is exclusive, so each stream must be found whole, neither running into the junk nor
        // into the stream that follows it.
        EXPECT_EQ(found[i].end, expected[i].offset + expected[i].size);
        EXPECT_TRUE(found[i].ended);
        EXPECT_EQ(found[i].name, expected[i].name);
    }
    EXPECT_GT(contentAt, ownedEnd);
}
