// Writes an OpenDocument text package: "mimetype" first and stored, then the parts in the
// order they were added, then a META-INF/manifest.xml that lists exactly those parts, each once.
//
// An office suite refuses a package whose parts claim different OpenDocument versions (from
// 1.2 on) or whose manifest claims another version than they do. The package's version is that
// of content.xml (else styles.xml); the manifest states it, and the other XML parts at the top
// of the package that state a version of 1.2 or later are written with it too (parts taken from
// the built-in template say 1.2 whatever the document's version).
//
// libzip writes the package. A part whose deflated stream another package holds intact is
// copied over as that stream (SetCopiedStream), and a large part is deflated here in blocks
// side by side and handed to libzip deflated, so that neither waits on one deflate.
#pragma once

#include "rebuild/DeflatedStream.h"

#include <deque>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class OdfPackageWriter {
public:
    // A part held in memory. name is the path inside the package ('/' separated). A name that
    // is already taken (or is "mimetype" or the manifest's) is refused: false.
    bool AddBytes(const std::string& name, std::string bytes);
    // A part read from a file when the package is written; refused as above.
    bool AddFile(const std::string& name, const std::string& path);

    // The part name (added as a file) is, byte for byte, what the deflated stream at stream in
    // the file packagePath inflates to: the package takes that stream over as it is, rather than
    // deflating the part again. The stream is checked before it is copied; one that does not
    // inflate to the part's size and checksum is passed over and the part deflated anew. False
    // when there is no such part.
    bool SetCopiedStream(const std::string& name, const std::string& packagePath,
                         const DeflatedStream& stream);

    bool Has(const std::string& name) const;
    // The bytes of a part held in memory, or null; they stay where they are while parts are
    // added.
    const std::string* HeldBytes(const std::string& name) const;
    std::vector<std::string> Names() const;

    // Writes the package to path (a new file; an existing one is replaced, so callers point it
    // at a private folder). Returns false when anything fails; no half-written file remains.
    // stopped, when given, is asked as the parts are read and compressed (every few kilobytes);
    // true ends the writing as a failure.
    bool Write(const std::string& path, const std::function<bool()>& stopped = {}) const;

    // The manifest for the parts added so far.
    std::string Manifest() const;

    // The OpenDocument version of the package: office:version of content.xml, else of
    // styles.xml; empty when neither states one.
    std::string Version() const;

private:
    // The first bytes of a part (enough for its start tag), or all of it.
    bool ReadPart(const std::string& name, std::string& bytes, bool whole) const;

    struct Part {
        std::string name;
        std::string bytes;
        std::string path;    // empty for parts held in memory
        std::string streamFile;   // with stream: a file holding the part's bytes deflated
        DeflatedStream stream;
    };
    std::deque<Part> m_parts;   // a deque, so that a part's bytes never move
    std::unordered_set<std::string> m_names;   // of m_parts, so that a name is found at once
};

// The media type the manifest gives a part, by its name.
std::string OdfMediaType(const std::string& name);

// The template package compiled into the program: an empty text document.
// Reads one of its parts; false when there is no such part.
bool ReadTemplatePart(const std::string& name, std::string& bytes);
// The names of its parts (files only, no folders), in archive order.
std::vector<std::string> TemplatePartNames();
