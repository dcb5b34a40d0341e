// The content recovery engine: reads a salvaged content.xml as raw bytes in six passes and
// writes the HTML preview page.
//
//   ContentParser engine;
//   engine.SetProgressSink(sink);                 // optional
//   engine.SetStopToken(stop);                    // optional: none runs to the end
//   engine.OpenContent(folder + L"content.xml");  // 1 when open
//   ScanStyleMarkers, ScanBodyMarkers, PruneNestedMarkers, ParseStyles, ExtractItems
//                                                 // in this order, stop at the first 0
//   engine.JoinStyles();
//   engine.WriteHtml(folder + L"output.html");
//   engine.FreeBuffers();
//
// No XML parser is involved: tags are found by comparing fixed-width byte windows with fixed
// tag texts, so a cut or garbled file still gives everything before and around the damage.
// Marker and boundary lists stand in the order of their tags in the file (MarkerRec::TagPosition).
// Every pass polls the engine's stop token (SetStopToken) and stops early, with success, once a
// stop is requested. The file is read once into memory; JoinStyles and FreeBuffers release that
// image, and a later scan would load it again.
// Item texts and style names point into the image instead of copying it: the engine keeps
// each image its items point into until the item lists are emptied (FreeBuffers with empty
// lists, or the engine's end).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ProgressSink.h"
#include "core/RunCause.h"
#include "core/StopToken.h"
#include "engine/ContentFile.h"
#include "engine/ContentRecords.h"

class PageWarmer;

class ContentParser {
public:
    ContentParser();
    ~ContentParser();
    ContentParser(const ContentParser&) = delete;
    ContentParser& operator=(const ContentParser&) = delete;

    // Opens the content file read-only. 1 when it is open, 0 when not.
    int OpenContent(std::wstring path);

    // Pass 1: style markers ("S", "E", "BulletStyleStart", "BulletStyleEnd") into
    // StyleMarkers(). 0 for an empty file, a file of 2 GiB or more, or a read error.
    int ScanStyleMarkers();
    // Pass 2: body markers (paragraphs and headings, tables, frames) into BodyMarkers().
    int ScanBodyMarkers();
    // Pass 3: moves the body markers inside each table and frame that has its end marker into
    // InnerMarkers(); a table or frame whose end tag is lost keeps the markers after it. 0 for
    // an empty marker list unless the file is a document or holds text outside any tag.
    int PruneNestedMarkers();
    // Pass 4: style records into Styles() (two default records first); empties StyleMarkers().
    int ParseStyles();
    // Pass 5: text items into Items(). 0 for an empty body-marker list, unless the file is a
    // document or holds text outside any tag (that text then gives plain paragraphs).
    int ExtractItems();
    // Pass 6: joins every item with its style record into StyledItems() and returns that list;
    // Items() is emptied (its texts move over).
    const std::vector<StyledItem>& JoinStyles();
    // Writes the preview page. 1 when written to its end; 0 when it cannot be created (also when
    // a link or anything but a regular file stands at the path: no link is followed or
    // replaced) or cannot be written whole (a full disk), and then no page is left.
    int WriteHtml(std::wstring path);
    // Pass 6 and the page at once: the page is written from the styled items as pass 6 joins
    // them, one thread behind the other. The styled list and the result are those of
    // JoinStyles followed by WriteHtml.
    int JoinStylesAndWriteHtml(std::wstring path);
    // Releases the read buffers and the memory image of the file (a later pass loads it again);
    // an image that texts of Items() or StyledItems() still point into stays until both lists
    // are empty.
    void FreeBuffers();

    // Why the last of passes 1 to 5 failed when it returned 0: BadData for content it cannot
    // use, Stopped when the run was stopped, OutOfMemory when memory ran out. None when the
    // last pass succeeded (or none ran).
    RunCause LastCause() const;

    // Sub-scans and extraction steps of pass 5, public so that other writers can locate the
    // same elements. Ranges are inclusive ranges of scan offsets.
    int ScanSpans(std::int64_t start, std::int64_t end);
    int ExtractSpans();
    int ScanTableRows(std::int32_t start, std::int32_t end);
    int ExtractTableRows();
    int ScanTableCells(std::int32_t start, std::int32_t end);
    int ExtractTableCells();
    int ExtractCellParagraphs();

    // Where the passes report their progress; null (the default) for nowhere.
    void SetProgressSink(ProgressSink* sink) { m_hProgressWnd = sink; }
    // Bytes the machine can give this process now (AvailableMemoryNow by default); tests put in
    // figures of their own.
    void SetMemoryAvailable(std::function<std::uint64_t()> available) { m_memoryAvailable = std::move(available); }

