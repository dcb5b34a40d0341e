#include "wizard/ThumbnailList.h"

#include "core/ThreadStart.h"
#include "wizard/PageLook.h"
#include "wizard/Thumbnail.h"
#include "wizard/UiThreadBridge.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr int kMargin = 6;       // around each item
constexpr int kLabelGap = 3;     // between the box and its label
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMinCache = 32;

} // namespace

// The decoding thread's side: the items it is asked for, front first. Shared with the thread,
// which holds no pointer to the list itself.
struct ThumbnailListView::Decoder {
    struct Job {
        std::size_t index;
        std::wstring path;
        int pixels;   // the thumbnail's side in pixels
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Job> queue;
    std::size_t inFlight = kNone;
    bool stop = false;
};

ThumbnailListView::ThumbnailListView(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                     const wxSize& size, long style, int thumbnailSize)
    : wxVScrolledWindow(parent, id, pos, size, style | wxWANTS_CHARS),
      m_thumbnailSize(thumbnailSize),
      m_ui(std::make_unique<UiThreadBridge>(this)),
      m_decoder(std::make_shared<Decoder>())
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(look::kSurface);
    SetForegroundColour(look::kText);
    SetRowCount(0);
    Bind(wxEVT_PAINT, &ThumbnailListView::OnPaint, this);
    Bind(wxEVT_SIZE, &ThumbnailListView::OnSize, this);
    Bind(wxEVT_KEY_DOWN, &ThumbnailListView::OnKey, this);
    Bind(wxEVT_MOUSEWHEEL, &ThumbnailListView::OnWheel, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        Refresh(false);
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        Refresh(false);
        event.Skip();
    });
    // A click gives the list the keyboard, for the arrow and page keys.
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        SetFocus();
        event.Skip();
    });

    // Thumbnails made for one scale are no use at another: a move to a screen of another scale
    // makes them again.
    Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
        m_cache.clear();
        m_order.clear();
        m_lastRequest.clear();
        Refresh(false);
        event.Skip();
    });

    try {
        m_decoderThread = StartThread([decoder = m_decoder, ui = m_ui.get(), this] {
            for (;;) {
                Decoder::Job job;
                {
                    std::unique_lock<std::mutex> lock(decoder->mutex);
                    decoder->wake.wait(lock,
                                       [&] { return decoder->stop || !decoder->queue.empty(); });
                    if (decoder->stop) return;
                    job = std::move(decoder->queue.front());
                    decoder->queue.erase(decoder->queue.begin());
                    decoder->inFlight = job.index;
                }
                // wx images share their pixels through a reference count that is not
                // thread-safe, so the image is handed over whole and this thread keeps no
                // handle on it.
                auto image = std::make_shared<wxImage>(MakeThumbnailImage(job.path, job.pixels));
                const std::size_t index = job.index;
                ui->Post([this, index, image] { OnDecoded(index, *image); });
                std::lock_guard<std::mutex> lock(decoder->mutex);
                decoder->inFlight = kNone;
            }
        });
    } catch (const std::system_error&) {
        // No decoding thread: RequestVisible makes the thumbnails on the UI thread instead.
    }
}

int ThumbnailListView::ThumbnailPixels() const
{
    // At the screen's scale, so that a thumbnail is as sharp as the screen can show it.
    const double scale = std::max(1.0, GetContentScaleFactor());
    return static_cast<int>(std::lround(m_thumbnailSize * scale));
}

wxBitmap ThumbnailListView::CachedThumbnail(std::size_t index) const
{
    auto found = m_cache.find(index);
    return found == m_cache.end() ? wxBitmap() : found->second.first;
}

ThumbnailListView::~ThumbnailListView()
{
    m_ui->Close();
    {
        std::lock_guard<std::mutex> lock(m_decoder->mutex);
        m_decoder->stop = true;
        m_decoder->queue.clear();
    }
    m_decoder->wake.notify_all();
    // At most the one picture being decoded is waited for.
    if (m_decoderThread.joinable()) m_decoderThread.join();
}

wxString ThumbnailListView::ItemLabel(std::size_t index)
{
    return wxString::Format("Image%zu", index);
}

wxString ThumbnailListView::GetItemText(long index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_paths.size()) return wxString();
    return ItemLabel(static_cast<std::size_t>(index));
}

void ThumbnailListView::AppendPictures(const std::vector<std::wstring>& paths)
{
    if (paths.empty()) return;
    const bool wasEmpty = m_paths.empty();
    m_paths.insert(m_paths.end(), paths.begin(), paths.end());
    // Now a Tab stop: the toolkit's focus chain is made again (the place stays the same).
    if (wasEmpty) {
        if (wxWindow* before = GetPrevSibling())
            MoveAfterInTabOrder(before);
        else if (wxWindow* after = GetNextSibling())
            MoveBeforeInTabOrder(after);
    }
    UpdateRowCount();
    Refresh(false);
}

namespace {

int CellWidth(int thumbnailSize) { return thumbnailSize + 2 * kMargin; }

} // namespace

int ThumbnailListView::Columns() const
{
    return std::max(1, GetClientSize().x / CellWidth(m_thumbnailSize));
}

wxCoord ThumbnailListView::OnGetRowHeight(size_t) const
{
    return kMargin + m_thumbnailSize + kLabelGap + GetCharHeight() + kMargin;
}

wxRect ThumbnailListView::ThumbnailRect(std::size_t index) const
{
    const int columns = Columns();
    const int cell = CellWidth(m_thumbnailSize);
    const int left = std::max(0, (GetClientSize().x - columns * cell) / 2);
    const std::size_t row = index / columns;
    const int column = static_cast<int>(index % columns);
    const wxCoord rowHeight = OnGetRowHeight(row);
    return wxRect(left + column * cell + kMargin,
                  static_cast<int>(row) * rowHeight + kMargin, m_thumbnailSize, m_thumbnailSize);
}

