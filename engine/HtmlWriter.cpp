// The preview page output.html: one styled <p> per text item, a </p> at every paragraph end,
// plain bordered tables for table cells. Texts and style values keep their bytes exactly
// (a UTF-8 document gives a UTF-8 page) and are not escaped: the entity and character
// references of the document pass through as they stand.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/FsPath.h"
#include "core/RunState.h"
#include "engine/ContentParser.h"

namespace {

constexpr std::string_view kParagraphEnd = "####";
// A run of <text:s> spaces is written out in full up to this count; beyond it the rest are
// dropped, so a damaged count cannot blow up the page.
constexpr unsigned long kMaxSpaceRun = 100;
// No real CSS value comes near this length. A longer one is left out of the page, so that one
// huge value repeated on every item cannot make the page grow without bound.
constexpr std::size_t kMaxStyleValue = 1024;

// Buffered writer over a file descriptor; flushes in large blocks.
class PageFile {
public:
    ~PageFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Create(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return m_fd >= 0;
    }
    void Put(std::string_view bytes)
    {
        m_buffer.append(bytes);
        if (m_buffer.size() >= kFlushSize && !Flush()) m_failed = true;
    }
    void Put(char byte) { m_buffer.push_back(byte); }
    bool Flush()
    {
        std::size_t done = 0;
        while (done < m_buffer.size()) {
            ssize_t wrote = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += std::size_t(wrote);
        }
        m_buffer.clear();
        return true;
    }
    bool Close()
    {
        bool ok = !m_failed && Flush();
        if (::close(m_fd) != 0) ok = false;
        m_fd = -1;
        return ok;
    }
    bool Failed() const { return m_failed; }

private:
    static constexpr std::size_t kFlushSize = 1 << 20;
    int m_fd = -1;
    std::string m_buffer;
    bool m_failed = false;
};

bool IsSet(const SharedText& value)
{
    return !value.empty() && value != "NULL" && value.size() <= kMaxStyleValue;
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

// Writes an item's text. The inline elements that stand for white space show as white space:
// a tab as a tab-wide space, a line break as a line break, <text:s> as its count of spaces.
// Every other tag goes into the page as it stands.
void PutText(PageFile& page, std::string_view text)
{
    std::size_t done = 0;
    for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
        std::size_t end = std::string_view::npos;  // one past the element
        std::string_view replacement;
        unsigned long spaces = 0;
        if (StartsWith(text, lt, "<text:tab/>")) {
            end = lt + 11;
            replacement = "<span style=\"white-space:pre\">&#9;</span>";
        } else if (StartsWith(text, lt, "<text:tab ")) {
            std::size_t close = text.find('>', lt);
            if (close != std::string_view::npos && text[close - 1] == '/') {
                end = close + 1;
                replacement = "<span style=\"white-space:pre\">&#9;</span>";
            }
        } else if (StartsWith(text, lt, "<text:line-break/>")) {
            end = lt + 18;
            replacement = "<br>";
        } else if (StartsWith(text, lt, "<text:s/>")) {
            end = lt + 9;
            spaces = 1;
        } else if (StartsWith(text, lt, "<text:s text:c=\"")) {
            std::size_t digits = lt + 16, i = digits;
            while (i < text.size() && i - digits < 9 && text[i] >= '0' && text[i] <= '9') ++i;
            if (i > digits && StartsWith(text, i, "\"/>")) {
                end = i + 3;
                spaces = std::strtoul(std::string(text.substr(digits, i - digits)).c_str(), nullptr, 10);
                if (spaces > kMaxSpaceRun) spaces = kMaxSpaceRun;
            }
        }
        if (end == std::string_view::npos) continue;
        page.Put(text.substr(done, lt - done));
        page.Put(replacement);
        if (spaces > 0) {
            page.Put("<span style=\"white-space:pre\">");
            page.Put(std::string(spaces, ' '));
            page.Put("</span>");
        }
        done = end;
        lt = end - 1;
    }
    page.Put(text.substr(done));
}

void PutProperty(PageFile& page, std::string_view name, const SharedText& value)
{
    page.Put(name);
    page.Put(value.view());
    page.Put(';');
}

// The first piece of a paragraph opens its <p>; a piece that continues the paragraph (the text
// after or between spans) goes into a <span> of its own, so that a span boundary inside a word
// does not break the word across two blocks.
void PutStyledParagraph(PageFile& page, const StyledItem& styled, bool continuation)
{
    const SharedText& fontName = styled.Field(kFontName);
    const SharedText& color = styled.Field(kColor);
    const SharedText& fontSize = styled.Field(kFontSize);
    const SharedText& weight = styled.Field(kFontWeightAsian);
    const SharedText& styleAsian = styled.Field(kFontStyleAsian);
    const SharedText& style = styled.Field(kFontStyle);
    const SharedText& background = styled.Field(kBackgroundColor);
    const bool underline = IsSet(styled.Field(kUnderlineWidth));

    page.Put(continuation ? "<span style=" : "<p style=");
    page.Put('"');
    if (IsSet(fontName)) PutProperty(page, "font-family:", fontName);
    if (IsSet(color)) PutProperty(page, "color:", color);
    if (IsSet(fontSize)) PutProperty(page, "font-size:", fontSize);
    if (IsSet(weight)) PutProperty(page, "font-weight:", weight);
    if (IsSet(styleAsian) || IsSet(style))
        PutProperty(page, "font-style:", IsSet(styleAsian) ? styleAsian : style);
    page.Put('"');
    page.Put('>');
    if (IsSet(background)) {
        page.Put("<span style=");
        page.Put('"');
        PutProperty(page, "background-color:", background);
        page.Put('"');
        page.Put('>');
    }
    if (underline) page.Put("<u>");
    PutText(page, styled.item.text.view());
    if (underline) page.Put("</u>");
    if (IsSet(background)) page.Put("</span>");
    if (continuation) page.Put("</span>");
}

void PutCellParagraph(PageFile& page, const StyledItem& styled)
{
    page.Put("<p>");
    PutText(page, styled.item.text.view());
    page.Put("</p>");
}

bool SameCell(const StyledItem& a, const StyledItem& b)
{
    return a.item.cell.row == b.item.cell.row && a.item.cell.column == b.item.cell.column;
}

// Writes the run of table items that begins at `k`; returns the index of its last item.
std::size_t PutTableBlock(PageFile& page, const std::vector<StyledItem>& items, std::size_t k)
{
    const std::size_t n = items.size();
    auto nextInTable = [&](std::size_t i) { return i + 1 < n && items[i + 1].item.inTable; };
    page.Put("<table border=");
    page.Put("1>");
    for (;;) {
        page.Put("<tr>");
        const std::int32_t row = items[k].item.cell.row;
        for (;;) {
            page.Put("<td>");
            PutCellParagraph(page, items[k]);
            while (nextInTable(k) && SameCell(items[k + 1], items[k])) PutCellParagraph(page, items[++k]);
            page.Put("</td>");
            if (nextInTable(k) && items[k + 1].item.cell.row == row) {
                ++k;
                continue;
            }
            break;
        }
        page.Put("</tr>");
        if (!nextInTable(k)) break;
        ++k;
    }
    page.Put("</table>");
    return k;
}

}  // namespace