    // The roads by which the engine hands work to more threads, each taken from a size of the
    // content file on (the defaults stand beside the members that hold them). Either road gives the same
    // lists and page; tests and the benchmark lower the sizes to take the threaded roads on
    // small files, or raise them to keep to one thread.
    enum class ThreadRoad { ScanInParts, ExtractInParts, WarmAhead, JoinBesidePage, PageWriter };
    void SetThreadsFrom(ThreadRoad road, std::int64_t contentSize);
    // The parts pass 5 walks at once on a large file; 0 (the default): up to four, as the
    // machine has cores.
    void SetExtractParts(int parts) { m_extractParts = parts; }

    // What the passes found so far, read only (the passes say which list each fills).
    const std::vector<MarkerRec>& StyleMarkers() const { return m_styleMarkers; }
    const std::vector<MarkerRec>& BodyMarkers() const { return m_bodyMarkers; }
    const std::vector<MarkerRec>& InnerMarkers() const { return m_innerMarkers; }
    const std::vector<StyleRec>& Styles() const { return m_styles; }
    const std::vector<ContentItem>& Items() const { return m_items; }
    const std::vector<StyledItem>& StyledItems() const { return m_styledItems; }
    // The span boundaries ScanSpans found last.
    const std::vector<BoundaryRec>& Spans() const { return m_spans; }
    // The table row and the cell within it that pass 5 is at; 0, 0 outside tables.
    int Row() const { return m_nRow; }
    int Column() const { return m_nColumn; }
    // The parts the last pass 5 walked at once (1: one walk).
    int ItemParts() const { return m_itemParts; }

    // Lists made elsewhere, in place of the engine's own, for the passes that read them: body
    // markers for pass 3, style records and items for pass 6 (texts that do not hold their
    // bytes must point into memory that outlives the lists), styled items for WriteHtml.
    void TakeBodyMarkers(std::vector<MarkerRec> markers) { m_bodyMarkers = std::move(markers); }
    void TakeStyles(std::vector<StyleRec> styles)
    {
        KeepLentStyles(false);
        m_styles = std::move(styles);
    }
    void TakeItems(std::vector<ContentItem> items) { m_items = std::move(items); }
    void TakeStyledItems(std::vector<StyledItem> items) { m_styledItems = std::move(items); }
    // The run's stop token, polled by every pass (none by default: the passes run to the end).
    void SetStopToken(StopToken stop) { m_stop = stop; }

    // The engine's lists and texts may take what the machine can still give the process, less
    // a margin for the rest of the process and the system (see AvailableMemory.h): a file
    // whose lists would grow past that stops its pass with 0 (std::bad_alloc inside it), the
    // abort ending, instead of meeting the system's out-of-memory killer. A sound document is
    // refused only by a machine that cannot hold it, whatever its shape. What the machine can
    // give is read once a pass, at its first check. Ordinary documents take about three times
    // the file plus 32 MiB; that is a design figure (bench/engine_bench), not a bound, and
    // sizes the lists' reserved room.
    static constexpr std::size_t kMemoryAllowance = 20u << 20;
    static constexpr std::size_t kMemoryMargin = 64u << 20;

