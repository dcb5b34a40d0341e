// Thumbnails: a picture keeps its aspect ratio and its white inside the framed white box, and
// pictures whose headers declare far more pixels than the file holds are never handed to the
// decoder, so a few kilobytes cannot make the program allocate gigabytes. Pure image work, no
// display needed.
#include "wizard/Thumbnail.h"

#include "core/FsPath.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(unsigned long v) { return Le16(v & 0xFFFF) + Le16((v >> 16) & 0xFFFF); }

// One GIF frame of the given size whose image data is a single clear code and the end code.
std::string GifFrame(unsigned width, unsigned height)
{
    return "\x2C" + Le16(0) + Le16(0) + Le16(width) + Le16(height) + std::string(1, '\0') +
           std::string("\x02\x02\x44\x01\x00", 5);
}

// A GIF whose logical screen is screenW x screenH, with the given frames and a two-colour table.
std::string Gif(unsigned screenW, unsigned screenH, const std::vector<std::string>& frames)
{
    std::string gif = "GIF89a" + Le16(screenW) + Le16(screenH) + std::string("\x80\x00\x00", 3) +
                      std::string("\xFF\xFF\xFF\x00\x00\x00", 6);
    for (const std::string& frame : frames) gif += frame;
    return gif + ";";
}

// A little-endian TIFF that declares width x height RGB pixels in one uncompressed strip and
// holds only a few bytes of them.
std::string Tiff(unsigned long width, unsigned long height)
{
    struct Entry { unsigned tag, type; unsigned long value; };
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1},
                             {262, 3, 2},     {273, 4, 200},    {277, 3, 3}, {278, 4, height},
                             {279, 4, width * height * 3}};
    std::string t = "II*" + std::string(1, '\0') + Le32(8) + Le16(9);
    for (const Entry& e : entries) {
        t += Le16(e.tag) + Le16(e.type) + Le32(1);
        t += e.type == 4 ? Le32(e.value) : Le16(static_cast<unsigned>(e.value)) + Le16(0);
    }
    t += Le32(0);
    t.resize(200, '\0');
    return t + std::string(3000, '\x80');
}

std::string Encoded(const wxImage& image, wxBitmapType type)
{
    wxMemoryOutputStream out;
    image.SaveFile(out, type);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

bool IsPlaceholder(const wxImage& image)
{
    static const wxImage placeholder = MakePlaceholderThumbnail();
    return image.GetSize() == placeholder.GetSize() &&
           std::memcmp(image.GetData(), placeholder.GetData(), 200 * 200 * 3) == 0;
}

} // namespace

TEST(ThumbnailLimits, OnlyPicturesOfKnownDecodedSizeAreDecoded)
{
    const std::string dir = fs::temp_directory_path() / ("qd_thumb_limits_" + std::to_string(getpid()));
    fs::create_directories(dir);
    wxImage small(30, 20);
    small.SetRGB(wxRect(0, 0, 30, 20), 10, 120, 200);

    struct Case {
        const char* name;   // the file name: the extension never decides the format
        std::string bytes;
        bool placeholder;
    };
    const std::vector<Case> cases = {
        // Formats other than the four are not decoded, whatever the name says.
        {"portable-map.png", "P6\n20000 20000\n255\n" + std::string(3000, '\x80'), true},
        {"tagged.jpg", Tiff(20000, 20000), true},
        // A GIF whose first frame is far larger than its screen, also behind a byte that starts
        // no block (the decoder passes over it).
        {"big-frame.gif", Gif(1, 1, {GifFrame(20000, 20000)}), true},
        {"junk-then-big-frame.gif", Gif(1, 1, {"\x99", GifFrame(20000, 20000)}), true},
        // Ordinary pictures still decode, animated GIFs included: only the first frame counts.
        {"many-frames.gif", Gif(4000, 1000, std::vector<std::string>(30, GifFrame(4000, 1000))), false},
        {"two-frames.gif", Gif(40, 30, {GifFrame(40, 30), GifFrame(10, 10)}), false},
        {"plain.png", Encoded(small, wxBITMAP_TYPE_PNG), false},
        {"plain.jpg", Encoded(small, wxBITMAP_TYPE_JPEG), false},
        {"plain.bmp", Encoded(small, wxBITMAP_TYPE_BMP), false},
        {"named-png-holds-jpeg.png", Encoded(small, wxBITMAP_TYPE_JPEG), false},
    };
    for (const Case& c : cases) {
        std::ofstream(dir + "/" + c.name, std::ios::binary) << c.bytes;
        wxImage thumbnail = MakeThumbnailImage(FsPathToWide(dir + "/" + c.name));
        ASSERT_EQ(thumbnail.GetSize(), wxSize(200, 200)) << c.name;
        EXPECT_EQ(IsPlaceholder(thumbnail), c.placeholder) << c.name;
    }
    fs::remove_all(dir);
}

