/*
 * Reads a salvaged OpenDocument manifest by scanning its tags, and records each file-entry's
 * full-path and whether an encryption-data element sits inside it. Read must come first: it sets
 * the salvage folder, the manifest bytes and the entry list that every other method reads.
 * SurvivedWhole checks the manifest and each listed part against the source package's checksums.
 * Write repacks the salvaged bytes into a new ZIP. IsEmptyOrHoldsOdfMarkup scans a file in chunks
 * for markup marks.
 */
#include "recovery/EncryptedPackage.h"


#include "core/WorkFiles.h"
#include "rebuild/OdfPackageEntryCheck.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>

namespace {

const char kManifest[] = "META-INF/manifest.xml";
const char kTextMimetype[] = "application/vnd.oasis.opendocument.text";
// A manifest lists a few dozen parts; anything much larger is not one.
constexpr std::size_t kManifestLimit = 16u << 20;

// The local part of a qualified name: what follows its ':'.
std::string LocalName(const std::string& qualified)
{
    // rfind takes the last colon, so "manifest:full-path" gives "full-path"; a name without a
    // colon comes back whole.
    const std::string::size_type colon = qualified.rfind(':');
    return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

// The few entities a writer uses in an attribute value, turned back.
std::string Unescape(const std::string& value)
{
    // Only these five entities are turned back; any other '&' sequence, numeric references
    // included, is copied one character at a time. For example "a&amp;b" gives "a&b", and "&#38;"
    // stays as it is.
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        bool replaced = false;
        if (value[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (value.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += c;
                    i += std::char_traits<char>::length(entity);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += value[i++];
    }
    return out;
}

// The value of the attribute whose local name is wanted, inside one tag's text.
bool AttributeValue(const std::string& tag, const std::string& wanted, std::string& value)
{
    // Walks name="value" pairs from left to right. Each '=' takes as its name the run of
    // non-whitespace just before it, trimmed of spaces, and as its value the quoted text after it.
    // i then moves past the closing quote, so an '=' inside a value is never read as a separator.
    std::size_t i = 0;
    while (i < tag.size()) {
        const std::size_t eq = tag.find('=', i);
        if (eq == std::string::npos) return false;
        std::size_t nameEnd = eq;
        while (nameEnd > i && (tag[nameEnd - 1] == ' ' || tag[nameEnd - 1] == '\t' ||
                               tag[nameEnd - 1] == '\n' || tag[nameEnd - 1] == '\r'))
            --nameEnd;
        std::size_t nameStart = nameEnd;
        // The name stops at whitespace, so the element name in front of the first attribute is not
        // counted as part of it.
        while (nameStart > i && tag[nameStart - 1] != ' ' && tag[nameStart - 1] != '\t' &&
               tag[nameStart - 1] != '\n' && tag[nameStart - 1] != '\r')
            --nameStart;
        std::size_t q = eq + 1;
        while (q < tag.size() && (tag[q] == ' ' || tag[q] == '\t' || tag[q] == '\n' || tag[q] == '\r')) ++q;
        // An unquoted value ends the search with false, even when the wanted attribute comes later
        // in the tag.
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) return false;
        // The closing quote must match the opening one, so a value in double quotes may hold a
        // single quote.
        const std::size_t close = tag.find(tag[q], q + 1);
        if (close == std::string::npos) return false;
        if (LocalName(tag.substr(nameStart, nameEnd - nameStart)) == wanted) {
            value = Unescape(tag.substr(q + 1, close - q - 1));
            return true;
        }
        i = close + 1;
    }
    return false;
}

} // namespace

std::vector<EncryptedPackage::Entry> ManifestEntries(const std::string& manifest)
{
    std::vector<EncryptedPackage::Entry> entries;
    // True only right after an open, not self-closing, file-entry was pushed. This is what makes
    // entries.back() valid below, and ties each encryption-data element to its own entry.
    bool inEntry = false;
    for (std::size_t lt = manifest.find('<'); lt != std::string::npos; lt = manifest.find('<', lt + 1)) {
        const std::size_t gt = manifest.find('>', lt);
        // Entries read before the cut are kept.
        if (gt == std::string::npos) break;   // cut short inside a tag
        const std::string tag = manifest.substr(lt + 1, gt - lt - 1);
        const bool closing = !tag.empty() && tag[0] == '/';
        const std::size_t nameStart = closing ? 1 : 0;
        // The name ends at whitespace or '/', so "<manifest:file-entry/>" gives "file-entry" once
        // LocalName strips the prefix.
        const std::size_t nameEnd = tag.find_first_of(" \t\r\n/", nameStart);
        const std::string name =
            LocalName(tag.substr(nameStart, nameEnd == std::string::npos ? std::string::npos : nameEnd - nameStart));
        if (name == "file-entry") {
            if (closing) {
                inEntry = false;
                continue;
            }
            EncryptedPackage::Entry entry;
            // An entry without a full-path is dropped, and inEntry is cleared so its encryption
            // data is not credited to the entry before it.
            if (!AttributeValue(tag, "full-path", entry.path)) {
                inEntry = false;
                continue;
            }
            entries.push_back(entry);
            // A tag ending in '/' has no children, so no encryption-data can follow for it.
            inEntry = tag.empty() || tag.back() != '/';
        } else if (name == "encryption-data" && !closing && inEntry) {
            entries.back().encrypted = true;
        }
        // The loop's next find starts at gt + 1, just past this tag.
        lt = gt;
    }
    return entries;
}

// All state is cleared first, so a manifest that cannot be read leaves an empty entry list rather
// than the previous one. The folder ends in '/', so names are simply appended to it.
void EncryptedPackage::Read(const std::string& salvageFolder)
{
    m_salvage = salvageFolder;
    m_manifest.clear();
    m_entries.clear();
    if (ReadWholeFile(salvageFolder + kManifest, m_manifest, kManifestLimit))
        m_entries = ManifestEntries(m_manifest);
}

bool EncryptedPackage::ContentEncrypted() const
{
    // Only the package-root path "content.xml" matches; the compare is exact.
    return IsEncryptedPart("content.xml");
}

bool EncryptedPackage::IsEncryptedPart(const std::string& name) const
{
    // With duplicate paths, the part counts as encrypted if any copy is.
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& e) { return e.encrypted && e.path == name; });
}

