#include "package/OrphanStreams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "package/DeflateProbe.h"

namespace {

constexpr std::size_t kTryInput = 0x1000;      // input a first try may use
constexpr std::size_t kHeadBytes = 512;        // output a first try looks at
constexpr std::size_t kBlockSize = 0x40000;    // unclaimed bytes read at a time
constexpr std::uint64_t kMinStream = 16;       // shorter remnants are not searched
// A stream that does not come to its end must decode cleanly this far to be kept.
constexpr std::uint64_t kLongEnough = 4096;
constexpr std::uint64_t kBudgetPerByte = 64;
constexpr std::uint64_t kBudgetBase = std::uint64_t{1} << 20;
constexpr std::uint64_t kTryCost = 64;          // a try's fixed cost, in bytes fed
constexpr std::uint64_t kPollStride = 4096;     // places tried between asks whether to go on

// The bytes the named kinds begin with: markup (perhaps after a byte-order mark or blanks) and
// the PNG, JPEG and GIF signatures.
constexpr char kFirstBytes[] = "< \t\r\n\xEF\x89\xFFG";

struct RootName {
    const char* element;
    const char* entry;
};
constexpr RootName kRootNames[] = {
    {"office:document-content", "content.xml"},
    {"office:document-styles", "styles.xml"},
    {"office:document-meta", "meta.xml"},
    {"office:document-settings", "settings.xml"},
    {"manifest:manifest", "META-INF/manifest.xml"},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name of the root element of the XML that head begins, or empty.
std::string RootElement(const std::string& head)
{
    std::size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (;;) {
        while (at < head.size() && IsSpace(head[at])) ++at;
        if (at >= head.size() || head[at] != '<') return {};
        std::size_t close;
        if (head.compare(at, 2, "<?") == 0) close = head.find("?>", at);
        else if (head.compare(at, 4, "<!--") == 0) close = head.find("-->", at);
        else if (head.compare(at, 2, "<!") == 0) close = head.find('>', at);
        else break;
        if (close == std::string::npos) return {};
        at = head.find('>', close) + 1;
    }
    const std::size_t start = at + 1;
    std::size_t end = start;
    while (end < head.size() && !IsSpace(head[end]) && head[end] != '>' && head[end] != '/') ++end;
    if (end >= head.size()) return {};   // the name may go on past what was decoded
    return head.substr(start, end - start);
}

} // namespace

std::vector<ByteSpan> UnclaimedSpans(std::vector<ByteSpan> claimed, std::uint64_t length, std::uint64_t minimum)
{
    std::sort(claimed.begin(), claimed.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.start < b.start; });
    std::vector<ByteSpan> gaps;
    std::uint64_t reached = 0;
    bool streamFollows = false;
    for (const ByteSpan& span : claimed) {
        const std::uint64_t start = std::min(span.start, length);
        const std::uint64_t end = std::min(span.end, length);
        if (start > reached && start - reached >= minimum) gaps.push_back({reached, start, streamFollows});
        if (end > reached) {
            // The span that reaches furthest says what follows it.
            reached = end;
            streamFollows = span.streamFollows;
        }
    }
    if (length > reached && length - reached >= minimum) gaps.push_back({reached, length, streamFollows});
    return gaps;
}

std::string NameByContent(const std::string& head, std::uint64_t offset)
{
    char made[48];
    auto picture = [&](const char* extension) {
        std::snprintf(made, sizeof made, "Pictures/salvaged-%llx.%s", static_cast<unsigned long long>(offset), extension);
        return std::string(made);
    };
    if (head.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) return picture("png");
    if (head.compare(0, 3, "\xFF\xD8\xFF") == 0) return picture("jpg");
    if (head.compare(0, 6, "GIF87a") == 0 || head.compare(0, 6, "GIF89a") == 0) return picture("gif");
    const std::string root = RootElement(head);
    for (const RootName& known : kRootNames)
        if (root == known.element) return known.entry;
    return {};
}

std::vector<OrphanStream> FindOrphanStreams(const PackageFile& package, const std::vector<ByteSpan>& unclaimed,
                                            const StopToken& stop)
{
    std::vector<OrphanStream> found;
    std::uint64_t total = 0;
    for (const ByteSpan& span : unclaimed) total += span.end - span.start;
    if (total == 0) return found;
    std::uint64_t budget = total > (UINT64_MAX - kBudgetBase) / kBudgetPerByte ? UINT64_MAX : total * kBudgetPerByte + kBudgetBase;
    auto spend = [&](std::uint64_t cost) {
        budget = budget > cost ? budget - cost : 0;
        return budget > 0;
    };

    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlockSize]);
    if (!block) return found;
    DeflateProbe probe;
    std::uint64_t tries = 0;
    for (const ByteSpan& span : unclaimed) {
        std::uint64_t position = span.start;
        if (span.streamFollows) {
            // The entry before owns the stream that starts here; search after its end.
            const ProbeResult own = probe.Measure(package, span.start, span.end);
            if (!spend(own.consumed)) return found;
            position += std::max<std::uint64_t>(own.consumed, 1);
        }
        std::uint64_t blockStart = 0;
        std::size_t blockLength = 0;
        while (position + kMinStream <= span.end) {
            if (++tries % kPollStride == 0 && stop.StopRequested()) return found;
            // Keep a first try's input in the block.
            const std::uint64_t tryEnd = std::min<std::uint64_t>(position + kTryInput, span.end);
            if (position < blockStart || tryEnd > blockStart + blockLength) {
                blockStart = position;
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, span.end - position));
                const long long got = package.ReadAt(blockStart, block.get(), want);
                if (got <= 0) break;
                blockLength = static_cast<std::size_t>(got);
                if (blockStart + blockLength < tryEnd && blockLength < want) break;   // the package shrank
            }
            const unsigned char* at = block.get() + (position - blockStart);
            // Block type 3 does not exist: no stream starts there.
            if (((at[0] >> 1) & 3) == 3) {
                ++position;
                continue;
            }
            // Most places give no byte, or a first byte that none of the named kinds begins with.
            const std::size_t input = static_cast<std::size_t>(tryEnd - position);
            const ProbeResult glance = probe.Try(at, input, 1, 1);
            if (!spend(glance.consumed + kTryCost)) return found;
            if (glance.head.empty() || glance.head[0] == '\0' || !std::strchr(kFirstBytes, glance.head[0])) {
                ++position;
                continue;
            }
            const ProbeResult first = probe.Try(at, input, kHeadBytes, kHeadBytes);
            if (!spend(first.consumed + kTryCost)) return found;
            const std::string name = first.produced > 0 ? NameByContent(first.head, position) : std::string();
            if (name.empty()) {
                ++position;
                continue;
            }
            const ProbeResult whole = probe.Measure(package, position, span.end);
            if (!spend(whole.consumed)) return found;
            if (!whole.ended && whole.produced < kLongEnough) {
                ++position;
                continue;
            }
            found.push_back({position, position + std::max<std::uint64_t>(whole.consumed, 1), whole.ended, name});
            position = found.back().end;
        }
    }
    return found;
}
