#include "engine/ContentParser.h"

#include <cstdlib>
#include <new>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <thread>

#include "core/AvailableMemory.h"
#include "core/FsPath.h"
#include "engine/JoinedThreads.h"
#include "engine/PageWarmer.h"
#include "engine/TagTexts.h"
#include "engine/WindowScan.h"

namespace {

// Offsets are kept in 32-bit signed fields, so the engine takes files below 2 GiB only.
constexpr std::int64_t kMaxContentLength = 0x7FFFFFFF;

constexpr ScanWindow kStyleWindows[] = {
    {12, 0, "<style:style", nullptr, int(MarkerKind::StyleStart)},
    {14, 12, "</style:style>", nullptr, int(MarkerKind::StyleEnd)},
    {17, 26, "<text:list-style ", nullptr, int(MarkerKind::BulletStyleStart)},
    {18, 43, "</text:list-style>", nullptr, int(MarkerKind::BulletStyleEnd)},
};

constexpr ScanWindow kBodyWindows[] = {
    // A paragraph or heading start tag: its name ends with a blank before its attributes, a
    // line break when they stand on the next line, or ">" when it has none.
    {8, 0, "<text:p ", "<text:h ", int(MarkerKind::ParaStart), nullptr, " \t\r\n>"},
    {9, 8, "</text:p>", "</text:h>", int(MarkerKind::ParaEnd)},
    // A table start tag with its attributes in any order ("<table:table table:style-name=...
    // table:name=..."); not <table:table-row> and the like.
    {23, 17, "<table:table table:name", nullptr, int(MarkerKind::TableStart), " \t\r\n>", nullptr, 12},
    {14, 40, "</table:table>", nullptr, int(MarkerKind::TableEnd)},
    {11, 54, "<draw:frame", nullptr, int(MarkerKind::DrawingStart)},
    {13, 65, "</draw:frame>", nullptr, int(MarkerKind::DrawingEnd)},
};
static_assert(WindowsMatchTheirTexts(kStyleWindows) && WindowsMatchTheirTexts(kBodyWindows));

// Pass 1 looks for the body markers in the same walk over the file (each window keeps the
// shift of its own pass); pass 2 then takes them over instead of walking the file again.
constexpr int kBodyIdBase = 100;
struct CombinedWindows {
    ScanWindow windows[10];
    CombinedWindows()
    {
        for (int k = 0; k < 4; ++k) windows[k] = kStyleWindows[k];
        for (int k = 0; k < 6; ++k) {
            windows[4 + k] = kBodyWindows[k];
            windows[4 + k].id += kBodyIdBase;
        }
    }
};

// MarkerRec::close of a paragraph start tag at `tag`, from the 64 bytes after "<text:p".
std::uint16_t CloseOfParagraphTag(const unsigned char* data, std::int64_t size, std::int64_t tag)
{
    const std::int64_t from = tag + TagLength(kParaNameTag);
    const std::int64_t to = std::min(size, from + 64);
    for (std::int64_t at = from; at < to; ++at) {
        if (data[at] == '>')
            return std::uint16_t((at - from + 1) | (at > from && data[at - 1] == '/' ? 0x8000 : 0));
    }
    return 0;
}

}  // namespace

ContentParser::ContentParser() : m_memoryAvailable(AvailableMemoryNow) {}

void ContentParser::SetThreadsFrom(ThreadRoad road, std::int64_t contentSize)
{
    switch (road) {
    case ThreadRoad::ScanInParts: m_scanInPartsFrom = contentSize; break;
    case ThreadRoad::ExtractInParts: m_extractInPartsFrom = contentSize; break;
    case ThreadRoad::WarmAhead: m_warmAheadFrom = contentSize; break;
    case ThreadRoad::JoinBesidePage: m_joinBesidePageFrom = contentSize; break;
    case ThreadRoad::PageWriter: m_pageWriterFrom = contentSize; break;
    }
}

std::int64_t ContentParser::ContentSize() const
{
    const std::int64_t size = m_file.IsLoaded() ? m_file.Size() : m_file.QueryLength();
    return size > 0 ? size : 0;
}

std::size_t ContentParser::DesignMemory() const
{
    return std::size_t(ContentSize()) * 3 + kMemoryAllowance;
}