bool EncryptedPackage::IsFileName(const std::string& path)
{
    if (path.empty() || path == "/" || path.back() == '/' || path[0] == '/') return false;
    // Every component must be a plain name, so the part is read from inside the salvage.
    std::size_t start = 0;
    // The loop runs while start <= size, so the part after the last '/' is checked too. For
    // "Pictures/a.png" the parts are "Pictures" and "a.png", and "a//b" fails on its empty part.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

// Asks the source package for checksums of the manifest and every listed path, polling stop while
// it loads. Each file must then be a regular file in the salvage, not followed through a link, and
// judged Intact. An empty entry list gives false.
bool EncryptedPackage::SurvivedWhole(const std::string& source, const StopToken& stop) const
{
    if (m_entries.empty()) return false;
    std::vector<std::string> names{kManifest};
    for (const Entry& entry : m_entries) names.push_back(entry.path);
    OdfPackageEntryCheck checksums;
    if (!checksums.Load(source, names, [&stop] { return stop.StopRequested(); })) return false;
    auto whole = [&](const std::string& name) {
        const std::string path = m_salvage + name;
        return IsRegularFileNoFollow(path) &&
               checksums.Check(name, path) == OdfPackageEntryCheck::Verdict::Intact;
    };
    if (!whole(kManifest)) return false;
    for (const Entry& entry : m_entries) {
        // Folder entries carry no bytes to check.
        if (entry.path == "/" || (!entry.path.empty() && entry.path.back() == '/')) continue;
        if (!IsFileName(entry.path) || !whole(entry.path)) return false;
    }
    return true;
}

bool EncryptedPackage::Write(const std::string& zipPath) const
{
    int error = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) return false;
    // Encryption data that no longer matches the salvaged manifest would leave the parts
    // unreadable.
    auto add = [&](const std::string& name, zip_source_t* src, bool store) {
        if (!src) return false;
        // libzip takes ownership of src only when zip_file_add succeeds, so on failure it is freed
        // here. A null source, from a failed creation, gives false.
        const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return false;
        }
        return zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                        store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0;
    };

    std::string mimetype;
    // The text mimetype is used when the salvaged one fails to read within 256 bytes, is empty, or
    // holds a line break or '<'.
    if (!ReadWholeFile(m_salvage + "mimetype", mimetype, 256) || mimetype.empty() ||
        mimetype.find_first_of("\r\n<") != std::string::npos)
        mimetype = kTextMimetype;
    // Buffers are read when the package is closed: mimetype and m_manifest outlive that.
    bool ok = add("mimetype", zip_source_buffer(za, mimetype.data(), mimetype.size(), 0), true);

    for (const Entry& entry : m_entries) {
        if (!ok) break;
        // These are written apart from the loop: mimetype first and stored, the manifest last. "/"
        // names the package root.
        if (entry.path == "/" || entry.path == "mimetype" || entry.path == kManifest) continue;
        if (!entry.path.empty() && entry.path.back() == '/') {
            // A folder the manifest lists (Configurations2/) comes over as a folder entry.
            if (IsFileName(entry.path.substr(0, entry.path.size() - 1)))
                ok = zip_dir_add(za, entry.path.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
            continue;
        }
        const std::string path = m_salvage + entry.path;
        ok = IsFileName(entry.path) && IsRegularFileNoFollow(path) &&
             // Encrypted parts are stored: their bytes go over exactly as they were.
             add(entry.path, zip_source_file(za, path.c_str(), 0, -1), entry.encrypted);
    }
    // The manifest goes in as the salvaged bytes, unchanged, so its encryption data still
    // describes the stored parts.
    if (ok) ok = add(kManifest, zip_source_buffer(za, m_manifest.data(), m_manifest.size(), 0), false);
    // Entry data is read and written when the archive closes. On any failure the archive is
    // discarded and the file removed, so no partial package is left at zipPath.
    if (ok && zip_close(za) == 0) return true;
    zip_discard(za);
    std::remove(zipPath.c_str());
    return false;
}

bool IsEmptyOrHoldsOdfMarkup(const std::string& path)
{
    static const char* const kMarks[] = {"<office:", "<text:", "<table:", "xmlns"};
    constexpr std::size_t kOverlap = 16;   // longer than every mark
    constexpr std::size_t kChunk = 1u << 20;
    // O_NOFOLLOW makes a link fail to open, and a file that cannot be opened gives false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::string window;
    std::vector<char> chunk(kChunk);
    bool found = false, empty = true;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got == 0) break;
        empty = false;
        window.append(chunk.data(), got);
        for (const char* mark : kMarks) {
            if (window.find(mark) != std::string::npos) {
                found = true;
                break;
            }
        }
        if (found) break;
        // Only the last 16 bytes are kept, so a mark split across two chunks is still found. For
        // example, "<off" ends one chunk and "ice:" begins the next.
        window.erase(0, window.size() > kOverlap ? window.size() - kOverlap : 0);
    }
    std::fclose(f);
    // A file with no bytes at all reads as empty and passes.
    return found || empty;
}
