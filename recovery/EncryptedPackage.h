// A password-protected package, as its salvaged META-INF/manifest.xml describes it: which parts
// are encrypted, whether everything the manifest lists came through the salvage whole, and the
// repacked package that carries the parts over exactly as they were stored, never decrypted.
//
// An encrypted part inflates to noise, so no run ever reads one as text. What can be done for
// such a document is to repack it: the same encrypted bytes, the same manifest with its
// encryption data, so that the office suite asks for the password as it did before.
#pragma once

#include <string>
#include <vector>

#include "core/StopToken.h"

class EncryptedPackage {
public:
    struct Entry {
        std::string path;        // full-path of the manifest entry
        bool encrypted = false;  // the entry carries encryption data
    };

    // Reads the manifest of the salvage in salvageFolder (file-system path, ending in '/').
    // A manifest that is missing or cut short gives what can be read of it.
    void Read(const std::string& salvageFolder);

    // The manifest marks content.xml as encrypted: the document is password-protected.
    bool ContentEncrypted() const;

    // name (a path inside the package) is one of the encrypted parts.
    bool IsEncryptedPart(const std::string& name) const;

    // True when the manifest and every file it lists were salvaged and each matches the
    // checksum the source package records for it: the package can be repacked as it was.
    // False as well when stop reads a stop request while the source is read.
    bool SurvivedWhole(const std::string& source, const StopToken& stop) const;

    // Writes the repacked package to zipPath (a new file in a private folder): "mimetype"
    // first and stored, every file the manifest lists with its salvaged bytes (the encrypted
    // ones stored, so their bytes stay exactly as they were), then the salvaged manifest.
    bool Write(const std::string& zipPath) const;

    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    // A listed name that names a file of the salvage (no folder entry, nothing outside it).
    static bool IsFileName(const std::string& path);

    std::string m_salvage;
    std::string m_manifest;
    std::vector<Entry> m_entries;
};

// The manifest's entries, from its bytes (the tests feed them directly).
std::vector<EncryptedPackage::Entry> ManifestEntries(const std::string& manifest);

// True when the file at path (file-system bytes) is empty or holds OpenDocument markup anywhere:
// an element of the office or text namespace, or a namespace declaration. A content.xml with
// bytes but no markup is noise to the engine: an encrypted part whose manifest was lost with
// the end of the package reads like that, and is never shown or saved as text.
bool IsEmptyOrHoldsOdfMarkup(const std::string& path);
