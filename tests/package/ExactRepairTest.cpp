// Exact repair of damaged deflate streams: content.xml of real documents, deflated here, damaged
// in one kind of place each, and repaired byte for byte where the CRC-32 can confirm it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

#include "PackageTestSupport.h"
#include "package/ExactRepair.h"

namespace {

std::string FixturePath(const std::string& name)
{
    return std::string(QD_SHARED_FIXTURES) + "/real/" + name;
}

// One entry of a package, read with libzip.
std::string ReadEntry(const std::string& package, const std::string& name)
{
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (!archive) return "";
    std::string data;
    zip_stat_t stat;
    if (zip_stat(archive, name.c_str(), 0, &stat) == 0) {
        zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
        if (file) {
            data.resize(stat.size);
            if (zip_fread(file, &data[0], stat.size) != static_cast<zip_int64_t>(stat.size)) data.clear();
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return data;
}

// An entry's compressed bytes as the package holds them.
std::string ReadRawEntry(const std::string& package, const std::string& name)
{
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (!archive) return "";
    std::string data;
    zip_stat_t stat;
    if (zip_stat(archive, name.c_str(), 0, &stat) == 0) {
        zip_file_t* file = zip_fopen(archive, name.c_str(), ZIP_FL_COMPRESSED);
        if (file) {
            data.resize(stat.comp_size);
            if (zip_fread(file, &data[0], stat.comp_size) != static_cast<zip_int64_t>(stat.comp_size)) data.clear();
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return data;
}

std::uint32_t CrcOf(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// What a plain inflate makes of a raw stream (up to an error).
std::string Inflate(const std::string& data)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::string out;
    char buffer[65536];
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
    inflateEnd(&stream);
    return out;
}

// The codes of a deflate stream, read as a decoder reads them, with the bit where each begins:
// enough to damage a chosen kind of code.
struct Code {
    enum class Kind { Literal, Length, Distance } kind;
    std::uint64_t bit;
};
struct Block {
    std::uint64_t start, headerEnd;
    bool dynamic;
};
struct StreamMap {
    std::vector<Code> codes;
    std::vector<Block> blocks;
};

class DeflateReader {
public:
    explicit DeflateReader(const std::string& data) : m_data(data) {}

    StreamMap Read()
    {
        StreamMap map;
        bool last = false;
        while (!last) {
            Block block{m_bit, 0, false};
            last = Bits(1) != 0;
            const unsigned type = Bits(2);
            if (type == 0) {
                m_bit = (m_bit + 7) / 8 * 8;
                const unsigned length = Bits(16);
                Bits(16);
                m_bit += 8ull * length;
                block.headerEnd = m_bit;
                map.blocks.push_back(block);
                continue;
            }
            Huffman literals, distances;
            if (type == 1) {
                std::vector<int> lengths(288, 8);
                for (int i = 144; i < 256; ++i) lengths[i] = 9;
                for (int i = 256; i < 280; ++i) lengths[i] = 7;
                literals.Build(lengths);
                distances.Build(std::vector<int>(30, 5));
            } else {
                block.dynamic = true;
                const unsigned nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
                static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                std::vector<int> codeLengths(19, 0);
                for (unsigned i = 0; i < ncode; ++i) codeLengths[order[i]] = static_cast<int>(Bits(3));
                Huffman lengthCode;
                lengthCode.Build(codeLengths);
                std::vector<int> lengths;
                while (lengths.size() < nlen + ndist) {
                    const int symbol = Decode(lengthCode);
                    if (symbol < 16) lengths.push_back(symbol);
                    else if (symbol == 16) lengths.insert(lengths.end(), 3 + Bits(2), lengths.back());
                    else if (symbol == 17) lengths.insert(lengths.end(), 3 + Bits(3), 0);
                    else lengths.insert(lengths.end(), 11 + Bits(7), 0);
                }
                literals.Build(std::vector<int>(lengths.begin(), lengths.begin() + nlen));
                distances.Build(std::vector<int>(lengths.begin() + nlen, lengths.end()));
            }
            block.headerEnd = m_bit;
            map.blocks.push_back(block);
            static const int lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            static const int distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
            for (;;) {
                const std::uint64_t at = m_bit;
                const int symbol = Decode(literals);
                if (symbol == 256 || symbol < 0) break;
                if (symbol < 256) {
                    map.codes.push_back({Code::Kind::Literal, at});
                    continue;
                }
                map.codes.push_back({Code::Kind::Length, at});
                Bits(lengthExtra[symbol - 257]);
                map.codes.push_back({Code::Kind::Distance, m_bit});
                Bits(distanceExtra[Decode(distances)]);
            }
        }
        return map;
    }

private:
    struct Huffman {
        std::vector<int> count, symbols;
        void Build(const std::vector<int>& lengths)
        {
            count.assign(16, 0);
            for (const int length : lengths) ++count[length];
            count[0] = 0;
            symbols.clear();
            for (int length = 1; length < 16; ++length)
                for (std::size_t s = 0; s < lengths.size(); ++s)
                    if (lengths[s] == length) symbols.push_back(static_cast<int>(s));
        }
    };
    unsigned Bits(unsigned count)
    {
        unsigned value = 0;
        for (unsigned i = 0; i < count; ++i, ++m_bit)
            if (m_bit / 8 < m_data.size()) value |= ((static_cast<unsigned char>(m_data[m_bit / 8]) >> (m_bit % 8)) & 1u) << i;
        return value;
    }
    int Decode(const Huffman& huffman)
    {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            code |= static_cast<int>(Bits(1));
            const int count = huffman.count[length];
            if (code - count < first) return huffman.symbols[static_cast<std::size_t>(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }
    const std::string& m_data;
    std::uint64_t m_bit = 0;
};

std::string DeflateLevel(const std::string& data, int level)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

std::string Flip(std::string data, std::uint64_t bit)
{
    data[bit / 8] = static_cast<char>(data[bit / 8] ^ (1 << (bit % 8)));
    return data;
}

// The first code of a kind at or after the given share of the stream.
std::uint64_t CodeBit(const StreamMap& map, Code::Kind kind, double share)
{
    const std::uint64_t from = static_cast<std::uint64_t>(share * static_cast<double>(map.codes.back().bit));
    for (const Code& code : map.codes)
        if (code.kind == kind && code.bit >= from) return code.bit;
    return map.codes.back().bit;
}

struct DamageCase {
    const char* name;
    std::function<std::string(const std::string& stream, const StreamMap& map)> damage;
    bool exact;   // the CRC can confirm a repair
};

TEST(ExactRepair, RepairsFlipsAndInsertionsByteForByteAndNothingElse)
{
    const std::string content = ReadEntry(FixturePath("discosnp__discoSnp_user_guide.odt"), "content.xml");
    ASSERT_GT(content.size(), 100000u);
    const std::string stream = DeflateLevel(content, 6);
    const StreamMap map = DeflateReader(stream).Read();
    ASSERT_EQ(Inflate(stream), content);
    ASSERT_FALSE(map.blocks.empty());
    const std::string junk = PseudoRandomBytes(100, 7);
    const std::size_t middle = stream.size() / 2;

    const std::vector<DamageCase> cases = {
        {"a literal's code", [](const std::string& s, const StreamMap& m) { return Flip(s, CodeBit(m, Code::Kind::Literal, 0.5)); }, true},
        // A literal turned into another of the same code length: the stream stays in step and
        // only the CRC tells (near the end, where the search from the end reaches).
        {"a literal, in step",
         [&](const std::string& s, const StreamMap& m) {
             for (const Code& code : m.codes) {
                 if (code.kind != Code::Kind::Literal || code.bit < m.codes.back().bit * 9 / 10) continue;
                 const std::string flipped = Flip(s, code.bit);
                 const std::string out = Inflate(flipped);
                 if (out.size() == content.size() && out != content && out.find("</office:document-content>") != std::string::npos)
                     return flipped;
             }
             return s;
         }, true},
        {"a length code", [](const std::string& s, const StreamMap& m) { return Flip(s, CodeBit(m, Code::Kind::Length, 0.5)); }, true},
        {"a distance code",
         [](const std::string& s, const StreamMap& m) { return Flip(s, CodeBit(m, Code::Kind::Distance, 0.6) + 1); }, true},
        {"a dynamic block's header",
         [](const std::string& s, const StreamMap& m) {
             const Block& block = m.blocks[m.blocks.size() / 2];
             return Flip(s, block.start + (block.headerEnd - block.start) / 2);
         }, true},
        {"two flips far apart",
         [](const std::string& s, const StreamMap& m) {
             return Flip(Flip(s, CodeBit(m, Code::Kind::Length, 0.2)), CodeBit(m, Code::Kind::Literal, 0.8) + 1);
         }, true},
        {"two flips a few bytes apart",
         [](const std::string& s, const StreamMap& m) {
             const std::uint64_t first = CodeBit(m, Code::Kind::Length, 0.4);
             std::uint64_t second = first + 40;
             for (const Code& code : m.codes)
                 if (code.kind == Code::Kind::Literal && code.bit >= first + 40) {
                     second = code.bit;
                     break;
                 }
             return Flip(Flip(s, first), second);
         }, true},
        {"1 byte inserted", [&](const std::string& s, const StreamMap&) { return s.substr(0, middle) + junk.substr(0, 1) + s.substr(middle); }, true},
        {"7 bytes inserted", [&](const std::string& s, const StreamMap&) { return s.substr(0, middle) + junk.substr(0, 7) + s.substr(middle); }, true},
        {"100 bytes inserted", [&](const std::string& s, const StreamMap&) { return s.substr(0, middle) + junk + s.substr(middle); }, true},
        {"100 bytes deleted", [&](const std::string& s, const StreamMap&) { return s.substr(0, middle) + s.substr(middle + 100); }, false},
    };
    for (const DamageCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string damaged = test.damage(stream, map);
        ASSERT_NE(Inflate(damaged), content);   // the damage is real
        const ExactRepairResult result =
            RepairDeflateExactly(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), CrcOf(content),
                                 content.size(), ExactRepairBudget(content.size()));
        if (test.exact) {
            EXPECT_EQ(result.outcome, ExactRepairResult::Outcome::Repaired);
            EXPECT_TRUE(std::string(result.output.begin(), result.output.end()) == content);
        } else {
            EXPECT_EQ(result.outcome, ExactRepairResult::Outcome::NotFound);
            EXPECT_TRUE(result.output.empty());
        }
    }
}

// Flips in the content.xml stream of real packages, placed where the search is led astray: a
// flip whose damage shows only some 870 bytes on (the trials of every bit between cost more than
// a small fixed budget); two flips some 240 bytes apart, where a flip a few bytes before the
// first reads further than the true one (which the second flip stops) and was taken instead;
// three flips, where a flip a byte after the first makes up for it and every stretch then reads
// right, but the CRC differs.
TEST(ExactRepair, RepairsFlipsOfRealStreamsWhereTheSearchIsLedAstray)
{
    struct Case {
        const char* document;
        std::vector<std::uint64_t> bits;   // counted from the stream's first bit
    };
    const std::vector<Case> cases = {
        {"discosnp__discoSnp_user_guide.odt", {9615 * 8 + 1}},
        {"calligrawords-data__FaxA4.odt", {245 * 8 + 3, 487 * 8 + 7}},
        {"python3-relatorio__complicated.odt", {109 * 8 + 1, 200 * 8 + 6, 2036 * 8 + 5}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.document);
        const std::string content = ReadEntry(FixturePath(test.document), "content.xml");
        const std::string stream = ReadRawEntry(FixturePath(test.document), "content.xml");
        ASSERT_FALSE(content.empty());
        ASSERT_EQ(Inflate(stream), content);
        std::string damaged = stream;
        for (const std::uint64_t bit : test.bits) damaged = Flip(damaged, bit);
        ASSERT_NE(Inflate(damaged), content);
        const ExactRepairResult result =
            RepairDeflateExactly(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), CrcOf(content),
                                 content.size(), ExactRepairBudget(content.size()));
        EXPECT_EQ(result.outcome, ExactRepairResult::Outcome::Repaired);
        EXPECT_TRUE(std::string(result.output.begin(), result.output.end()) == content);
        std::vector<std::uint64_t> flipped;
        for (const RepairEdit& edit : result.edits) {
            EXPECT_EQ(edit.kind, RepairEdit::Kind::FlipBit);
            flipped.push_back(edit.at);
        }
        std::sort(flipped.begin(), flipped.end());
        EXPECT_EQ(flipped, test.bits);
    }
}

// A flip that breaks the output right after it, and one in a letter of the text in mid-stream
// that decodes in step (only the CRC tells, and the search from the end does not reach it): no
// repair is whole, but the first flip surely mended its stretch, and the salvage decodes the data
// so mended to the end, one letter wrong, instead of resuming after the first flip with text lost.
// The output breaks a few bytes after the first flip, deep enough in the entry that the watch
// tells a false stretch.
TEST(ExactRepair, FlipThatSurelyMendedItsStretchIsKeptWithoutAWholeRepair)
{
    struct Case {
        const char* document;
        std::uint64_t bit;
    };
    for (const Case& test : {Case{"discosnp__discoSnp_user_guide.odt", 4734 * 8 + 3},
                             Case{"fonts-sil-harmattan__Harmattan-features.odt", 2850 * 8 + 5}}) {
        SCOPED_TRACE(test.document);
        const std::string path = FixturePath(test.document);
        std::string package = ReadWholeFile(path);
        const std::string content = ReadEntry(path, "content.xml");
        const std::string stream = ReadRawEntry(path, "content.xml");
        ASSERT_FALSE(stream.empty());
        const std::size_t dataStart = package.find(stream);
        ASSERT_NE(dataStart, std::string::npos);

        // A literal's code from 40% of the stream on whose flip gives another letter of the text (not
        // of a name in a tag) and nothing else.
        const StreamMap map = DeflateReader(stream).Read();
        std::string silent;
        const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        for (const Code& code : map.codes) {
            if (code.kind != Code::Kind::Literal || code.bit < map.codes.back().bit * 2 / 5) continue;
            const std::string flipped = Flip(stream, code.bit);
            const std::string out = Inflate(flipped);
            if (out.size() != content.size()) continue;
            std::size_t differing = 0;
            bool letters = true;
            for (std::size_t i = 0; i < out.size(); ++i)
                if (out[i] != content[i]) {
                    ++differing;
                    const std::size_t open = content.rfind('<', i), close = content.rfind('>', i);
                    letters = letters && isLetter(out[i]) && isLetter(content[i]) && close != std::string::npos &&
                              (open == std::string::npos || open < close);
                }
            if (differing > 0 && differing <= 4 && letters) {
                silent = flipped;
                break;
            }
        }
        ASSERT_FALSE(silent.empty());
        const std::string damaged = Flip(silent, test.bit);
        // A stream that inflates cleanly to the entry's size may be sound under a CRC recorded
        // wrong: nothing is mended there (see CleanEntryWithMalformedMarkupStaysByteForByte).
        ASSERT_NE(Inflate(damaged).size(), content.size());

        const ExactRepairResult result =
            RepairDeflateExactly(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), CrcOf(content),
                                 content.size(), ExactRepairBudget(content.size()));
        EXPECT_EQ(result.outcome, ExactRepairResult::Outcome::NotFound);
        EXPECT_TRUE(result.output.empty());
        EXPECT_TRUE(std::string(result.mended.begin(), result.mended.end()) == silent);

        package.replace(dataStart, damaged.size(), damaged);
        ScratchFolder scratch;
        const std::string dest = scratch.Path() + "/out";
        ::mkdir(dest.c_str(), 0700);
        ASSERT_TRUE(Salvage(scratch.Write("damaged.odt", package), dest));
        EXPECT_TRUE(ReadWholeFile(dest + "/content.xml") == Inflate(silent));
    }
}

// Bytes inserted where a flip a little before them reads on past the failure for a while: the
// bytes removed near the failure are tried before such a flip is taken (after which no removal is).
TEST(ExactRepair, InsertedBytesAreTriedBeforeAFlipThatReadsOn)
{
    const std::string path = FixturePath("python3-relatorio__complicated.odt");
    const std::string content = ReadEntry(path, "content.xml");
    const std::string stream = ReadRawEntry(path, "content.xml");
    ASSERT_FALSE(stream.empty());
    for (const std::size_t count : {1, 7, 100}) {
        SCOPED_TRACE(count);
        const std::string damaged = stream.substr(0, 1581) + PseudoRandomBytes(count, 7) + stream.substr(1581);
        ASSERT_NE(Inflate(damaged), content);
        const ExactRepairResult result =
            RepairDeflateExactly(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), CrcOf(content),
                                 content.size(), ExactRepairBudget(content.size()));
        EXPECT_EQ(result.outcome, ExactRepairResult::Outcome::Repaired);
        EXPECT_TRUE(std::string(result.output.begin(), result.output.end()) == content);
    }
}

// After bytes deleted no flip mends the stream, and flips that read on by chance are not kept.
TEST(ExactRepair, BytesDeletedLeaveNothingMended)
{
    const std::string content = ReadEntry(FixturePath("cups-filters__form_russian_in.odt"), "content.xml");
    const std::string stream = ReadRawEntry(FixturePath("cups-filters__form_russian_in.odt"), "content.xml");
    ASSERT_FALSE(stream.empty());
    for (const std::size_t count : {1, 7, 100}) {
        SCOPED_TRACE(count);
        const std::string damaged = stream.substr(0, 964) + stream.substr(964 + count);
        const ExactRepairResult result =
            RepairDeflateExactly(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), CrcOf(content),
                                 content.size(), ExactRepairBudget(content.size()));
        EXPECT_EQ(result.outcome, ExactRepairResult::Outcome::NotFound);
        EXPECT_TRUE(result.output.empty());
        EXPECT_TRUE(result.mended.empty());
    }
}

// A sound stream needs no edit; one that gives another CRC than the recorded one finds none.
TEST(ExactRepair, SoundStreamIsIntactAndAWrongCrcFindsNoRepair)
{
    const std::string content = ReadEntry(FixturePath("cups-filters__form_russian_in.odt"), "content.xml");
    ASSERT_FALSE(content.empty());
    const std::string stream = DeflateLevel(content, 6);
    const auto repair = [&](std::uint32_t crc) {
        return RepairDeflateExactly(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), crc,
                                    content.size(), ExactRepairBudget(content.size()));
    };
    const ExactRepairResult sound = repair(CrcOf(content));
    EXPECT_EQ(sound.outcome, ExactRepairResult::Outcome::Intact);
    EXPECT_TRUE(sound.edits.empty());
    EXPECT_TRUE(std::string(sound.output.begin(), sound.output.end()) == content);
    const ExactRepairResult wrong = repair(CrcOf(content) ^ 1);
    EXPECT_EQ(wrong.outcome, ExactRepairResult::Outcome::NotFound);
    EXPECT_TRUE(wrong.output.empty());
}

// The salvage of a package with a bit flipped inside content.xml's data writes the document's
// own content.xml.
TEST(ExactRepair, SalvagedPackageGetsItsContentBackByteForByte)
{
    const std::string path = FixturePath("writer2latex-manual__user-manual.odt");
    std::string package = ReadWholeFile(path);
    const std::string content = ReadEntry(path, "content.xml");
    ASSERT_FALSE(content.empty());
    // content.xml's local header and data.
    std::size_t header = 0;
    for (;;) {
        header = package.find("PK\x03\x04", header);
        ASSERT_NE(header, std::string::npos);
        const std::size_t nameLength = static_cast<unsigned char>(package[header + 26]) |
                                       static_cast<unsigned char>(package[header + 27]) << 8;
        if (package.compare(header + 30, nameLength, "content.xml") == 0) break;
        ++header;
    }
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(package[at]) | static_cast<unsigned char>(package[at + 1]) << 8);
    };
    const std::size_t dataStart = header + 30 + u16(header + 26) + u16(header + 28);
    const std::size_t compressed = u16(header + 18) | u16(header + 20) << 16;
    ASSERT_GT(compressed, 1000u);
    // The first bit of a length code near the middle of the data.
    const std::string data = package.substr(dataStart, compressed);
    const std::uint64_t bit = dataStart * 8 + CodeBit(DeflateReader(data).Read(), Code::Kind::Length, 0.5);
    package = Flip(package, bit);
    ASSERT_NE(Inflate(package.substr(dataStart, compressed)), content);

    ScratchFolder scratch;
    const std::string dest = scratch.Path() + "/out";
    ::mkdir(dest.c_str(), 0700);
    ASSERT_TRUE(Salvage(scratch.Write("damaged.odt", package), dest));
    EXPECT_TRUE(ReadWholeFile(dest + "/content.xml") == content);
}

} // namespace

