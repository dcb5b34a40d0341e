// Pieces of markup that a damaged document's text holds between lost bytes.
//
// Where the salvage resumed after damage, or decoded on with an unknown window, every
// back-reference into the lost output became U+FFFD, and only the literals of the stream stand
// between them. Most of a document's bytes are markup, so most such literals are pieces of tag
// and attribute names ("ell" of table-cell, ".A1" of a cell style name, "-type" of
// anchor-type) that the same lost references frame again and again. The survey takes as a
// fragment a run that stands between two marks of lost bytes, is one short name-like run (no
// blank, no letter outside ASCII), stands so framed several times in the document, and holds
// no word that the document's sound text (its texts without lost bytes) holds. The preview page
// and the repaired document leave fragments out and show one mark for the lost bytes around
// them; a word of the document's language that stands alone between lost bytes stays, and so
// does everything in a document without lost bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class LostFragments {
public:
    // UTF-8 of U+FFFD, which the salvage writes for bytes it could not recover.
    static constexpr std::string_view kLost = "\xEF\xBF\xBD";
    // A run is a fragment only when it stands framed by lost bytes this often, and holds at
    // least this many bytes (a single letter may be a word, or a variable's name).
    static constexpr std::size_t kMinRepeats = 5;
    static constexpr std::size_t kMinLength = 2;
    static constexpr std::size_t kMaxLength = 64;
    // Distinct runs counted at most (a damaged document frames a few thousand): a file made of
    // nothing but distinct framed runs cannot make the survey hold more than this many.
    static constexpr std::size_t kMaxDistinct = std::size_t(1) << 16;

    // The survey reads every text twice: once for the framed runs, once for the sound words.
    // Call CountFramed for each text, then TakeCandidates, then SoundText for each, then Finish.
    void CountFramed(std::string_view text);
    void TakeCandidates();
    bool NeedsSoundText() const { return !m_candidates.empty(); }
    void SoundText(std::string_view text);
    void Finish();

    // Whether any text held lost bytes.
    bool AnyLost() const { return m_anyLost; }
    // Whether the run between two marks of lost bytes is a fragment to leave out.
    bool IsFragment(std::string_view run) const;
    // The end of the lost stretch of text that begins with the lost bytes at `at`: those bytes,
    // and the blanks, further lost bytes and fragments that follow them, up to the first byte
    // that is none of these.
    std::size_t LostStretchEnd(std::string_view text, std::size_t at) const;

    // The name a run between two marks of lost bytes can be a fragment of: the run less the
    // blanks it ends with, when that is kMinLength to kMaxLength bytes of ASCII letters, digits
    // and the bytes names hold besides ('-', '.', '_', ':'); empty otherwise. A run that begins
    // with a blank is text that followed a tag.
    static std::string_view FramedName(std::string_view run);

private:
    bool m_anyLost = false;
    std::unordered_map<std::string, std::size_t> m_framed;
    std::unordered_set<std::string> m_candidates;
    // The words (runs of ASCII letters, digits and '_') of the candidates, each with the
    // candidates that hold it; a word met in sound text rules its candidates out.
    std::unordered_map<std::string, std::unordered_set<std::string>> m_wordsOf;
    std::unordered_set<std::string> m_ruledOut;
    std::unordered_set<std::string> m_fragments;
};