    // Pass 5's memory budget, in types that the helpers appending items name as well.
    // What each part of pass 5 still holds after its walk (its items, and the bytes of its own
    // texts), for the budget checks while the parts are taken over.
    struct ItemPartsLedger {
        static constexpr std::size_t kSlots = 8;
        std::size_t items[kSlots] = {};
        std::size_t bytes[kSlots] = {};
    };
    // A part of pass 5 walks on a thread within a share of what the machine gives, fixed before
    // the parts begin, and counts only its own lists against it: whether a part fits never
    // depends on how far the other threads have come.
    struct PartShare {
        std::size_t bytes = 0;  // 0: not a part
        // What the engine held before the part began (its item and text counts; its walk lists
        // and warm-ahead bytes).
        std::size_t itemsFrom = 0, textsFrom = 0, walkFrom = 0;
        // The parts from the first after this index on are given up: their checks throw.
        std::size_t slot = 0;
        const std::atomic<std::size_t>* abandonFrom = nullptr;
    };
    struct MemoryBudget {
        explicit MemoryBudget(const ContentParser& engine);
        // Throws std::bad_alloc when the engine's memory plus `growth` more bytes would pass
        // what the machine can give (or, for a part, its share), and notes that in `refused`.
        void Check(std::size_t growth) const;
        // The engine's memory as the checks count it, at the larger of the two peaks of a run.
        std::size_t Held() const;
        const ContentParser& engine;
        std::size_t textBytes = 0;
        // While the parts of pass 5 are taken over: what those not yet taken still hold (null
        // otherwise).
        const ItemPartsLedger* ledger = nullptr;
        PartShare share;
        // Bytes that a second thread maps in ahead of the item list (see PageWarmer).
        std::size_t warmLead = 0;
        mutable std::atomic<bool> refused{false};
    };
    // What pass 5 reads beside the engine it runs on (see ItemPass.h); either may be null.
    struct ItemPass {
        MemoryBudget* budget = nullptr;
        PageWarmer* warmer = nullptr;
    };

private:
    ContentFile m_file;                      // the open content.xml
    int m_nRow = 0;                          // current table row, 0 outside tables
    int m_nColumn = 0;                       // current cell within its row
    std::vector<MarkerRec> m_styleMarkers;   // pass 1 output, read by pass 4
    std::vector<StyleRec> m_styles;          // pass 4 output
    std::vector<MarkerRec> m_bodyMarkers;    // pass 2 output, pruned by pass 3, read by pass 5
    std::vector<MarkerRec> m_innerMarkers;   // the markers pass 3 took out of tables and frames
    std::vector<BoundaryRec> m_spans;        // span boundaries of one paragraph
    std::vector<ContentItem> m_items;        // pass 5 output, handed over to m_styledItems by pass 6
    std::vector<BoundaryRec> m_rows;         // row boundaries of one table
    std::vector<BoundaryRec> m_cells;        // cell boundaries of one row
    std::vector<BoundaryRec> m_cellParas;    // paragraph boundaries of one cell
    // Styled items point at the records of m_styles themselves (the first record of each name),
    // not at copies. Before m_styles changes while they do, its records move here unchanged
    // (a moved list keeps its records where they are) and stay until the styled items go.
    std::vector<std::vector<StyleRec>> m_lentStyles;
    bool m_stylesLent = false;  // m_styledItems may point into m_styles
    // Called before m_styles changes: keeps its records for the styled items that point into
    // them and leaves m_styles a copy of them (`keepCopy`) or empty.
    void KeepLentStyles(bool keepCopy);
    std::vector<StyledItem> m_styledItems;   // pass 6 output, read by WriteHtml
    // Namespace prefixes the document declares on its root element (pass 2); the preview page
    // writes an element of the text as markup only when its prefix is one of them (or, when
    // the root was lost, one of the prefixes of the OpenDocument format).
    std::vector<std::string> m_namespacePrefixes;

    // Working records: a step writes the fields it knows and appends a copy; nothing resets
    // them, so a field a step leaves alone keeps the value of the record appended before.
    MarkerRec m_curStyleMarker;
    StyleRec m_curStyle;
    MarkerRec m_curBodyMarker;
    BoundaryRec m_curSpan;
    ContentItem m_curItem;
    BoundaryRec m_curRow, m_curCell, m_curCellPara;

    ProgressSink* m_hProgressWnd = nullptr;  // receives progress; null for none
    StopToken m_stop;                        // polled by every pass

    // Bytes the machine can give this process now; tests put in figures of their own.
    std::function<std::uint64_t()> m_memoryAvailable;
    // What ordinary documents take: three times the file plus the allowance. Sizes reserved
    // room, which costs address space only as far as it is not filled.
    std::size_t DesignMemory() const;
    // The content file's size: the image's when loaded, else the open file's (0 for none).
    std::int64_t ContentSize() const;
    // The figure the engine's memory may reach in this pass: what it held at the pass's first
    // check (`held` then) plus what the machine could give, less the margin.
    std::size_t MemoryLimit(std::size_t held) const;