std::size_t ContentParser::MemoryLimit(std::size_t held) const
{
    const std::size_t known = m_memoryLimit.load(std::memory_order_relaxed);
    if (known != 0) return known;
    const std::uint64_t available = m_memoryAvailable ? m_memoryAvailable() : std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t usable = available > kMemoryMargin ? available - kMemoryMargin : 0;
    const std::size_t limit = usable >= std::numeric_limits<std::size_t>::max() - held
                                  ? std::numeric_limits<std::size_t>::max()
                                  : held + std::size_t(usable);
    m_memoryLimit.store(limit, std::memory_order_relaxed);
    return limit;
}

ContentParser::MemoryBudget::MemoryBudget(const ContentParser& engine) : engine(engine)
{
    // Each pass reads afresh what the machine can give (a part of pass 5 keeps the pass's figure).
    if (&engine.Lists() == &engine) engine.m_memoryLimit.store(0, std::memory_order_relaxed);
}

std::size_t ContentParser::MemoryBudget::Held() const
{
    // Counted as the memory the lists touch (a vector's unused capacity costs address space, not
    // memory), at the two peaks of a run: pass 5 with the file image, and pass 6, which makes a
    // styled item of every item as the joined items give their memory back (the image stays
    // for the texts that point into it).
    // A part of pass 5 holds items, texts and walk lists of its own; the file and the marker
    // lists are those of the engine it is a part of, which stay as they are while parts run.
    const ContentParser& own = engine;
    const ContentParser& e = own.Lists();
    std::size_t items = own.m_items.size();
    std::size_t texts = textBytes;
    if (ledger) {
        for (std::size_t k = 0; k < ItemPartsLedger::kSlots; ++k) {
            items += ledger->items[k];
            texts += ledger->bytes[k];
        }
    }
    const std::size_t lists = (e.m_bodyMarkers.size() + e.m_innerMarkers.size() + e.m_styleMarkers.size() +
                               e.m_pendingBodyMarkers.size()) * sizeof(MarkerRec) +
                              e.m_styles.size() * (sizeof(StyleRec) + 128) + texts;
    const std::size_t extracting = std::size_t(e.m_file.Size()) + ContentFile::kPadding + e.KeptImageBytes(true) +
                                   lists + items * sizeof(ContentItem) + own.m_walkBytes + warmLead;
    // Pass 6 gives back the joined items' memory as it goes (in steps of up to 1 MiB), and has
    // the styled list's pages mapped in ahead of it (when the list is long; counted always, so
    // that the figure grows by the items alone and the parts of pass 5 can share it out).
    const std::size_t styled = items * sizeof(StyledItem);
    const std::size_t joining =
        e.KeptImageBytes(false) + lists + styled + (std::size_t(2) << 20) + PageWarmer::kAhead;
    return std::max(extracting, joining);
}

void ContentParser::MemoryBudget::Check(std::size_t growth) const
{
    const ContentParser& own = engine;
    if (share.bytes) {
        // A part of pass 5: its own lists against its share. Work given up ends here.
        if (share.abandonFrom && share.abandonFrom->load(std::memory_order_relaxed) < share.slot) throw std::bad_alloc();
        const std::size_t items = own.m_items.size() - share.itemsFrom;
        const std::size_t texts = textBytes - share.textsFrom;
        const std::size_t walk = own.m_walkBytes + warmLead - share.walkFrom;
        const std::size_t mine = std::max(items * sizeof(ContentItem) + texts + walk, items * sizeof(StyledItem) + texts);
        if (mine + growth <= share.bytes) return;
    } else {
        const ContentParser& e = own.Lists();
        const std::size_t held = Held();
        if (held + growth <= e.MemoryLimit(held)) return;
    }
    refused.store(true, std::memory_order_relaxed);
    throw std::bad_alloc();
}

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
    m_file.Release();
    if (m_items.empty() && m_styledItems.empty()) {
        m_textImages.clear();
        m_keptLoad = 0;
    }
    m_pendingLoad = 0;
    std::vector<MarkerRec>().swap(m_pendingBodyMarkers);
}

bool ContentParser::EnsureLoaded()
{
    if (m_file.IsLoaded()) return true;
    return m_file.IsOpen() && m_file.Load(kMaxContentLength);
}

void ContentParser::KeepImageForItems()
{
    if (!m_file.IsLoaded() || m_keptLoad == m_file.LoadCount()) return;
    m_textImages.emplace_back(m_file.Hold(), std::size_t(m_file.Size()) + ContentFile::kPadding);
    m_keptLoad = m_file.LoadCount();
}

