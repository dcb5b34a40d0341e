/*
 * Runs the fragment survey over two passes of a document's texts. CountFramed tallies each
 * name-like run between two U+FFFD marks. TakeCandidates keeps the runs seen at least kMinRepeats
 * times and indexes their ASCII words. SoundText rules out any candidate whose word appears in a
 * text without lost bytes, and Finish keeps the rest as fragments. LostStretchEnd then uses them
 * to take fragments, blanks and further marks into one lost stretch.
 */
#include "core/LostFragments.h"

namespace {

bool IsAsciiWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes of a word in text: ASCII letters, digits and '_', and every byte of a character
// outside ASCII (a letter there joins the word, as a word of the text reads it).
bool IsTextWordByte(unsigned char c) { return IsAsciiWordByte(c) || c >= 0x80; }

// Calls visit(run) for each run of `text` that stands between two marks of lost bytes.
template <class Visit>
void ForEachFramedRun(std::string_view text, Visit&& visit)
{
    constexpr std::string_view lost = LostFragments::kLost;
    std::size_t at = text.find(lost);
    while (at != std::string_view::npos) {
        std::size_t from = at + lost.size();
        while (text.compare(from, lost.size(), lost) == 0) from += lost.size();
        const std::size_t next = text.find(lost, from);
        if (next == std::string_view::npos) return;
        visit(text.substr(from, next - from));
        // The closing mark opens the next run, so with three marks and two runs between them, both
        // runs are visited.
        at = next;
    }
}

} // namespace

std::string_view LostFragments::FramedName(std::string_view run)
{
    // Trailing blanks are dropped; a leading blank fails the byte test below.
    while (!run.empty() && (run.back() == ' ' || run.back() == '\t' || run.back() == '\r' || run.back() == '\n'))
        run.remove_suffix(1);
    if (run.size() < kMinLength || run.size() > kMaxLength) return {};
    for (char b : run) {
        const unsigned char c = static_cast<unsigned char>(b);
        if (!IsAsciiWordByte(c) && c != '-' && c != '.' && c != ':') return {};
    }
    return run;
}

bool LostFragments::IsFragment(std::string_view run) const
{
    if (m_fragments.empty()) return false;
    const std::string_view name = FramedName(run);
    return !name.empty() && m_fragments.count(std::string(name)) != 0;
}

void LostFragments::CountFramed(std::string_view text)
{
    // A text without a mark costs one search and leaves m_anyLost as it is.
    if (text.find(kLost) == std::string_view::npos) return;
    m_anyLost = true;
    ForEachFramedRun(text, [&](std::string_view run) {
        const std::string_view name = FramedName(run);
        if (name.empty()) return;
        const std::string key(name);
        const auto known = m_framed.find(key);
        if (known != m_framed.end()) {
            ++known->second;
        } else if (m_framed.size() < kMaxDistinct) {
            m_framed.emplace(key, 1);
        }
    });
}

void LostFragments::TakeCandidates()
{
    for (const auto& framed : m_framed) {
        if (framed.second < kMinRepeats) continue;
        m_candidates.insert(framed.first);
        const std::string& run = framed.first;
        // Splits a candidate into runs of ASCII word bytes: "table-cell" indexes "table" and
        // "cell".
        for (std::size_t i = 0; i < run.size();) {
            if (!IsAsciiWordByte(static_cast<unsigned char>(run[i]))) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < run.size() && IsAsciiWordByte(static_cast<unsigned char>(run[end]))) ++end;
            m_wordsOf[run.substr(i, end - i)].insert(run);
            i = end;
        }
    }
    m_framed.clear();
}

void LostFragments::SoundText(std::string_view text)
{
    // A text with lost bytes is not sound, and with no words left to look for there is nothing to
    // do.
    if (m_wordsOf.empty() || text.find(kLost) != std::string_view::npos) return;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Skips from '<' to the next '>', or to the end when no '>' follows.
        if (c == '<') {   // the text's own elements hold no words of it
            const std::size_t gt = text.find('>', i);
            i = gt == std::string_view::npos ? text.size() : gt + 1;
            continue;
        }
        // Bytes from 0x80 join words, so a word such as "caf" plus a non-ASCII letter stays one
        // word and does not match "caf".
        if (!IsTextWordByte(c)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && IsTextWordByte(static_cast<unsigned char>(text[end]))) ++end;
        word.assign(text.data() + i, end - i);
        const auto holders = m_wordsOf.find(word);
        if (holders != m_wordsOf.end()) {
            for (const std::string& run : holders->second) m_ruledOut.insert(run);
            // Erasing the word means a later sighting of it costs only a failed lookup.
            m_wordsOf.erase(holders);
        }
        i = end;
    }
}

void LostFragments::Finish()
{
    // Only m_fragments outlives Finish; the working sets are cleared.
    for (const std::string& run : m_candidates)
        if (m_ruledOut.count(run) == 0) m_fragments.insert(run);
    m_candidates.clear();
    m_wordsOf.clear();
    m_ruledOut.clear();
}

std::size_t LostFragments::LostStretchEnd(std::string_view text, std::size_t at) const
{
    // Expects the mark to stand at `at`.
    std::size_t end = at + kLost.size();
    for (;;) {
        std::size_t next = end;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' || text[next] == '\n'))
            ++next;
        // Blanks join the stretch only when another mark follows them; blanks at its end are left
        // out.
        if (text.compare(next, kLost.size(), kLost) == 0) {
            end = next + kLost.size();
            continue;
        }
        const std::size_t after = text.find(kLost, end);
        // Example: mark, "ell", mark, "text" ends after the second mark when "ell" is a fragment.
        if (after != std::string_view::npos && IsFragment(text.substr(end, after - end))) {
            end = after + kLost.size();
            continue;
        }
        return end;
    }
}