    // Sizes of the content file from which the engine hands work to more threads. Below them a
    // thread's start and the hand-overs between threads cost more than they save
    // (bench/engine_bench measures where). Either road gives the same lists and page; tests
    // lower the sizes to take the threaded road on small files.
    // Pass 1 scans the file in parts at once, one thread a part.
    std::int64_t m_scanInPartsFrom = kScanInPartsFrom;
    // Pass 5 walks the body markers in parts at once, one thread a part (the items are those
    // of one walk; see ItemExtractorParts.cpp). Tests also set the number of parts.
    std::int64_t m_extractInPartsFrom = kScanInPartsFrom;
    // A second thread maps in the pages of the item lists ahead of them (see PageWarmer).
    std::int64_t m_warmAheadFrom = std::int64_t(16) << 20;
    // JoinStylesAndWriteHtml joins on a thread of its own while the page is written.
    std::int64_t m_joinBesidePageFrom = std::int64_t(32) << 20;
    // The page's full buffers are written to the file by a thread of their own.
    std::int64_t m_pageWriterFrom = std::int64_t(32) << 20;
    int m_extractParts = 0;  // 0: up to four, as the machine has cores
    int m_itemParts = 0;     // the parts the last pass 5 walked at once (1: one walk)

    using Range = std::pair<std::int64_t, std::int64_t>;  // [first, second) in the file

    // The markers that pass 3 took out of one table or frame: m_innerMarkers[begin, end), taken
    // from after the kept marker `owner` of m_bodyMarkers.
    struct InnerRun {
        std::size_t owner, begin, end;
    };

    bool EnsureLoaded();
    // Pass 1 over a large file: the parts of the file scanned at once (see the source). From
    // the size whose image is mapped without its pages, which the parts then bring in.
    static constexpr std::int64_t kScanInPartsFrom = ContentFile::kPopulateBelow;
    bool ScanInParts(const class ScanPlan& plan, std::int64_t length, int parts, struct ScanProgress& progress);
    // The texts of items about to be made point into the current image: it is kept for them.
    void KeepImageForItems();
    // Bytes of the images kept for item texts, the current one left out when `besideCurrent`.
    std::size_t KeptImageBytes(bool besideCurrent) const;
    int ScanMarkers(bool styleMarkers);
    void ReadNamespacePrefixes();
    bool HasDocumentOrLooseText();
    std::int64_t BodyStart() const;
    bool IsSelfClosing(const MarkerRec* markers, std::size_t n, std::size_t k) const;
    void MatchParagraphs(const MarkerRec* markers, std::size_t n, std::int64_t runEnd,
                         std::vector<std::size_t>& endOf,
                         std::vector<std::pair<std::size_t, Range>>& excluded) const;
    void ExtractParagraph(std::int64_t startTag, std::int64_t endTag, const std::vector<Range>& excluded);
    // Walks a marker list and appends its items. `top` for m_bodyMarkers; an inner run gives
    // only its paragraphs that no extracted cell holds. `covered` is the file position up to
    // which the text is accounted for (loose text before a marker of the top list is shown).
    void WalkMarkers(const MarkerRec* markers, std::size_t n, std::int64_t runEnd, bool top, bool loose,
                     std::int64_t& covered, unsigned& pairs);
    // What MatchParagraphs found for one marker list. Its lists count against the memory
    // budget (in `held`, the engine's walk bytes) from Count on, for as long as it lives.
    struct ParagraphPairing {
        explicit ParagraphPairing(std::size_t& held) : held(held) {}
        ~ParagraphPairing() { held -= counted; }
        ParagraphPairing(const ParagraphPairing&) = delete;
        ParagraphPairing& operator=(const ParagraphPairing&) = delete;
        void Count()
        {
            held -= counted;
            counted = endOf.size() * sizeof(std::size_t) + excludedBy.size() * sizeof(excludedBy[0]);
            held += counted;
        }
        std::vector<std::size_t> endOf;
        std::vector<std::pair<std::size_t, Range>> excludedBy;
        std::size_t& held;
        std::size_t counted = 0;
    };
    // Pairs the paragraphs of a marker list into `pairing` and checks the budget with it.
    void PairParagraphs(const MarkerRec* markers, std::size_t n, std::int64_t runEnd, ParagraphPairing& pairing) const;
    // The walk over markers [from, to) of a list whose paragraphs `pairing` paired.
    void WalkRange(const MarkerRec* markers, std::size_t n, std::size_t from, std::size_t to, std::int64_t runEnd,
                   bool top, bool loose, const ParagraphPairing& pairing, std::int64_t& covered, unsigned& pairs);
    // The top walk of pass 5 (m_bodyMarkers from `covered` on) in parts on threads, when the
    // file is large enough and the markers can be split; otherwise in one walk.
    void WalkBodyMarkers(std::int64_t& covered, unsigned& pairs);
    class PartedWalk;  // its steps (ItemExtractorParts.cpp)
    void ExtractTable(const MarkerRec* markers, std::size_t n, std::size_t k, std::int64_t& covered, unsigned& pairs);
    // The engine whose marker lists and file a part's engine reads (itself outside parts).
    const ContentParser& Lists() const { return m_partOf ? *m_partOf : *this; }
    const ContentParser* m_partOf = nullptr;
    // Pass 5's budget and warmer while it runs on this engine, none otherwise (ItemPass.h).
    ItemPass m_itemPass;
    class ItemPassScope;
    // Progress of pass 5: pairs done by the other parts (null outside parts).
    std::atomic<unsigned>* m_pairsBeside = nullptr;
    void WalkInnerRun(std::size_t owner, std::int64_t runEnd, bool loose, std::int64_t& covered, unsigned& pairs);
    bool InsideExtractedCell(std::int64_t position);
    // Text outside every tag in [from, to) as plain paragraphs (a stretch whose tags were lost).
    // In a table cell (inCell) the text gives cell items of the current cell instead.
    void AppendLooseText(std::int64_t from, std::int64_t to, bool inCell = false);
    // The same for the parts of [from, to) that no extracted cell holds.
    void AppendLooseTextOutsideCells(std::int64_t from, std::int64_t to);