std::size_t ContentParser::KeptImageBytes(bool besideCurrent) const
{
    // Compared by address: the budget checks of several threads read this at once.
    const void* current = besideCurrent ? m_file.Held() : nullptr;
    std::size_t bytes = 0;
    for (const auto& kept : m_textImages)
        if (!current || kept.first.get() != current) bytes += kept.second;
    return bytes;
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
        MemoryBudget budget(*this);
        MarkerRec& current = styleMarkers ? m_curStyleMarker : m_curBodyMarker;
        if (!styleMarkers && m_pendingLoad == m_file.LoadCount()) {
            // Found by pass 1 over this very image.
            m_pendingLoad = 0;
            if (list.empty()) {
                list.swap(m_pendingBodyMarkers);
            } else {
                list.insert(list.end(), m_pendingBodyMarkers.begin(), m_pendingBodyMarkers.end());
            }
            std::vector<MarkerRec>().swap(m_pendingBodyMarkers);
            if (!list.empty()) current = list.back();
            progress.PassTo(length - 1, length - 1);
            SendProgressPos(m_hProgressWnd, int(length));
            return 1;
        }
        m_pendingLoad = 0;
        m_pendingBodyMarkers.clear();
        // Room for a body marker per 64 bytes (documents have one per 100 or more), so that
        // the list is seldom moved as it grows; room not used costs no memory.
        {
            std::vector<MarkerRec>& body = styleMarkers ? m_pendingBodyMarkers : list;
            body.reserve(body.size() + std::size_t(length) / 64);
        }
        static const CombinedWindows combined;
        static const ScanPlan combinedPlan(combined.windows, 10), bodyPlan(kBodyWindows, 6);
        static const unsigned parts = std::min(4u, std::thread::hardware_concurrency());  // a file read: once a process
        const bool inParts = styleMarkers && length >= m_scanInPartsFrom && parts >= 2;
        const bool done = inParts ? ScanInParts(combinedPlan, length, int(parts), progress) :
                    ScanWindows(m_file.Data(), length, 0, length - 1, styleMarkers ? combinedPlan : bodyPlan, &m_stop, &progress,
                    [&](std::int64_t offset, int id) {
                        std::vector<MarkerRec>& to = id >= kBodyIdBase ? m_pendingBodyMarkers : list;
                        MarkerRec& record = id >= kBodyIdBase ? m_pendingMarker : current;
                        record.kind = MarkerKind(id >= kBodyIdBase ? id - kBodyIdBase : id);
                        record.offset = std::int32_t(offset);
                        record.close = record.kind == MarkerKind::ParaStart
                                           ? CloseOfParagraphTag(m_file.Data(), length, record.TagPosition())
                                           : 0;
                        if (to.size() == to.capacity()) budget.Check(to.size() * sizeof(MarkerRec));
                        to.push_back(record);
                    });
        if (styleMarkers && done) m_pendingLoad = m_file.LoadCount();
        if (!done) m_pendingBodyMarkers.clear();
        SendProgressPos(m_hProgressWnd, int(length));
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

// A large file is scanned in parts at once, one thread a part, for the same windows. Each
// part finds the tags of the scan offsets it is given, in the order of their tags; where two
// parts meet, a tag of the first may begin after one of the second (windows have different
// shifts), so the parts' lists are merged there by tag position and window, the order of one
// scan over the whole file. The calling thread scans the first part and sends the progress.
bool ContentParser::ScanInParts(const ScanPlan& plan, std::int64_t length, int parts, ScanProgress& progress)
{
    struct Part {
        std::int64_t lo = 0, hi = 0;
        std::vector<MarkerRec> style, body;
        bool done = false;
        std::exception_ptr error;
    };
    std::vector<Part> found(static_cast<std::size_t>(parts));
    for (int k = 0; k < parts; ++k) {
        found[std::size_t(k)].lo = length * k / parts;
        found[std::size_t(k)].hi = length * (k + 1) / parts - 1;
        found[std::size_t(k)].body.reserve(std::size_t(length / parts) / 64);
    }
    // What the parts' lists hold between them counts against the engine's budget.
    std::atomic<std::size_t> partBytes{0};
    const MemoryBudget budget(*this);
    const unsigned char* data = m_file.Data();
    auto scan = [&](Part& part, ScanProgress* partProgress) {
        try {
            part.done = ScanWindows(data, length, part.lo, part.hi, plan, &m_stop, partProgress,
                                    [&](std::int64_t offset, int id) {
                                        const bool body = id >= kBodyIdBase;
                                        std::vector<MarkerRec>& to = body ? part.body : part.style;
                                        if (to.size() == to.capacity()) {
                                            const std::size_t grown = (to.size() + 1) * sizeof(MarkerRec);
                                            budget.Check(partBytes.fetch_add(grown) + grown + to.size() * sizeof(MarkerRec));
                                        }
                                        MarkerRec record;
                                        record.kind = MarkerKind(body ? id - kBodyIdBase : id);
                                        record.offset = std::int32_t(offset);
                                        if (record.kind == MarkerKind::ParaStart)
                                            record.close = CloseOfParagraphTag(data, length, record.TagPosition());
                                        to.push_back(record);
                                    });
        } catch (...) {
            part.error = std::current_exception();
        }
    };
    {
        JoinedThreads threads;
        for (std::size_t k = 1; k < found.size(); ++k) threads.Start(scan, std::ref(found[k]), nullptr);
        scan(found[0], &progress);
    }
    for (const Part& part : found)
        if (part.error) std::rethrow_exception(part.error);

    // The parts done from the first on; a stopped run keeps what the parts before it found.
    std::size_t complete = 0;
    while (complete < found.size() && found[complete].done) ++complete;
    auto before = [](const MarkerRec& a, const MarkerRec& b) {
        return a.TagPosition() < b.TagPosition() || (a.TagPosition() == b.TagPosition() && a.kind < b.kind);
    };
    auto join = [&](std::vector<MarkerRec>& list, std::vector<MarkerRec> Part::*which) {
        const std::size_t start = list.size();
        std::size_t total = start;
        for (std::size_t k = 0; k < complete; ++k) total += (found[k].*which).size();
        list.reserve(total);
        for (std::size_t k = 0; k < complete; ++k) {
            std::vector<MarkerRec>& add = found[k].*which;
            const std::size_t boundary = list.size();
            list.insert(list.end(), add.begin(), add.end());
            std::vector<MarkerRec>().swap(add);
            if (boundary == start || boundary == list.size()) continue;
            // Only the tags near the meeting point can be out of order.
            const auto mid = list.begin() + std::ptrdiff_t(boundary);
            const auto from = std::upper_bound(list.begin() + std::ptrdiff_t(start), mid, *mid, before);
            const auto to = std::upper_bound(mid, list.end(), *(mid - 1), before);
            std::inplace_merge(from, mid, to, before);
        }
    };
    const std::size_t styleBefore = m_styleMarkers.size(), bodyBefore = m_pendingBodyMarkers.size();
    join(m_styleMarkers, &Part::style);
    join(m_pendingBodyMarkers, &Part::body);
    if (m_styleMarkers.size() > styleBefore) m_curStyleMarker = m_styleMarkers.back();
    if (m_pendingBodyMarkers.size() > bodyBefore) m_pendingMarker = m_pendingBodyMarkers.back();
    return complete == found.size();
}

template <class Pass>
int ContentParser::Noted(Pass pass)
{
    m_lastCause = RunCause::None;
    const int result = pass();
    m_lastPassFailed = result == 0;
    return result;
}

int ContentParser::ScanStyleMarkers()
{
    return Noted([this] { return ScanMarkers(true); });
}

int ContentParser::ScanBodyMarkers()
{
    return Noted([this] {
        const int result = ScanMarkers(false);
        if (result) ReadNamespacePrefixes();
        return result;
    });
}

int ContentParser::PruneNestedMarkers()
{
    return Noted([this] { return DoPruneNestedMarkers(); });
}

int ContentParser::ParseStyles()
{
    return Noted([this] { return DoParseStyles(); });
}

int ContentParser::ExtractItems()
{
    return Noted([this] { return DoExtractItems(); });
}

// The prefixes declared by xmlns:NAME= on the document's root start tag.
void ContentParser::ReadNamespacePrefixes()
{
    m_namespacePrefixes.clear();
    const char* data = reinterpret_cast<const char*>(m_file.Data());
    const std::size_t size = std::size_t(m_file.Size());
    if (!data) return;
    static const char kRoot[] = "<office:document-content";
    const char* root = static_cast<const char*>(::memmem(data, std::min<std::size_t>(size, 1 << 16), kRoot, sizeof kRoot - 1));
    if (!root) return;
    const char* end = static_cast<const char*>(std::memchr(root, '>', std::size_t(data + size - root)));
    if (!end) end = data + size;
    std::string_view tag(root, std::size_t(end - root));
    for (std::size_t at = tag.find("xmlns:"); at != std::string_view::npos; at = tag.find("xmlns:", at + 6)) {
        std::size_t name = at + 6, stop = name;
        while (stop < tag.size() && tag[stop] != '=' && tag[stop] != ' ' && tag[stop] != '>') ++stop;
        if (stop > name && stop < tag.size() && tag[stop] == '=' && stop - name < 64)
            m_namespacePrefixes.emplace_back(tag.substr(name, stop - name));
    }
}

// A table's markers, from its start up to its first end marker, and a frame's, up to its first
// end marker, move to m_innerMarkers; pass 5 reads them again for what the table's cells do not
// hold and for the paragraphs of text boxes. A table or frame with no end marker after it (its
// end tag lost or cut off) keeps every marker after it in the list, so nothing after the break
// is lost. One sweep that copies the kept markers forward.
int ContentParser::DoPruneNestedMarkers()
{
    try {
        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);
        m_innerMarkers.clear();
        m_innerRuns.clear();
        if (m_bodyMarkers.empty()) return HasDocumentOrLooseText() ? 1 : 0;

        std::vector<MarkerRec>& list = m_bodyMarkers;
        const std::size_t n = list.size();
        std::size_t kept = 0;  // markers kept so far, list[0, kept)
        std::size_t j = 0;     // next marker of the original list
        // From these indices on, no end marker of that kind follows: searching again for one
        // would make a flood of unclosed start tags quadratic.
        std::size_t noTableEndFrom = n, noFrameEndFrom = n;
        while (j < n) {
            if (m_stop.StopRequested()) break;
            if ((j & 1023) == 0) SendProgressPos(m_hProgressWnd, int((j + 1) * 100 / n));
            const MarkerKind kind = list[j].kind;
            list[kept++] = list[j++];
            const bool table = kind == MarkerKind::TableStart;
            if (!table && kind != MarkerKind::DrawingStart) continue;
            const MarkerKind closing = table ? MarkerKind::TableEnd : MarkerKind::DrawingEnd;
            std::size_t& noEndFrom = table ? noTableEndFrom : noFrameEndFrom;
            if (j >= noEndFrom) continue;
            std::size_t e = j;
            while (e < n && list[e].kind != closing) ++e;
            if (e == n) {
                noEndFrom = j;
                continue;
            }
            if (e > j) {
                m_innerRuns.push_back({kept - 1, m_innerMarkers.size(), m_innerMarkers.size() + (e - j)});
                m_innerMarkers.insert(m_innerMarkers.end(), list.begin() + std::ptrdiff_t(j), list.begin() + std::ptrdiff_t(e));
            }
            j = e;
        }
        while (j < n) list[kept++] = list[j++];
        list.resize(kept);
        SendProgressPos(m_hProgressWnd, 100);
        return 1;
    } catch (...) {
        return FailedPass();
    }
}

