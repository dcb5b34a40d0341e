// Picture thumbnails for the preview page: a picture file in, a 200 x 200 image out, scaled to
// fill the square (the aspect ratio is not kept), transparent parts laid on white, framed by a
// one-pixel black border. Pure image work: safe to run on a worker thread.
#pragma once

#include <wx/image.h>

#include <string>

// The thumbnail of the picture at path (a file-system path as a wide string), or the
// placeholder when the file cannot be read or decoded (EMF, WMF, damaged data).
wxImage MakeThumbnailImage(const std::wstring& path, int size = 200);

// What a picture that cannot be shown gets: a grey square with a cross, framed like the rest.
wxImage MakePlaceholderThumbnail(int size = 200);

// Draws the one-pixel black frame on the outermost rows and columns.
void DrawThumbnailFrame(wxImage& image);
