// The preview page's list of picture thumbnails: items "Image0", "Image1", ..., item n showing
// picture n, laid out left to right in as many columns as fit and wrapping downwards, scrolled
// by rows with the wheel, the scroll bar or the keyboard.
//
// The list holds only the pictures' paths. A thumbnail is made when its item comes into view,
// on a decoding thread of the list's own, and kept in a small cache of recently shown ones, so
// memory stays the same whatever the number of pictures and adding an item costs next to
// nothing. Until its thumbnail arrives an item shows an empty framed box. Thumbnails are made
// at the screen's scale (twice as many pixels on a screen that doubles them) and drawn at the
// list's thumbnail size. When no decoding thread can be started, they are made on the UI
// thread as they come into view.
//
// Items are added on the UI thread (the page queues them from its worker).
#pragma once

#include <wx/bitmap.h>
#include <wx/vscroll.h>

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class UiThreadBridge;
class wxDC;

class ThumbnailListView : public wxVScrolledWindow {
public:
    ThumbnailListView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                      long style, int thumbnailSize = 200);
    ~ThumbnailListView() override;

    // Appends one item per path, in order.
    void AppendPictures(const std::vector<std::wstring>& paths);

    int GetItemCount() const { return static_cast<int>(m_paths.size()); }
    // "Image" and the item's index.
    static wxString ItemLabel(std::size_t index);
    wxString GetItemText(long index) const;
    const std::wstring& PicturePath(std::size_t index) const { return m_paths.at(index); }

    // The layout: columns per row and the rectangle of an item's thumbnail box, in the
    // coordinates of the whole (unscrolled) list.
    int Columns() const;
    wxRect ThumbnailRect(std::size_t index) const;
    // The same in the coordinates of the visible area, as scrolled now.
    wxRect VisibleThumbnailRect(std::size_t index) const;

    // Draws the rows from firstRow on, as the list shows them, onto dc (whose origin is the
    // top left of the visible area).
    void DrawRows(wxDC& dc, std::size_t firstRow, const wxSize& area);

    // Whether the thumbnail of an item is in the cache, and how many are.
    bool HasThumbnail(std::size_t index) const { return m_cache.count(index) != 0; }
    std::size_t CachedThumbnails() const { return m_cache.size(); }
    // The most thumbnails kept at once.
    std::size_t CacheCapacity() const;
    // The thumbnail of an item as the list draws it (an invalid bitmap when none is cached):
    // ThumbnailPixels() on a side, at the screen's scale, so its logical size is the list's
    // thumbnail size.
    wxBitmap CachedThumbnail(std::size_t index) const;
    // The side of a thumbnail in pixels on the list's screen.
    int ThumbnailPixels() const;

    // Tab stops here only while there are thumbnails to scroll; a click always gives it the
    // keys.
    bool AcceptsFocusFromKeyboard() const override { return !m_paths.empty(); }

private:
    struct Decoder;

    wxCoord OnGetRowHeight(size_t row) const override;
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnKey(wxKeyEvent& event);
    void OnWheel(wxMouseEvent& event);
    void UpdateRowCount();
    // Asks the decoder for the visible items that have no thumbnail; the request replaces any
    // earlier one, so items scrolled past are not decoded.
    void RequestVisible();
    void OnDecoded(std::size_t index, const wxImage& thumbnail);
    void Touch(std::size_t index);

    const int m_thumbnailSize;
    std::vector<std::wstring> m_paths;
    int m_wheelRotation = 0;   // wheel turns not yet worth a row

    // Least recently shown first.
    std::list<std::size_t> m_order;
    std::unordered_map<std::size_t, std::pair<wxBitmap, std::list<std::size_t>::iterator>> m_cache;
    std::vector<std::size_t> m_lastRequest;   // what the decoder was last asked for

    std::unique_ptr<UiThreadBridge> m_ui;
    std::shared_ptr<Decoder> m_decoder;
    std::thread m_decoderThread;
};