int ContentParser::WriteHtml(std::wstring path)
{
    try {
        PageFile page;
        if (!page.Create(WideToFsPath(path))) return 0;
        page.Put("<Html><body>");
        SendProgressRange(m_hProgressWnd, 100);
        SendProgressPos(m_hProgressWnd, 0);

        const std::vector<StyledItem>& items = m_styledItems;
        const std::size_t n = items.size();
        for (std::size_t k = 0; k < n; ++k) {
            if (!IsProcessRunning()) break;
            SendProgressPos(m_hProgressWnd, int(unsigned(k * 100 / n)));
            if (items[k].item.inTable) {
                k = PutTableBlock(page, items, k);
            } else if (items[k].item.text != kParagraphEnd) {
                const bool continuation = k > 0 && !items[k - 1].item.inTable &&
                                          items[k - 1].item.text != kParagraphEnd;
                PutStyledParagraph(page, items[k], continuation);
            }
            // Tail: an empty paragraph shows as a blank line; a paragraph end closes the <p>.
            if (k + 1 < n) {
                const bool end = items[k].item.text == kParagraphEnd;
                if (end && items[k + 1].item.text == kParagraphEnd) {
                    page.Put("<p>&nbsp;</p>");
                } else if (end && items[k].item.paraEnd) {
                    page.Put("</p>");
                }
            }
            if (page.Failed()) return 0;
        }
        page.Put("</body> </html>");
        if (!page.Close()) return 0;
        SendProgressPos(m_hProgressWnd, 100);
        return 1;
    } catch (...) {
        return 0;
    }
}