    // While a table cut off by the end of the file is read: 1, and 2 within its last row; it
    // ends at m_openTableEnd (-1: the end of the file).
    int m_openAtEnd = 0;
    std::int64_t m_openTableEnd = -1;
    std::int64_t OpenTableEnd() const { return m_openTableEnd >= 0 ? m_openTableEnd : m_file.Size(); }
    // The images item texts point into, with their sizes.
    std::vector<std::pair<std::shared_ptr<const void>, std::size_t>> m_textImages;
    std::uint64_t m_keptLoad = 0;            // the load whose image was kept last (0: none)
    // Matches of the one scan over the table being read (rows, cells and their paragraphs) for
    // scan offsets [m_tableFrom, m_tableTo]; m_tableFrom is -1 outside a table.
    struct TableBound {
        std::int32_t offset;
        std::uint8_t part;
    };
    std::vector<TableBound> m_tableBounds;
    std::int64_t m_tableFrom = -1, m_tableTo = -1;
    void ScanTable(std::int64_t start, std::int64_t end);
    // Appends the start and end records of one part (rows, cells or cell paragraphs) for scan
    // offsets [lo, hi] to `list`, from the table's matches; false when the range lies outside
    // the table scanned.
    bool TakeTableBounds(int startPart, std::int64_t lo, std::int64_t hi, BoundaryRec& current,
                         std::vector<BoundaryRec>& list);
    std::vector<InnerRun> m_innerRuns;       // sorted by owner
    std::vector<Range> m_cellCover;          // [start tag, end) of every cell that gave items
    std::size_t m_coverCursor = 0;
    std::size_t m_walkBytes = 0;             // lists the marker walks of pass 5 hold
    // The figure the engine's memory may reach in this pass (0: read at the next check).
    mutable std::atomic<std::size_t> m_memoryLimit{0};
    // Body markers found by pass 1 for pass 2, valid for the image of load m_pendingLoad (0: none).
    std::vector<MarkerRec> m_pendingBodyMarkers;
    MarkerRec m_pendingMarker;
    std::uint64_t m_pendingLoad = 0;
    std::int64_t m_cellTextFrom = -1, m_cellTextTo = -1;  // the cell being read, after its start tag
    // Set by a pass that knows better than "bad data" why it failed.
    RunCause m_lastCause = RunCause::None;
    bool m_lastPassFailed = false;  // the last of passes 1 to 5 returned 0
    // Runs one of passes 1 to 5 (its work in `pass`) with its cause noted afresh for LastCause.
    template <class Pass>
    int Noted(Pass pass);
    int DoPruneNestedMarkers();
    int DoParseStyles();
    int DoExtractItems();
    // Called from a pass's catch-all: names the cause of the exception in hand (memory that
    // ran out, or the engine's own budget, is OutOfMemory) and gives the pass's result, 0.
    int FailedPass();

    // How far pass 6 has come, for a page written while it goes: `ready` styled items are
    // joined, and none of them is part of a table that goes on past them; `done` once pass 6
    // ended (and `ready` holds the whole count).
    struct JoinProgress {
        std::atomic<std::size_t> ready{0};
        std::atomic<bool> done{false};
    };
    void JoinItems(JoinProgress* progress);
    // contentSize: content.xml's size, read before pass 6 could let go of the file image.
    int WritePage(const std::wstring& path, const StyledItem* items, std::size_t count, JoinProgress* progress,
                  std::int64_t contentSize);
};