TEST(ThumbnailLimits, PeekDecodedPixelsFindsTheFirstGifFrameAsTheDecoderDoes)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool known;
        wxBitmapType type;
        long long pixels;
    };
    const std::vector<Case> cases = {
        {"gif screen only", Gif(40, 30, {}), true, wxBITMAP_TYPE_GIF, 1200},
        {"gif frames", Gif(40, 30, {GifFrame(40, 30), GifFrame(10, 10)}), true, wxBITMAP_TYPE_GIF,
         1200 + 1200},
        {"gif frame beyond screen", Gif(1, 1, {GifFrame(300, 200)}), true, wxBITMAP_TYPE_GIF,
         1 + 60000},
        {"gif frame after junk and extensions",
         Gif(1, 1, {"\x99", std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8),
                    std::string("\x21\xFE\x03" "abc" "\x00", 7), GifFrame(300, 200)}),
         true, wxBITMAP_TYPE_GIF, 1 + 60000},
        {"gif cut inside a descriptor", Gif(2, 2, {GifFrame(300, 200)}).substr(0, 19 + 5), true,
         wxBITMAP_TYPE_GIF, 4},
        {"png sides over the limit", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(4, '\0') +
             "IHDR" + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), true, wxBITMAP_TYPE_PNG,
         kMaxThumbnailSourcePixels + 1},
        {"tiff", Tiff(10, 10), false, wxBITMAP_TYPE_INVALID, 0},
        {"portable map", "P6\n10 10\n255\n", false, wxBITMAP_TYPE_INVALID, 0},
    };
    for (const Case& c : cases) {
        wxBitmapType type = wxBITMAP_TYPE_INVALID;
        long long pixels = 0;
        bool known = PeekDecodedPixels(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                       c.bytes.size(), type, pixels);
        EXPECT_EQ(known, c.known) << c.name;
        if (!c.known) continue;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(pixels, c.pixels) << c.name;
    }
}

TEST(ThumbnailFit, LongerSideFillsTheBoxAndTheRatioIsKept)
{
    struct Case {
        int width, height;
        wxSize fitted;
    };
    const Case cases[] = {
        {400, 100, {198, 50}},    // 49.5 rounds up
        {100, 400, {50, 198}},
        {300, 300, {198, 198}},
        {1, 1, {198, 198}},       // small pictures are enlarged like large ones are reduced
        {20000, 1, {198, 1}},     // a sliver never vanishes
        {1, 20000, {1, 198}},
        {0, 10, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FittedPictureSize(c.width, c.height, 198), c.fitted) << c.width << "x" << c.height;
}

TEST(ThumbnailFit, WhiteStaysWhiteAndAWidePictureKeepsItsRatio)
{
    const std::string dir = fs::temp_directory_path() / ("qd_thumb_fit_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // 400 x 100: the left half black, the right half pure white.
    wxImage wide(400, 100);
    wide.SetRGB(wxRect(0, 0, 400, 100), 255, 255, 255);
    wide.SetRGB(wxRect(0, 0, 200, 100), 0, 0, 0);
    std::ofstream(dir + "/wide.png", std::ios::binary) << Encoded(wide, wxBITMAP_TYPE_PNG);
    std::ofstream(dir + "/tall.bmp", std::ios::binary)
        << Encoded(wide.Rotate90(), wxBITMAP_TYPE_BMP);

    wxImage t = MakeThumbnailImage(FsPathToWide(dir + "/wide.png"));
    ASSERT_EQ(t.GetSize(), wxSize(200, 200));
    EXPECT_FALSE(t.HasAlpha());
    EXPECT_FALSE(t.HasMask());
    // The black half spans 50 rows of the 198 inside the frame, centred (rows 75 to 124).
    int blackRows = 0;
    for (int y = 1; y < 199; ++y) blackRows += t.GetRed(40, y) < 128 ? 1 : 0;
    EXPECT_EQ(blackRows, 50);
    EXPECT_LT(t.GetRed(40, 75), 128);
    EXPECT_LT(t.GetRed(40, 124), 128);
    // The white half and the box around the picture are pure white; the frame is black.
    for (wxPoint p : {wxPoint(150, 100), wxPoint(150, 76), wxPoint(40, 60), wxPoint(40, 140),
                      wxPoint(1, 1), wxPoint(198, 198)}) {
        EXPECT_EQ(t.GetRed(p.x, p.y), 255) << p.x << "," << p.y;
        EXPECT_EQ(t.GetGreen(p.x, p.y), 255) << p.x << "," << p.y;
        EXPECT_EQ(t.GetBlue(p.x, p.y), 255) << p.x << "," << p.y;
    }
    for (wxPoint p : {wxPoint(0, 0), wxPoint(199, 100), wxPoint(100, 0), wxPoint(100, 199)})
        EXPECT_EQ(t.GetRed(p.x, p.y), 0) << p.x << "," << p.y;

    // The same picture turned upright: 50 columns wide, centred.
    wxImage u = MakeThumbnailImage(FsPathToWide(dir + "/tall.bmp"));
    int pictureColumns = 0;
    for (int x = 1; x < 199; ++x) pictureColumns += u.GetRed(x, 40) != 255 || u.GetRed(x, 160) != 255 ? 1 : 0;
    EXPECT_EQ(pictureColumns, 50);
    EXPECT_EQ(u.GetRed(60, 100), 255);
    fs::remove_all(dir);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    wxInitAllImageHandlers();
    return RUN_ALL_TESTS();
}
