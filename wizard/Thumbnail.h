// Picture thumbnails for the preview page: a picture file in, a 200 x 200 image out: a white
// box framed by a one-pixel black border, with the picture scaled to fit inside the frame,
// its aspect ratio kept and centred, transparent parts laid on white. Pure image work: safe
// to run on a worker thread.
#pragma once

#include <wx/image.h>

#include <string>

// The thumbnail of the picture at path (a file-system path as a wide string), or the
// placeholder when the file cannot be read or decoded (EMF, WMF, damaged data), is in a format
// other than PNG, GIF, BMP and JPEG (whatever its name says), or is too large to decode safely
// (over 256 MiB, or over kMaxThumbnailSourcePixels decoded pixels).
wxImage MakeThumbnailImage(const std::wstring& path, int size = 200);

// Pictures larger than this many pixels get the placeholder without being decoded: a small
// damaged or hostile file must not make the program allocate gigabytes.
constexpr long long kMaxThumbnailSourcePixels = 100LL * 1000 * 1000;

// The width and height a PNG, GIF, BMP or JPEG header declares; false when the bytes are none
// of those or too short to tell.
bool PeekImageSize(const unsigned char* data, size_t size, long long& width, long long& height);

// The format of picture bytes (PNG, GIF, BMP or JPEG) and how many pixels decoding them
// allocates: width x height, and for a GIF also its first frame (the only one the thumbnail
// decodes) at its own size, which may be far larger than the picture's declared size. False
// for bytes of any other format or too short to tell.
bool PeekDecodedPixels(const unsigned char* data, size_t size, wxBitmapType& type,
                       long long& pixels);

// What a picture that cannot be shown gets: a grey square with a cross, framed like the rest.
wxImage MakePlaceholderThumbnail(int size = 200);

// The size a width x height picture gets when scaled to fit a box x box square with its
// aspect ratio kept: the longer side fills the box, the shorter is at least 1 pixel.
// 0 x 0 for an empty picture.
wxSize FittedPictureSize(int width, int height, int box);

// A size x size white box framed in black with picture (no transparency left) scaled to fit
// inside the frame and centred.
wxImage FitIntoFramedBox(const wxImage& picture, int size = 200);

// Draws the one-pixel black frame on the outermost rows and columns.
void DrawThumbnailFrame(wxImage& image);