int ContentParser::FailedPass()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        m_lastCause = RunCause::OutOfMemory;
    } catch (...) {
        m_lastCause = RunCause::BadData;
    }
    return 0;
}

RunCause ContentParser::LastCause() const
{
    if (!m_lastPassFailed) return RunCause::None;
    if (m_lastCause != RunCause::None) return m_lastCause;
    return m_stop.StopRequested() ? RunCause::Stopped : RunCause::BadData;
}

// Where the document's body begins: its <office:body> tag, so that loose text is looked for only
// where the body's text stood. When that tag was lost, the body may have begun anywhere: the
// whole file is looked at (intact style elements hold no text outside their tags).
std::int64_t ContentParser::BodyStart() const
{
    const unsigned char* data = m_file.Data();
    const std::int64_t size = m_file.Size();
    if (!data || size <= 0) return 0;
    static const char kBody[] = "<office:body";
    const void* at = ::memmem(data, std::size_t(size), kBody, sizeof kBody - 1);
    return at ? static_cast<const unsigned char*>(at) - data : 0;
}

// A file without a single body marker still gives a page when it is a document (an empty
// document shows as an empty page) or when text outside any tag survived.
bool ContentParser::HasDocumentOrLooseText()
{
    if (!EnsureLoaded() || m_file.Size() <= 0) return false;
    const unsigned char* data = m_file.Data();
    const std::size_t size = std::size_t(m_file.Size());
    static const char kRoot[] = "<office:document-content";
    if (::memmem(data, size, kRoot, sizeof kRoot - 1)) return true;
    const std::size_t before = m_items.size();
    AppendLooseText(BodyStart(), m_file.Size());
    const bool any = m_items.size() > before;
    m_items.resize(before);
    return any;
}
