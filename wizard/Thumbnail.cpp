#include "wizard/Thumbnail.h"

#include "core/FsPath.h"
#include "core/WorkFiles.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Lays every pixel with alpha (or a mask) on white and drops the transparency, the way a
// picture is drawn on a white background.
void FlattenOnWhite(wxImage& image)
{
    if (image.HasMask() && !image.HasAlpha()) image.InitAlpha();
    if (!image.HasAlpha()) return;
    unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.GetAlpha();
    const long count = static_cast<long>(image.GetWidth()) * image.GetHeight();
    for (long i = 0; i < count; ++i) {
        const unsigned a = alpha[i];
        for (int c = 0; c < 3; ++c) {
            unsigned char& v = rgb[i * 3 + c];
            v = static_cast<unsigned char>((v * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
    image.ClearAlpha();
}

// No picture in a document is this large; a file that is has no thumbnail.
constexpr std::size_t kMaxPictureFileBytes = std::size_t(256) << 20;

unsigned Big16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }
unsigned Little16(const unsigned char* p) { return unsigned(p[0]) | (unsigned(p[1]) << 8); }
unsigned long Big32(const unsigned char* p)
{
    return (static_cast<unsigned long>(Big16(p)) << 16) | Big16(p + 2);
}
long Little32(const unsigned char* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(Little16(p)) |
                                (static_cast<uint32_t>(Little16(p + 2)) << 16));
}

// The pixels of the first frame of a GIF, found the way the decoder looks for it: bytes that
// start no block are passed over one at a time, a graphic control extension is read as its
// fixed six bytes and any other extension as a run of sub-blocks. 0 when there is none.
long long GifFirstFramePixels(const unsigned char* d, size_t n)
{
    if (n < 13) return 0;
    size_t i = 13;
    if (d[10] & 0x80) i += size_t{3} << ((d[10] & 7) + 1);   // global colour table
    while (i < n) {
        const unsigned char type = d[i++];
        if (type == 0x3B) return 0;   // trailer
        if (type == 0x2C) {           // image descriptor: left, top, width, height, flags
            if (i + 9 > n) return 0;
            return static_cast<long long>(Little16(d + i + 4)) * Little16(d + i + 6);
        }
        if (type != 0x21 || i >= n) continue;
        if (d[i++] == 0xF9) {
            i += 6;
            continue;
        }
        while (i < n && d[i] != 0) i += size_t{1} + d[i];
        i += 1;
    }
    return 0;
}

} // namespace

bool PeekImageSize(const unsigned char* d, size_t n, long long& width, long long& height)
{
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::equal(kPng, kPng + 8, d)) {
        width = static_cast<long long>(Big32(d + 16));
        height = static_cast<long long>(Big32(d + 20));
        return true;
    }
    if (n >= 10 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F') {
        width = Little16(d + 6);
        height = Little16(d + 8);
        return true;
    }
    if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
        width = std::llabs(Little32(d + 18));
        height = std::llabs(Little32(d + 22));
        return true;
    }
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        // Walk the JPEG segments up to the first start-of-frame.
        size_t i = 2;
        while (i + 4 <= n) {
            if (d[i] != 0xFF) return false;
            const unsigned marker = d[i + 1];
            if (marker == 0xFF) { ++i; continue; }
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                i += 2;
                continue;
            }
            const size_t length = Big16(d + i + 2);
            const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                      marker != 0xC8 && marker != 0xCC;
            if (startOfFrame) {
                if (i + 9 > n) return false;
                height = Big16(d + i + 5);
                width = Big16(d + i + 7);
                return true;
            }
            if (length < 2) return false;
            i += 2 + length;
        }
    }
    return false;
}