// content.xml written as a stream (zero sizes in its header, a data descriptor after its data)
// with bytes inserted into its deflate data: the descriptor no longer stands where the size it
// records says, yet its CRC-32 still confirms the repair.
TEST(ExactRepair, StreamedEntryWithInsertedBytesGetsItsContentBack)
{
    const std::string content = ReadEntry(FixturePath("discosnp__discoSnp_user_guide.odt"), "content.xml");
    ASSERT_GT(content.size(), 100000u);
    const std::string styles = ReadEntry(FixturePath("discosnp__discoSnp_user_guide.odt"), "styles.xml");
    ASSERT_FALSE(styles.empty());
    for (const std::size_t inserted : {1u, 7u}) {
        ZipBuilder builder;
        builder.Add(EntrySpec("mimetype", "application/vnd.oasis.opendocument.text", false));
        const std::size_t header = builder.Add(EntrySpec("content.xml", content, true, true));
        const std::size_t stylesHeader = builder.Add(EntrySpec("styles.xml", styles, true, true));
        std::string package = builder.Finish().Bytes();
        const std::size_t dataStart = header + 30 + std::strlen("content.xml");
        const std::size_t middle = dataStart + (stylesHeader - 16 - dataStart) / 2;
        package.insert(middle, PseudoRandomBytes(inserted, 11));
        ASSERT_NE(Inflate(package.substr(dataStart)), content);

        ScratchFolder scratch;
        const std::string dest = scratch.Path() + "/out";
        ::mkdir(dest.c_str(), 0700);
        ASSERT_TRUE(Salvage(scratch.Write("damaged.odt", package), dest));
        EXPECT_TRUE(ReadWholeFile(dest + "/content.xml") == content) << inserted;
        EXPECT_TRUE(ReadWholeFile(dest + "/styles.xml") == styles) << inserted;
    }
}
