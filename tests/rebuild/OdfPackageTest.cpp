// The package writer and the built-in template.
#include "rebuild/OdfPackageEntryCheck.h"
#include "rebuild/OdfPackageWriter.h"
#include "rebuild/OdfPackageXml.h"

#include "tests/rebuild/ZipReading.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Returns a path inside a per-process folder under the system temp directory. The process id in
// the folder name keeps concurrent runs apart, and create_directories does nothing when the folder
// already exists, so the same leaf always gives the same path and later writes overwrite earlier
// ones.
std::string TempPath(const char* leaf)
{
    auto dir = std::filesystem::temp_directory_path() / ("qd-odfpkg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / leaf).string();
}

}  // namespace

TEST(Template, EveryXmlPartParsesAndTheTextIsEmpty)
{
    // The template must offer at least these seven parts. Other names are allowed too, and every
    // name it lists must then be readable.
    std::vector<std::string> names = TemplatePartNames();
    for (const char* want : {"content.xml", "styles.xml", "meta.xml", "settings.xml",
                             "manifest.rdf", "META-INF/manifest.xml", "Thumbnails/thumbnail.png"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    for (const std::string& n : names) {
        std::string bytes;
        ASSERT_TRUE(ReadTemplatePart(n, bytes)) << n;
        // Parts ending in ".xml", plus manifest.rdf, count as XML. An empty XML part is accepted
        // without parsing, and other parts such as the thumbnail only have to be readable.
        bool xml = (n.size() > 4 && n.substr(n.size() - 4) == ".xml") || n == "manifest.rdf";
        if (xml && !bytes.empty()) {
            EXPECT_TRUE(IsWellFormedXml(bytes)) << n;
        }
    }
    std::string content;
    ASSERT_TRUE(ReadTemplatePart("content.xml", content));
    // The text body is empty, but content.xml still declares an empty automatic-styles element and
    // a named font face.
    EXPECT_NE(content.find("<office:automatic-styles/>"), std::string::npos);
    EXPECT_NE(content.find("Times New Roman"), std::string::npos);
    std::string missing;
    // An unknown part name reports failure rather than returning empty bytes as success.
    EXPECT_FALSE(ReadTemplatePart("no/such.xml", missing));
}

TEST(OdfPackageWriter, MimetypeFirstAndStoredManifestListsExactlyThePartsWritten)
{
    std::string pictureFile = TempPath("pic.png");
    std::ofstream(pictureFile, std::ios::binary) << "\x89PNG fake";
    OdfPackageWriter w;
    w.AddBytes("content.xml", "<a/>");
    w.AddBytes("styles.xml", "<b/>");
    // The ampersand and space check two things: the manifest escapes the path, and the zip entry
    // keeps it raw.
    w.AddFile("Pictures/1 & 2.png", pictureFile);
    std::string out = TempPath("out.odt");
    ASSERT_TRUE(w.Write(out));

    std::vector<ZipEntry> entries = ReadZip(out);
    // Five entries: mimetype, then the three added parts in the order they were added, then the
    // generated manifest last.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "mimetype");
    // mimetype is stored uncompressed, so its text appears verbatim in the file.
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[0].bytes, "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(entries[1].name, "content.xml");
    EXPECT_EQ(entries[3].name, "Pictures/1 & 2.png");
    EXPECT_EQ(entries[3].bytes, "\x89PNG fake");
    EXPECT_EQ(entries[4].name, "META-INF/manifest.xml");
    const std::string& manifest = entries[4].bytes;
    EXPECT_TRUE(IsWellFormedXml(manifest));
    EXPECT_NE(manifest.find("full-path=\"Pictures/1 &amp; 2.png\" manifest:media-type=\"image/png\""),
              std::string::npos);
    EXPECT_NE(manifest.find("full-path=\"content.xml\" manifest:media-type=\"text/xml\""),
              std::string::npos);
    // Only real parts are listed in the manifest; mimetype never gets a file-entry.
    EXPECT_EQ(manifest.find("mimetype"), std::string::npos);
    // The local header of "mimetype" carries no extra field, so the name is followed by the
    // media type right away (what a reader that sniffs the first bytes expects).
    std::ifstream in(out, std::ios::binary);
    // The head is 30 bytes of fixed local header, then the 8-byte name, then the 39 characters of
    // the media type. So the name starts at offset 30 and the data at offset 38.
    std::string head(38 + 39, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head.substr(30, 8), "mimetype");
    EXPECT_EQ(head.substr(38), "application/vnd.oasis.opendocument.text");
}

TEST(OdfPackageWriter, AMissingFileFailsAndLeavesNothing)
{
    OdfPackageWriter w;
    w.AddBytes("content.xml", "<a/>");
    // The return of AddFile is ignored here. Whatever it reports, Write must fail and leave no
    // file at out.
    w.AddFile("Pictures/gone.png", TempPath("does-not-exist.png"));
    std::string out = TempPath("failed.odt");
    EXPECT_FALSE(w.Write(out));
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OdfPackageWriter, MediaTypes)
{
    struct Case { const char* name; const char* type; } cases[] = {
        {"content.xml", "text/xml"}, {"Pictures/A.JPG", "image/jpeg"},
        {"Pictures/a.svg", "image/svg+xml"}, {"manifest.rdf", "application/rdf+xml"},
        {"Pictures/x.wmf", "image/x-wmf"}, {"Pictures/noext", "application/octet-stream"},
        {"Configurations2/", "application/vnd.sun.xml.ui.configuration"},
    };
    // Extension matching ignores case (A.JPG gives image/jpeg). A name without an extension falls
    // back to the generic binary type, and the folder name Configurations2/ gets its own
    // configuration type.
    for (const Case& c : cases) EXPECT_EQ(OdfMediaType(c.name), c.type) << c.name;
}

TEST(OdfPackageEntryCheck, ChecksumsFromHeadersDescriptorsAndTheCentralDirectory)
{
    std::string picture = TempPath("picture.png");
    std::ofstream(picture, std::ios::binary) << "picture bytes, long enough to be a picture";
    OdfPackageWriter w;
    w.AddFile("Pictures/a.png", picture);
    std::string package = TempPath("with-picture.odt");
    ASSERT_TRUE(w.Write(package));

    OdfPackageEntryCheck check;
    // Load accepts names that are not in the package; they later give Unknown, not Damaged.
    ASSERT_TRUE(check.Load(package, {"Pictures/a.png", "Pictures/other.png"}));
    EXPECT_EQ(check.Check("Pictures/a.png", picture), OdfPackageEntryCheck::Verdict::Intact);
    EXPECT_EQ(check.Check("Pictures/other.png", picture), OdfPackageEntryCheck::Verdict::Unknown);
    std::string cut = TempPath("cut.png");
    std::ofstream(cut, std::ios::binary) << "picture bytes, long enough";
    // The shorter copy shares a prefix with the recorded part, but its size and checksum differ
    // from what the package holds, so the verdict is Damaged.
    EXPECT_EQ(check.Check("Pictures/a.png", cut), OdfPackageEntryCheck::Verdict::Damaged);

    // An entry written as a stream: zero checksum in its header, the real one in the
    // descriptor after its data; no central directory.
    std::string data = "stream data";
    // zlib's crc32, started from 0, gives the zip checksum that the descriptor has to carry.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Emits the low n bytes of v, least significant first, as zip fields are stored.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string name = "Pictures/s.svm";
    // Fields in zip order: signature, version 20, flags 8, method 0 (stored), zero time and date,
    // zero checksum, zero sizes, name length, no extra field. Then come the name, the raw data,
    // and a descriptor holding the checksum and the compressed and uncompressed sizes, which are
    // equal because the data is stored.
    std::string bytes = std::string("PK\x03\x04", 4) + le(20, 2) + le(8, 2) + le(0, 2) + le(0, 4) +
                        le(0, 4) + le(0, 4) + le(0, 4) + le(static_cast<uint32_t>(name.size()), 2) +
                        le(0, 2) + name + data + std::string("PK\x07\x08", 4) +
                        le(static_cast<uint32_t>(crc), 4) + le(static_cast<uint32_t>(data.size()), 4) +
                        le(static_cast<uint32_t>(data.size()), 4);
    OdfPackageEntryCheck stream;
    // LoadBytes reads the package from memory. Its result is not checked here, so the Check below
    // is what shows that the descriptor was tied to the header.
    stream.LoadBytes(bytes, {name});
    std::string salvaged = TempPath("s.svm");
    std::ofstream(salvaged, std::ios::binary) << data;
    EXPECT_EQ(stream.Check(name, salvaged), OdfPackageEntryCheck::Verdict::Intact);
}

namespace {

// The same little-endian field encoder as the lambda in the previous test, shared by the helpers
// below.
std::string Le(uint32_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A local header of name; flags 8 with crc 0: the sizes and checksum follow the data.
std::string LocalHeader(const std::string& name, uint32_t flags, uint32_t crc)
{
    // Method stays 0 (stored), and the time, date and both sizes stay zero. Only the flags and the
    // checksum come from the caller.
    return std::string("PK\x03\x04", 4) + Le(20, 2) + Le(flags, 2) + Le(0, 2) + Le(0, 4) +
           Le(crc, 4) + Le(0, 4) + Le(0, 4) + Le(static_cast<uint32_t>(name.size()), 2) + Le(0, 2) +
           name;
}

// The zip checksum of data as zlib computes it from an initial 0.
uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

// A package made to make the check search from every header through every descriptor: one
// streamed entry, then thousands of streamed headers of names asked for and a flood of
// descriptor signatures that fit none of them. The check reads it once (its work grows with
// the signatures, not with their product) and still finds the one real checksum.
TEST(OdfPackageEntryCheck, ADescriptorFloodIsReadInOnePass)
{
    const std::string data = "stream data";
    // The one real entry: a streamed header, its 11 stored bytes, and a descriptor whose checksum
    // and sizes match them. It comes first, so its descriptor lies ahead of the whole flood.
    std::string bytes = LocalHeader("Pictures/s.svm", 8, 0) + data + std::string("PK\x07\x08", 4) +
                        Le(Crc(data), 4) + Le(static_cast<uint32_t>(data.size()), 4) +
                        Le(static_cast<uint32_t>(data.size()), 4);
    std::vector<std::string> names{"Pictures/s.svm"};
    // The 20000 headers cycle through only 100 names (f0 to f99), so names holds many duplicates.
    // The headers sit back to back with no data between them.
    const int headers = 20000, descriptors = 200000;
    for (int i = 0; i < headers; ++i) {
        names.push_back("Pictures/f" + std::to_string(i % 100) + ".png");
        bytes += LocalHeader(names.back(), 8, 0);
    }
    uint32_t seed = 7;
    for (int i = 0; i < descriptors; ++i) {
        // A multiply-and-add step that gives each descriptor a different but reproducible
        // checksum.
        seed = seed * 1103515245u + 12345u;
        // Sizes larger than the distance to any header's data: no descriptor fits.
        bytes += std::string("PK\x07\x08", 4) + Le(seed, 4) + Le(0x7FFFFFF0u, 4) + Le(0x7FFFFFF0u, 4);
    }
    // The input is longer than two pieces, so reading takes at least three, and the stop request
    // below has a later piece to stop at.
    ASSERT_GT(bytes.size(), 2 * OdfPackageEntryCheck::kPieceSize);

    OdfPackageEntryCheck check;
    ASSERT_TRUE(check.LoadBytes(bytes, names));
    // Each signature once, and the one descriptor that fits.
    EXPECT_LE(check.Steps(), static_cast<uint64_t>(headers + descriptors + 2 + 1));
    std::string salvaged = TempPath("flood-s.svm");
    std::ofstream(salvaged, std::ios::binary) << data;
    EXPECT_EQ(check.Check("Pictures/s.svm", salvaged), OdfPackageEntryCheck::Verdict::Intact);
    // f1.png has headers, but no descriptor fits them, so its checksum stays unknown.
    EXPECT_EQ(check.Check("Pictures/f1.png", salvaged), OdfPackageEntryCheck::Verdict::Unknown);

    // A stop request ends the reading at the next piece; nothing is then known.
    int asked = 0;
    // The callback returns false on its first call and true on its second. LoadBytes must then
    // fail, having asked exactly twice, and the same object must drop what its earlier successful
    // load had learned.
    EXPECT_FALSE(check.LoadBytes(bytes, names, [&] { return ++asked > 1; }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(check.Check("Pictures/s.svm", salvaged), OdfPackageEntryCheck::Verdict::Unknown);
}

// The verdicts on the real documents: every entry is Intact against its own bytes and Damaged
// against a copy cut short, wherever the package's records fall against the pieces read (the
// package is moved along by junk so that its headers straddle the piece boundaries).
TEST(OdfPackageEntryCheck, VerdictsOnTheRealDocumentsWherePiecesEnd)
{
    const std::string real = std::string(QD_SHARED_FIXTURES) + "/real";
    std::vector<std::string> documents;
    for (const auto& e : std::filesystem::directory_iterator(real))
        if (e.path().extension() == ".odt") documents.push_back(e.path().string());
    ASSERT_FALSE(documents.empty());
    // Sorting fixes the order of documents, and so of failure messages, since directory iteration
    // order is unspecified.
    std::sort(documents.begin(), documents.end());
    const size_t piece = OdfPackageEntryCheck::kPieceSize;
    for (const std::string& document : documents) {
        std::ifstream in(document, std::ios::binary);
        const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<ZipEntry> entries = ReadZip(document);
        ASSERT_FALSE(entries.empty()) << document;
        std::vector<std::string> names;
        for (const ZipEntry& e : entries) names.push_back(e.name);
        // Junk that puts the first header, or the central directory, across a piece's end.
        const size_t directory = package.rfind(std::string("PK\x05\x06", 4));
        const size_t central = package.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos) << document;
        // piece - 3 splits the package's first 4 bytes 3 and 1 across a boundary. piece - 20 cuts
        // through the first 30 header bytes, and piece - 40 puts the cut 10 bytes past them. piece
        // - (central % piece) - 2 lands the first central signature at piece - 2, leaving 2 of its
        // bytes on each side. The last shift puts the end record half a piece into a piece.
        for (size_t shift : {size_t{0}, piece - 3, piece - 20, piece - 40,
                             piece - (central % piece) - 2, piece - (directory % piece) + piece / 2}) {
            // Reducing modulo two pieces keeps the filler shorter than two pieces.
            shift %= 2 * piece;
            const std::string path = TempPath("shifted.odt");
            // The filler is 'P', the first letter of every zip signature, so each filler byte
            // starts a partial match. trunc rewrites the same path for every shift.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(shift, 'P') << package;
            OdfPackageEntryCheck check;
            ASSERT_TRUE(check.Load(path, names));
            for (const ZipEntry& e : entries) {
                if (e.bytes.empty()) continue;   // folders and empty parts record no checksum
                const std::string whole = TempPath("entry"), cut = TempPath("entry-cut");
                std::ofstream(whole, std::ios::binary | std::ios::trunc) << e.bytes;
                // One byte shorter than the entry, so its size and checksum no longer match the
                // record.
                std::ofstream(cut, std::ios::binary | std::ios::trunc) << e.bytes.substr(0, e.bytes.size() - 1);
                EXPECT_EQ(check.Check(e.name, whole), OdfPackageEntryCheck::Verdict::Intact)
                    << document << " +" << shift << ": " << e.name;
                EXPECT_EQ(check.Check(e.name, cut), OdfPackageEntryCheck::Verdict::Damaged)
                    << document << " +" << shift << ": " << e.name;
            }
        }
    }
}

// The writer stops when asked, in the middle of compressing a large part, and leaves no file.
TEST(OdfPackageWriter, AStopWhileWritingFailsAndLeavesNothing)
{
    // 8 MiB of letters, each taken from the top byte of a multiply-and-add step modulo 26. This
    // gives a large part that takes many rounds of compression.
    std::string big(8 << 20, '\0');
    uint32_t seed = 1;
    for (char& c : big) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 24) % 26);
    }
    OdfPackageWriter w;
    w.AddBytes("content.xml", "<a/>");
    w.AddBytes("Pictures/big.bmp", big);
    const std::string out = TempPath("stopped.odt");
    int asked = 0;
    // The callback answers true from its 21st call on; asked above 20 shows the writer polled it
    // at least 21 times before giving up.
    EXPECT_FALSE(w.Write(out, [&] { return ++asked > 20; }));
    EXPECT_GT(asked, 20);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Any leftover whose name contains the output's name must be gone too, not only the output
    // itself.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(out).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("stopped.odt"), std::string::npos) << e.path();

    // The same writer, still holding its parts, succeeds after a stopped Write. The four entries
    // are mimetype, the two parts and the manifest.
    EXPECT_TRUE(w.Write(out, [] { return false; }));
    EXPECT_EQ(ReadZip(out).size(), 4u);
}

TEST(OdfPackageWriter, TheManifestStatesThePartsVersionAndListsEachPartOnce)
{
    // Builds a minimal content.xml root that has an office:version attribute only when a version
    // is given. Its exact bytes are compared after writing.
    auto content = [](const char* version) {
        std::string attr = version ? std::string(" office:version=\"") + version + "\"" : "";
        return "<?xml version=\"1.0\"?>\n<office:document-content xmlns:office=\"urn:"
               "oasis:names:tc:opendocument:xmlns:office:1.0\"" + attr + "/>";
    };
    std::string templateStyles;
    ASSERT_TRUE(ReadTemplatePart("styles.xml", templateStyles));
    // The template's styles.xml says 1.2; the cases rely on this as the fallback and as the
    // version kept for older content.
    ASSERT_EQ(OdfVersionOf(templateStyles), "1.2");
    // Traced: content 1.3 raises both the manifest and styles.xml to 1.3. Content 1.1, below the
    // template's 1.2, leaves the manifest without a version and styles.xml at 1.2. Content 1.2
    // keeps 1.2 in both.
    struct Case {
        const char* contentVersion;
        const char* manifestVersion;   // null: no version attribute
        const char* stylesVersion;     // what the template's styles.xml says once written
    } cases[] = {
        {"1.3", "1.3", "1.3"}, {"1.2", "1.2", "1.2"}, {"1.1", nullptr, "1.2"},
        {nullptr, "1.2", "1.2"},   // no version in content.xml: styles.xml's
    };
    for (const Case& c : cases) {
        OdfPackageWriter w;
        EXPECT_TRUE(w.AddBytes("content.xml", content(c.contentVersion)));
        EXPECT_TRUE(w.AddBytes("styles.xml", templateStyles));
        // Each name is taken once: a second content.xml is refused, and so is a second styles.xml
        // (here also from a missing path). The manifest and mimetype names are refused as well,
        // since the writer produces those entries itself.
        EXPECT_FALSE(w.AddBytes("content.xml", "<again/>"));
        EXPECT_FALSE(w.AddFile("styles.xml", "/nonexistent"));
        EXPECT_FALSE(w.AddBytes("META-INF/manifest.xml", "<m/>"));
        EXPECT_FALSE(w.AddBytes("mimetype", "x"));
        std::string out = TempPath("versioned.odt");
        ASSERT_TRUE(w.Write(out));
        std::vector<ZipEntry> entries = ReadZip(out);
        // Four entries: mimetype, content.xml, styles.xml and the manifest; none of the refused
        // additions shows up.
        ASSERT_EQ(entries.size(), 4u);
        const std::string& manifest = entries[3].bytes;
        EXPECT_TRUE(IsWellFormedXml(manifest));
        std::string label = c.contentVersion ? c.contentVersion : "none";
        if (c.manifestVersion) {
            std::string attr = std::string("manifest:version=\"") + c.manifestVersion + "\"";
            size_t first = manifest.find(attr);
            ASSERT_NE(first, std::string::npos) << label << manifest;
            // The version attribute must appear at least twice: on the manifest root and on the
            // entry for "/".
            EXPECT_NE(manifest.find(attr, first + 1), std::string::npos) << label;   // "/" too
        } else {
            EXPECT_EQ(manifest.find("manifest:version"), std::string::npos) << label;
        }
        // content.xml keeps its exact bytes; only styles.xml may be rewritten to restate the
        // version.
        EXPECT_EQ(entries[1].bytes, content(c.contentVersion)) << label;   // never rewritten
        EXPECT_EQ(OdfVersionOf(entries[2].bytes), c.stylesVersion) << label;
        EXPECT_TRUE(IsWellFormedXml(entries[2].bytes)) << label;
        size_t count = 0;
        // Counts styles.xml file-entries by searching on from just past each match. A refused
        // duplicate must not add a second entry.
        for (size_t p = manifest.find("full-path=\"styles.xml\""); p != std::string::npos;
             p = manifest.find("full-path=\"styles.xml\"", p + 1))
            ++count;
        EXPECT_EQ(count, 1u);
    }
}

TEST(OdfPackageXml, VersionOfAPartAndRestatingIt)
{
    // The version is read from the first element after the declaration and comments. Single quotes
    // count, and a ">" inside a quoted value does not end the tag.
    EXPECT_EQ(OdfVersionOf("<?xml version=\"1.0\"?><!-- c --><a:b office:version='1.3' x=\">\"/>"), "1.3");
    // The attribute name must match whole, so xoffice:version is not read.
    EXPECT_EQ(OdfVersionOf("<a:b xoffice:version=\"1.3\"/>"), "");
    // A value holding an entity reference yields no version, and text with no element yields none
    // either.
    EXPECT_EQ(OdfVersionOf("<a:b office:version=\"1.3&quot;\"/>"), "");
    EXPECT_EQ(OdfVersionOf("no tag"), "");
    // An existing value is replaced in place, and the declaration and the other attributes are
    // kept byte for byte.
    EXPECT_EQ(WithOdfVersion("<?xml version=\"1.0\"?>\n<r office:version=\"1.2\" a=\"b\">x</r>", "1.3"),
              "<?xml version=\"1.0\"?>\n<r office:version=\"1.3\" a=\"b\">x</r>");
    // Without an existing attribute, one is appended to the first element, just before "/>" or
    // ">".
    EXPECT_EQ(WithOdfVersion("<r a=\"b\"/>", "1.3"), "<r a=\"b\" office:version=\"1.3\"/>");
    EXPECT_EQ(WithOdfVersion("<r>", "1.3"), "<r office:version=\"1.3\">");
    // Versions compare part by part as numbers, so 1.10 is above 1.2, unlike a plain string
    // comparison.
    EXPECT_LT(CompareOdfVersions("1.2", "1.10"), 0);
    EXPECT_EQ(CompareOdfVersions("1.2", "1.2"), 0);
    EXPECT_GT(CompareOdfVersions("1.3", "1.2"), 0);
    EXPECT_LT(CompareOdfVersions("1.1", "1.2"), 0);
}

namespace {

// The compressed bytes of entry name as the package stores them, or "" when there is none.
std::string StoredBytes(const std::string& package, const char* name)
{
    std::string bytes;
    zip_t* za = zip_open(package.c_str(), ZIP_RDONLY, nullptr);
    if (!za) return bytes;
    zip_stat_t st;
    // ZIP_FL_COMPRESSED reads the raw stored stream without inflating it. A missing package,
    // missing entry, unknown compressed size or short read all give the empty string.
    if (zip_stat(za, name, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE)) {
        if (zip_file_t* f = zip_fopen(za, name, ZIP_FL_COMPRESSED)) {
            bytes.assign(static_cast<size_t>(st.comp_size), '\0');
            if (zip_fread(f, &bytes[0], st.comp_size) != static_cast<zip_int64_t>(st.comp_size))
                bytes.clear();
            zip_fclose(f);
        }
    }
    zip_close(za);
    return bytes;
}

}  // namespace

TEST(OdfPackageWriter, AStreamThatInflatesToThePartIsCopiedAsItIsAndNoOtherIs)
{
    std::string content =
        "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:"
        "opendocument:xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:"
        "text:1.0\"><office:body><office:text>";
    // 20000 paragraphs, written both as the part file and into the source package.
    for (int i = 0; i < 20000; ++i) content += "<text:p>paragraph " + std::to_string(i) + "</text:p>";
    content += "</office:text></office:body></office:document-content>";
    const std::string part = TempPath("copied-content.xml");
    { std::ofstream(part, std::ios::binary) << content; }

    // The source deflates at level 1, the writer never does: a copy keeps those bytes.
    const std::string source = TempPath("copied-source.odt");
    {
        // Removes any earlier source so that ZIP_CREATE builds a fresh archive instead of adding
        // to an old one.
        std::remove(source.c_str());
        zip_t* za = zip_open(source.c_str(), ZIP_CREATE, nullptr);
        ASSERT_NE(za, nullptr);
        // The buffer source is told not to free content, which stays alive until zip_close has
        // written it.
        zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
        const zip_int64_t idx = zip_file_add(za, "content.xml", src, 0);
        ASSERT_GE(idx, 0);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
        ASSERT_EQ(zip_close(za), 0);
    }
    // The source's raw deflated bytes, used to tell whether the writer copied them or compressed
    // the part anew.
    const std::string sourceBytes = StoredBytes(source, "content.xml");
    ASSERT_FALSE(sourceBytes.empty());
    OdfPackageEntryCheck check;
    ASSERT_TRUE(check.Load(source, {"content.xml"}));
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    DeflatedStream found;
    // FindStream locates the stream by its inflated checksum and size; a checksum one bit off is
    // not found.
    ASSERT_TRUE(check.FindStream("content.xml", crc, content.size(), found));
    EXPECT_FALSE(check.FindStream("content.xml", crc ^ 1, content.size(), found));

    struct Case {
        const char* what;
        std::function<void(DeflatedStream&)> change;
        bool copied;
    };
    // Each case alters one field of the found stream. Only the untouched stream is copied as is;
    // for every other case Write still succeeds, with the part compressed from the file, so its
    // stored bytes differ from the source's.
    const Case cases[] = {
        {"as found", [](auto&) {}, true},
        {"another size", [](auto& s) { s.size += 1; }, false},
        {"another checksum", [](auto& s) { s.crc ^= 1; }, false},
        {"a byte later", [](auto& s) { s.offset += 1; }, false},
        {"cut short", [](auto& s) { s.compressedSize -= 16; }, false},
        {"past its end", [](auto& s) { s.compressedSize += 16; }, false},
    };
    for (const Case& c : cases) {
        DeflatedStream stream = found;
        c.change(stream);
        OdfPackageWriter w;
        ASSERT_TRUE(w.AddBytes("styles.xml", "<a/>"));
        ASSERT_TRUE(w.AddFile("content.xml", part));
        // SetCopiedStream accepts every case, so a bad stream only shows up while writing.
        ASSERT_TRUE(w.SetCopiedStream("content.xml", source, stream));
        const std::string out = TempPath("copied.odt");
        ASSERT_TRUE(w.Write(out)) << c.what;
        // Whichever way it went in, the package holds the part's bytes.
        const std::vector<ZipEntry> entries = ReadZip(out);
        ASSERT_EQ(entries.size(), 4u) << c.what;
        EXPECT_EQ(entries[0].name, "mimetype");
        EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
        // styles.xml was added first, so content.xml is the third entry.
        EXPECT_EQ(entries[2].name, "content.xml");
        EXPECT_EQ(entries[2].bytes, content) << c.what;
        EXPECT_EQ(StoredBytes(out, "content.xml") == sourceBytes, c.copied) << c.what;
        // Dated as the package is written, however it went in.
        zip_t* written = zip_open(out.c_str(), ZIP_RDONLY, nullptr);
        ASSERT_NE(written, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_stat(written, "content.xml", 0, &st), 0);
        // Allows ten minutes of slack; a copied entry still carries the write time.
        EXPECT_GT(st.mtime, std::time(nullptr) - 600) << c.what;
        zip_close(written);
    }
}

TEST(OdfPackageWriter, ALargePartDeflatedInBlocksReadsBackWholeAndStops)
{
    // Text with repeats reaching back across the blocks' edges, as a large content.xml has.
    std::string big;
    uint32_t seed = 7;
    // Just over 21 MiB (21 << 20 plus 12345 bytes), so the last block is partial. The text repeats
    // short markup with varying numbers.
    while (big.size() < (21u << 20) + 12345) {
        seed = seed * 1103515245u + 12345u;
        big += "<text:p text:style-name=\"P" + std::to_string(seed >> 28) + "\">word " +
               std::to_string(seed % 100000) + "</text:p>";
    }
    OdfPackageWriter w;
    w.AddBytes("content.xml", big);
    const std::string out = TempPath("blocks.odt");
    ASSERT_TRUE(w.Write(out));
    const std::vector<ZipEntry> entries = ReadZip(out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "content.xml");
    EXPECT_TRUE(entries[1].bytes == big);
    // About what one stream of the same level (the writer's for large parts) makes.
    z_stream z{};
    // Raw deflate (window bits -15, no zlib header) at level 2 in a single call gives the
    // reference size.
    ASSERT_EQ(deflateInit2(&z, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string one(deflateBound(&z, big.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(&big[0]);
    z.avail_in = static_cast<uInt>(big.size());
    z.next_out = reinterpret_cast<Bytef*>(&one[0]);
    z.avail_out = static_cast<uInt>(one.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const size_t single = one.size() - z.avail_out;
    deflateEnd(&z);
    const size_t stored = std::filesystem::file_size(out);
    // The whole package, mimetype and manifest included, must stay under the single stream plus 2
    // percent. For a 5,000,000-byte single stream, that allows 100,000 bytes more.
    EXPECT_LT(stored, single + single / 50) << single;

    int asked = 0;
    // The callback returns true on its third call. The package written earlier at out is gone
    // afterwards, so a failed Write leaves no file even where one stood before.
    EXPECT_FALSE(w.Write(out, [&] { return ++asked > 2; }));
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(OdfPackageEntryCheck, TheStreamsOfTheRealDocumentsAreFoundByHeaderOrDescriptor)
{
    // Several of the documents were written as streams, their sizes and checksums in the
    // descriptors after the data; the others give them in the local headers.
    const std::string real = std::string(QD_SHARED_FIXTURES) + "/real";
    // Counts the entries checked across all documents; more than 20 are required.
    int found = 0;
    for (const auto& file : std::filesystem::directory_iterator(real)) {
        if (file.path().extension() != ".odt") continue;
        const std::string document = file.path().string();
        std::ifstream in(document, std::ios::binary);
        const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<ZipEntry> entries = ReadZip(document);
        std::vector<std::string> names;
        for (const ZipEntry& e : entries) names.push_back(e.name);
        OdfPackageEntryCheck check;
        ASSERT_TRUE(check.Load(document, names));
        for (const ZipEntry& e : entries) {
            // Only deflated entries with bytes have a stream to find; stored entries and empty
            // parts are skipped.
            if (e.method != ZIP_CM_DEFLATE || e.bytes.empty()) continue;
            const auto crc = static_cast<std::uint32_t>(crc32(
                0, reinterpret_cast<const Bytef*>(e.bytes.data()), static_cast<uInt>(e.bytes.size())));
            DeflatedStream stream;
            ASSERT_TRUE(check.FindStream(e.name, crc, e.bytes.size(), stream)) << document << ": " << e.name;
            // The found offset and compressed size must cut out exactly the bytes that libzip
            // reads raw for that entry.
            EXPECT_EQ(package.substr(stream.offset, stream.compressedSize), StoredBytes(document, e.name.c_str()))
                << document << ": " << e.name;
            // InflatesTo checks the cut bytes against both the inflated size and the checksum, so
            // a size one byte larger must fail.
            EXPECT_TRUE(InflatesTo(std::string_view(package).substr(stream.offset, stream.compressedSize),
                                   e.bytes.size(), crc));
            EXPECT_FALSE(InflatesTo(std::string_view(package).substr(stream.offset, stream.compressedSize),
                                    e.bytes.size() + 1, crc));
            ++found;
        }
    }
    EXPECT_GT(found, 20);
}
