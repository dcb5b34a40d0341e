// Writes an OpenDocument text package: "mimetype" first and stored, then the parts in the
// order they were added, then a META-INF/manifest.xml that lists exactly those parts.
#pragma once

#include <string>
#include <vector>

class OdfPackageWriter {
public:
    // A part held in memory. name is the path inside the package ('/' separated).
    void AddBytes(const std::string& name, std::string bytes);
    // A part read from a file when the package is written.
    void AddFile(const std::string& name, const std::string& path);

    bool Has(const std::string& name) const;
    std::vector<std::string> Names() const;

    // Writes the package to path (a new file; an existing one is replaced, so callers point it
    // at a private folder). Returns false when anything fails; no half-written file remains.
    bool Write(const std::string& path) const;

    // The manifest for the parts added so far.
    std::string Manifest() const;

private:
    struct Part {
        std::string name;
        std::string bytes;
        std::string path;    // empty for parts held in memory
    };
    std::vector<Part> m_parts;
};

// The media type the manifest gives a part, by its name.
std::string OdfMediaType(const std::string& name);

// The template package compiled into the program: an empty text document.
// Reads one of its parts; false when there is no such part.
bool ReadTemplatePart(const std::string& name, std::string& bytes);
// The names of its parts (files only, no folders), in archive order.
std::vector<std::string> TemplatePartNames();