bool PeekDecodedPixels(const unsigned char* d, size_t n, wxBitmapType& type, long long& pixels)
{
    long long width = 0;
    long long height = 0;
    if (!PeekImageSize(d, n, width, height)) return false;
    if (d[0] == 0x89) type = wxBITMAP_TYPE_PNG;
    else if (d[0] == 'G') type = wxBITMAP_TYPE_GIF;
    else if (d[0] == 'B') type = wxBITMAP_TYPE_BMP;
    else type = wxBITMAP_TYPE_JPEG;
    // Either side alone over the limit: the product could overflow.
    if (width > kMaxThumbnailSourcePixels || height > kMaxThumbnailSourcePixels) {
        pixels = kMaxThumbnailSourcePixels + 1;
        return true;
    }
    pixels = width * height;
    if (type == wxBITMAP_TYPE_GIF) pixels += GifFirstFramePixels(d, n);
    return true;
}

void DrawThumbnailFrame(wxImage& image)
{
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    if (w <= 0 || h <= 0) return;
    for (int x = 0; x < w; ++x) {
        image.SetRGB(x, 0, 0, 0, 0);
        image.SetRGB(x, h - 1, 0, 0, 0);
    }
    for (int y = 0; y < h; ++y) {
        image.SetRGB(0, y, 0, 0, 0);
        image.SetRGB(w - 1, y, 0, 0, 0);
    }
}

wxImage MakePlaceholderThumbnail(int size)
{
    wxImage image(size, size);
    const unsigned char grey = 0xD8;
    const unsigned char line = 0x90;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool onCross = x == y || x == size - 1 - y;
            const unsigned char v = onCross ? line : grey;
            image.SetRGB(x, y, v, v, v);
        }
    }
    DrawThumbnailFrame(image);
    return image;
}

wxImage MakeThumbnailImage(const std::wstring& path, int size)
{
    // Decoders report through wx's log; on a worker thread that would end up in a dialog
    // later, and a picture that cannot be decoded is no error here.
    wxLogNull quiet;
    std::string bytes;
    if (!ReadWholeFile(WideToFsPath(path), bytes, kMaxPictureFileBytes) || bytes.empty())
        return MakePlaceholderThumbnail(size);
    // Only formats whose decoded size is known beforehand are decoded, each by its own
    // decoder: other decoders would allocate whatever a few bytes of header declare.
    wxBitmapType type = wxBITMAP_TYPE_INVALID;
    long long pixels = 0;
    if (!PeekDecodedPixels(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           type, pixels) ||
        pixels > kMaxThumbnailSourcePixels)
        return MakePlaceholderThumbnail(size);
    // The GIF decoder reads every frame of an animation before it hands over the first, and
    // frames need not fit the declared size; as a version 87a file only the first is read.
    if (type == wxBITMAP_TYPE_GIF) std::copy_n("87a", 3, bytes.begin() + 3);
    wxImage image;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!image.LoadFile(stream, type)) image = wxImage();
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return MakePlaceholderThumbnail(size);

    FlattenOnWhite(image);
    return FitIntoFramedBox(image, size);
}

wxSize FittedPictureSize(int width, int height, int box)
{
    if (width <= 0 || height <= 0 || box <= 0) return wxSize(0, 0);
    // The larger side fills the box; the other keeps the ratio, rounded, and never vanishes.
    if (width >= height) {
        const long long h = (static_cast<long long>(height) * box + width / 2) / width;
        return wxSize(box, static_cast<int>(std::max(1LL, h)));
    }
    const long long w = (static_cast<long long>(width) * box + height / 2) / height;
    return wxSize(static_cast<int>(std::max(1LL, w)), box);
}

wxImage FitIntoFramedBox(const wxImage& picture, int size)
{
    wxImage box(size, size);
    box.SetRGB(wxRect(0, 0, size, size), 255, 255, 255);
    // The picture goes inside the frame, so the frame never covers an edge of it.
    const int inner = size - 2;
    const wxSize fitted = FittedPictureSize(picture.GetWidth(), picture.GetHeight(), inner);
    if (fitted.x > 0 && fitted.y > 0) {
        wxImage scaled = picture.Scale(fitted.x, fitted.y, wxIMAGE_QUALITY_HIGH);
        if (scaled.HasAlpha()) scaled.ClearAlpha();
        box.Paste(scaled, 1 + (inner - fitted.x) / 2, 1 + (inner - fitted.y) / 2);
    }
    DrawThumbnailFrame(box);
    return box;
}