wxRect ThumbnailListView::VisibleThumbnailRect(std::size_t index) const
{
    wxRect box = ThumbnailRect(index);
    box.y -= static_cast<int>(GetVisibleRowsBegin()) * OnGetRowHeight(0);
    return box;
}

std::size_t ThumbnailListView::CacheCapacity() const
{
    const std::size_t rows = GetClientSize().y / std::max<wxCoord>(1, OnGetRowHeight(0)) + 2;
    return std::max(kMinCache, 3 * rows * Columns());
}

void ThumbnailListView::UpdateRowCount()
{
    const std::size_t columns = Columns();
    const std::size_t rows = (m_paths.size() + columns - 1) / columns;
    if (rows != GetRowCount()) SetRowCount(rows);
}

void ThumbnailListView::OnSize(wxSizeEvent& event)
{
    UpdateRowCount();
    Refresh(false);
    event.Skip();
}

void ThumbnailListView::OnKey(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_UP: ScrollRows(-1); break;
    case WXK_DOWN: ScrollRows(1); break;
    case WXK_PAGEUP: ScrollPages(-1); break;
    case WXK_PAGEDOWN: ScrollPages(1); break;
    case WXK_HOME: ScrollToRow(0); break;
    case WXK_END: if (GetRowCount() > 0) ScrollToRow(GetRowCount() - 1); break;
    default: event.Skip(); break;
    }
}

void ThumbnailListView::OnWheel(wxMouseEvent& event)
{
    // One row per notch; a touchpad's small steps add up until they make one.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() <= 0) {
        event.Skip();
        return;
    }
    m_wheelRotation += event.GetWheelRotation();
    const int rows = -m_wheelRotation / event.GetWheelDelta();
    m_wheelRotation += rows * event.GetWheelDelta();
    if (rows != 0) ScrollRows(rows);
}

void ThumbnailListView::DrawRows(wxDC& dc, std::size_t firstRow, const wxSize& area)
{
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    const int columns = Columns();
    const wxCoord rowHeight = OnGetRowHeight(0);
    const wxCoord top = static_cast<wxCoord>(firstRow) * rowHeight;
    for (std::size_t row = firstRow; row < GetRowCount(); ++row) {
        const wxCoord y = static_cast<wxCoord>(row) * rowHeight - top;
        if (y >= area.y) break;
        for (int column = 0; column < columns; ++column) {
            const std::size_t index = row * columns + column;
            if (index >= m_paths.size()) break;
            wxRect box = ThumbnailRect(index);
            box.y -= top;
            auto cached = m_cache.find(index);
            if (cached != m_cache.end()) {
                dc.DrawBitmap(cached->second.first, box.GetTopLeft(), false);
            } else {
                // Not decoded yet: the empty box the picture will fill.
                dc.SetPen(*wxBLACK_PEN);
                dc.SetBrush(*wxWHITE_BRUSH);
                dc.DrawRectangle(box);
            }
            const wxString label = ItemLabel(index);
            const wxSize text = dc.GetTextExtent(label);
            dc.DrawText(label, box.x + (box.width - text.x) / 2, box.GetBottom() + 1 + kLabelGap);
        }
    }
}

void ThumbnailListView::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    DrawRows(dc, GetVisibleRowsBegin(), GetClientSize());
    if (HasFocus()) {
        // The list has the keys: a frame in the accent colour says so.
        dc.SetPen(wxPen(look::kAccent, 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(wxRect(GetClientSize()).Deflate(1));
    }
    RequestVisible();
}

void ThumbnailListView::RequestVisible()
{
    const int columns = Columns();
    std::vector<std::size_t> wanted;
    const std::size_t end = std::min(m_paths.size(), GetVisibleRowsEnd() * columns);
    for (std::size_t index = GetVisibleRowsBegin() * columns; index < end; ++index) {
        if (m_cache.count(index)) {
            Touch(index);
        } else {
            wanted.push_back(index);
        }
    }
    if (wanted == m_lastRequest) return;
    m_lastRequest = wanted;
    const int pixels = ThumbnailPixels();
    if (!m_decoderThread.joinable()) {
        for (std::size_t index : wanted) OnDecoded(index, MakeThumbnailImage(m_paths[index], pixels));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_decoder->mutex);
        m_decoder->queue.clear();
        for (std::size_t index : wanted)
            if (index != m_decoder->inFlight)
                m_decoder->queue.push_back({index, m_paths[index], pixels});
    }
    m_decoder->wake.notify_one();
}

void ThumbnailListView::Touch(std::size_t index)
{
    auto found = m_cache.find(index);
    if (found == m_cache.end()) return;
    m_order.splice(m_order.end(), m_order, found->second.second);
}

void ThumbnailListView::OnDecoded(std::size_t index, const wxImage& thumbnail)
{
    if (index >= m_paths.size() || m_cache.count(index) || !thumbnail.IsOk()) return;
    // Made for another scale than the screen's now: asked for again at the right one.
    if (thumbnail.GetWidth() != ThumbnailPixels()) {
        m_lastRequest.clear();
        Refresh(false);
        return;
    }
    // Drawn at the list's size in logical units, with every pixel of the screen used.
    wxBitmap bitmap(thumbnail);
    bitmap.SetScaleFactor(static_cast<double>(thumbnail.GetWidth()) / m_thumbnailSize);
    m_order.push_back(index);
    m_cache.emplace(index, std::make_pair(bitmap, std::prev(m_order.end())));
    while (m_cache.size() > CacheCapacity()) {
        m_cache.erase(m_order.front());
        m_order.pop_front();
    }
    RefreshRect(VisibleThumbnailRect(index), false);
}
