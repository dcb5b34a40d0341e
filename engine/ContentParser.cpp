#include "engine/ContentParser.h"

#include <cstdlib>

#include "core/FsPath.h"
#include "core/RunState.h"
#include "engine/WindowScan.h"

namespace {

// Offsets are kept in 32-bit signed fields, so the engine takes files below 2 GiB only.
constexpr std::int64_t kMaxContentLength = 0x7FFFFFFF;

const ScanWindow kStyleWindows[] = {
    {12, 0, "<style:style", nullptr, int(MarkerKind::StyleStart)},
    {14, 12, "</style:style>", nullptr, int(MarkerKind::StyleEnd)},
    {17, 26, "<text:list-style ", nullptr, int(MarkerKind::BulletStyleStart)},
    {18, 43, "</text:list-style>", nullptr, int(MarkerKind::BulletStyleEnd)},
};

const ScanWindow kBodyWindows[] = {
    // A paragraph or heading start tag: its name ends with a blank before its attributes, a
    // line break when they stand on the next line, or ">" when it has none.
    {8, 0, "<text:p ", "<text:h ", int(MarkerKind::ParaStart), nullptr, " \t\r\n>"},
    {9, 8, "</text:p>", "</text:h>", int(MarkerKind::ParaEnd)},
    {23, 17, "<table:table table:name", nullptr, int(MarkerKind::TableStart)},
    {14, 40, "</table:table>", nullptr, int(MarkerKind::TableEnd)},
    {11, 54, "<draw:frame", nullptr, int(MarkerKind::DrawingStart)},
    {13, 65, "</draw:frame>", nullptr, int(MarkerKind::DrawingEnd)},
};

}  // namespace

ContentParser::ContentParser() = default;

ContentParser::~ContentParser()
{
    m_file.Close();
}

int ContentParser::OpenContent(std::wstring path)
{
    return m_file.Open(WideToFsPath(path)) ? 1 : 0;
}

void ContentParser::FreeBuffers()
{
    for (void* p : m_buffers) std::free(p);
    m_buffers.clear();
    m_file.Release();
}

bool ContentParser::EnsureLoaded()
{
    if (m_file.IsLoaded()) return true;
    return m_file.IsOpen() && m_file.Load(kMaxContentLength);
}

int ContentParser::ScanMarkers(bool styleMarkers)
{
    try {
        std::int64_t length = m_file.IsLoaded() ? m_file.Size() : m_file.QueryLength();
        if (length <= 0 || length > kMaxContentLength) return 0;
        if (!EnsureLoaded()) return 0;
        length = m_file.Size();
        if (length == 0) return 0;

        SendProgressRange(m_hProgressWnd, int(length));
        SendProgressPos(m_hProgressWnd, 0);
        ScanProgress progress;
        progress.sink = m_hProgressWnd;

        std::vector<MarkerRec>& list = styleMarkers ? m_styleMarkers : m_bodyMarkers;
        MarkerRec& current = styleMarkers ? m_curStyleMarker : m_curBodyMarker;
        const ScanWindow* windows = styleMarkers ? kStyleWindows : kBodyWindows;
        int count = styleMarkers ? 4 : 6;
        ScanWindows(m_file.Data(), length, 0, length - 1, windows, count, true, &progress,
                    [&](std::int64_t offset, int id) {
                        current.kind = MarkerKind(id);
                        current.offset = std::int32_t(offset);
                        list.push_back(current);
                    });
        SendProgressPos(m_hProgressWnd, int(length));
        return 1;
    } catch (...) {
        return 0;
    }
}

int ContentParser::ScanStyleMarkers()
{
    return ScanMarkers(true);
}

int ContentParser::ScanBodyMarkers()
{
    return ScanMarkers(false);
}

// Everything between a table's start and its first end marker, and between a frame's start and
// its first end marker, goes; the last marker of the list always stays. Done in one sweep that
// copies the kept markers forward, which gives the same list as erasing them one by one.
int ContentParser::PruneNestedMarkers()
{
    try {
        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);
        if (m_bodyMarkers.empty()) return 0;

        std::vector<MarkerRec>& list = m_bodyMarkers;
        const std::size_t n = list.size();
        std::size_t kept = 0;  // markers kept so far, list[0, kept)
        std::size_t j = 0;     // next marker of the original list
        while (j + 1 < n) {    // marker j is not the last one
            if (!IsProcessRunning()) break;
            std::size_t currentLength = kept + (n - j);
            SendProgressPos(m_hProgressWnd, int((kept + 1) * 100 / currentLength));
            MarkerKind kind = list[j].kind;
            list[kept++] = list[j];
            MarkerKind closing = kind == MarkerKind::TableStart     ? MarkerKind::TableEnd
                                 : kind == MarkerKind::DrawingStart ? MarkerKind::DrawingEnd
                                                                    : MarkerKind::None;
            ++j;
            if (closing != MarkerKind::None)
                while (j + 1 < n && list[j].kind != closing) ++j;
        }
        while (j < n) list[kept++] = list[j++];
        list.resize(kept);
        SendProgressPos(m_hProgressWnd, 100);
        return 1;
    } catch (...) {
        return 0;
    }
}

RunCause ContentParser::LastCause() const
{
    if (m_lastCause != RunCause::None) return m_lastCause;
    return IsProcessRunning() ? RunCause::BadData : RunCause::Stopped;
}
