#include "wizard/Thumbnail.h"

#include "core/FsPath.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <fstream>
#include <iterator>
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

bool ReadWholeFile(const std::wstring& path, std::vector<char>& bytes)
{
    std::ifstream in(WideToFsPath(path), std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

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
    std::vector<char> bytes;
    wxImage image;
    if (ReadWholeFile(path, bytes) && !bytes.empty()) {
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY)) image = wxImage();
    }
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return MakePlaceholderThumbnail(size);

    FlattenOnWhite(image);
    image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    DrawThumbnailFrame(image);
    return image;
}
