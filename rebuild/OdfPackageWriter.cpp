#include "rebuild/OdfPackageWriter.h"

#include "rebuild/OdfPackageXml.h"
#include "resources/Embedded.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

namespace {

// zlib's own default level: libzip's default (the best compression) takes about three times as
// long for a few per cent less, and the save of a large document waits on it.
constexpr zip_uint32_t kDeflateLevel = 6;
// A part larger than kLargePart (a large document's content.xml rebuilt after damage) is
// deflated at kLargeDeflateLevel, in blocks on kDeflateThreads threads when it is held in
// memory. On a rebuilt content.xml of 146 MB, in blocks on three threads: level 2 took 0.8-0.9 s
// for 28.3 MB, level 3 1.0-1.4 s for 27.0 MB, level 6 2.5-2.7 s for 23.3 MB (libzip alone, at
// level 6 on one thread: 3.3-3.5 s).
constexpr int kLargeDeflateLevel = 2;
constexpr std::uint64_t kLargePart = 8u << 20;
constexpr int kDeflateThreads = 3;

const char kMimeType[] = "application/vnd.oasis.opendocument.text";

std::string EscapeAttribute(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string LowerExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Opens the template package from memory; null when it is missing or unreadable.
zip_t* OpenTemplate()
{
    EmbeddedResource res = FindEmbeddedResource("template.odt");
    if (!res) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(res.data, res.size, 0, &error);
    if (!src) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!za) zip_source_free(src);
    zip_error_fini(&error);
    return za;
}

// Pictures are compressed already; storing them saves time and loses nothing.
bool IsStoredKind(const std::string& name)
{
    const std::string ext = LowerExtension(name);
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif";
}

// Reads size bytes at offset of the file path into bytes; false when they are not all there.
bool ReadFileSlice(const std::string& path, std::uint64_t offset, std::uint64_t size,
                   std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || size > (std::uint64_t(1) << 32)) return false;
    in.seekg(static_cast<std::streamoff>(offset));
    bytes.assign(static_cast<size_t>(size), '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(size));
    return in && static_cast<std::uint64_t>(in.gcount()) == size;
}

// libzip asks this while it copies and compresses the parts; nonzero cancels the writing.
int AskStopped(zip_t*, void* state)
{
    const auto& stopped = *static_cast<const std::function<bool()>*>(state);
    return stopped() ? 1 : 0;
}

}  // namespace

std::string OdfMediaType(const std::string& name)
{
    if (name == "Configurations2/") return "application/vnd.sun.xml.ui.configuration";
    std::string ext = LowerExtension(name);
    if (ext == "xml") return "text/xml";
    if (ext == "rdf") return "application/rdf+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "bmp") return "image/bmp";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    if (ext == "wmf") return "image/x-wmf";
    if (ext == "emf") return "image/x-emf";
    return "application/octet-stream";
}

bool OdfPackageWriter::AddBytes(const std::string& name, std::string bytes)
{
    if (name.empty() || name == "mimetype" || name == "META-INF/manifest.xml" || Has(name))
        return false;
    m_parts.push_back({name, std::move(bytes), {}, {}, {}});
    m_names.insert(name);
    return true;
}

bool OdfPackageWriter::AddFile(const std::string& name, const std::string& path)
{
    if (name.empty() || name == "mimetype" || name == "META-INF/manifest.xml" || Has(name))
        return false;
    m_parts.push_back({name, {}, path, {}, {}});
    m_names.insert(name);
    return true;
}

bool OdfPackageWriter::ReadPart(const std::string& name, std::string& bytes, bool whole) const
{
    for (const Part& p : m_parts) {
        if (p.name != name) continue;
        if (p.path.empty()) {
            bytes = whole ? p.bytes : p.bytes.substr(0, 1 << 16);
            return true;
        }
        std::ifstream in(p.path, std::ios::binary);
        if (!in) return false;
        if (whole) {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            bytes.assign(1 << 16, '\0');
            in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<size_t>(in.gcount()));
        }
        return !in.bad();
    }
    return false;
}

std::string OdfPackageWriter::Version() const
{
    for (const char* part : {"content.xml", "styles.xml"}) {
        std::string head;
        if (!ReadPart(part, head, false)) continue;
        std::string version = OdfVersionOf(head);
        if (!version.empty()) return version;
    }
    return {};
}

bool OdfPackageWriter::Has(const std::string& name) const
{
    return m_names.count(name) != 0;
}

const std::string* OdfPackageWriter::HeldBytes(const std::string& name) const
{
    for (const Part& p : m_parts)
        if (p.name == name) return p.path.empty() ? &p.bytes : nullptr;
    return nullptr;
}

bool OdfPackageWriter::SetCopiedStream(const std::string& name, const std::string& packagePath,
                                       const DeflatedStream& stream)
{
    for (Part& p : m_parts) {
        if (p.name != name || p.path.empty()) continue;
        p.streamFile = packagePath;
        p.stream = stream;
        return true;
    }
    return false;
}

std::vector<std::string> OdfPackageWriter::Names() const
{
    std::vector<std::string> names;
    for (const Part& p : m_parts) names.push_back(p.name);
    return names;
}

std::string OdfPackageWriter::Manifest() const
{
    // Manifests of packages before 1.2 have no version.
    std::string version = Version();
    std::string versionAttribute;
    if (!version.empty() && CompareOdfVersions(version, "1.2") >= 0)
        versionAttribute = " manifest:version=\"" + version + "\"";
    std::string m =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"" +
        versionAttribute + ">\n <manifest:file-entry manifest:full-path=\"/\"" + versionAttribute +
        " manifest:media-type=\"";
    m += kMimeType;
    m += "\"/>\n";
    for (const Part& p : m_parts) {
        m += " <manifest:file-entry manifest:full-path=\"" + EscapeAttribute(p.name) +
             "\" manifest:media-type=\"" + OdfMediaType(p.name) + "\"/>\n";
    }
    m += "</manifest:manifest>\n";
    return m;
}

bool OdfPackageWriter::Write(const std::string& path, const std::function<bool()>& stopped) const
{
    if (stopped && stopped()) return false;
    const std::string manifest = Manifest();

    // Parts that must state the package's version, rewritten in memory.
    const std::string version = Version();
    std::vector<std::pair<std::string, std::string>> restated;
    if (!version.empty() && CompareOdfVersions(version, "1.2") >= 0) {
        for (const char* name : {"content.xml", "styles.xml", "meta.xml", "settings.xml"}) {
            std::string head;
            if (!ReadPart(name, head, false)) continue;
            std::string own = OdfVersionOf(head);
            if (own.empty() || own == version || CompareOdfVersions(own, "1.2") < 0) continue;
            std::string whole;
            if (!ReadPart(name, whole, true)) continue;
            restated.emplace_back(name, WithOdfVersion(whole, version));
        }
    }

    // What libzip reads only when the package is closed: the streams deflated here or read
    // from another package, and the archives in memory it copies them from. Declared before the
    // package, and the package closed or discarded on every way out, so they outlive its use.
    std::deque<std::string> deflatedHere;
    std::deque<std::unique_ptr<OneEntryArchive>> archives;

    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    auto fail = [&] {
        zip_discard(za);
        std::remove(path.c_str());
        return false;
    };
    if (stopped &&
        zip_register_cancel_callback_with_state(za, AskStopped, nullptr,
                                                const_cast<std::function<bool()>*>(&stopped)) != 0)
        return fail();

    auto setCompression = [&](zip_int64_t idx, bool store, std::uint64_t size) {
        const zip_uint32_t level = size > kLargePart ? kLargeDeflateLevel : kDeflateLevel;
        return zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                        store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, level) == 0;
    };
    auto addSource = [&](const std::string& name, zip_source_t* src) -> zip_int64_t {
        if (!src) return -1;
        const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) zip_source_free(src);
        return idx;
    };
    auto addBuffer = [&](const std::string& name, const std::string& bytes, bool store) {
        const zip_int64_t idx = addSource(name, zip_source_buffer(za, bytes.data(), bytes.size(), 0));
        return idx >= 0 && setCompression(idx, store, bytes.size());
    };
    // A raw deflate stream, written as it is. Taken: whether libzip could be given it (false
    // leaves nothing added, for the caller to write the part otherwise); the result: whether
    // the package is still sound.
    auto addDeflated = [&](const std::string& name, std::string_view deflated, std::uint64_t size,
                           std::uint32_t crc, bool& taken) {
        archives.push_back(std::make_unique<OneEntryArchive>(name, deflated, size, crc));
        taken = archives.back()->Archive() != nullptr;
        if (!taken) return true;
        const zip_int64_t idx = addSource(
            name, zip_source_zip(za, archives.back()->Archive(), 0, ZIP_FL_COMPRESSED, 0, -1));
        // Dated now, as every other part, not with the archive in memory's date.
        return idx >= 0 &&
               zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), std::time(nullptr), 0) == 0;
    };
    // Large parts held in memory are deflated in blocks side by side.
    auto addHeld = [&](const std::string& name, const std::string& bytes) {
        if (bytes.size() <= kLargePart) return addBuffer(name, bytes, false);
        deflatedHere.emplace_back();
        std::uint32_t crc = 0;
        if (!DeflateInBlocks(bytes, kLargeDeflateLevel, kDeflateThreads, deflatedHere.back(), crc,
                             stopped)) {
            // A stop ends the writing; anything else leaves the part to libzip.
            std::string().swap(deflatedHere.back());
            return !(stopped && stopped()) && addBuffer(name, bytes, false);
        }
        bool taken = false;
        if (!addDeflated(name, deflatedHere.back(), bytes.size(), crc, taken)) return false;
        return taken || addBuffer(name, bytes, false);
    };
    // The source's own stream of a part, once checked; false when it is not taken. The stream
    // is read into memory (a mapping of a file that is not the program's own could be cut
    // short under it).
    auto addCopied = [&](const Part& p, bool& sound) {
        sound = true;
        deflatedHere.emplace_back();
        if (!ReadFileSlice(p.streamFile, p.stream.offset, p.stream.compressedSize,
                           deflatedHere.back()) ||
            !InflatesTo(deflatedHere.back(), p.stream.size, p.stream.crc, stopped)) {
            std::string().swap(deflatedHere.back());
            return false;
        }
        bool taken = false;
        sound = addDeflated(p.name, deflatedHere.back(), p.stream.size, p.stream.crc, taken);
        return taken;
    };

    static const std::string mimetype = kMimeType;
    bool ok = addBuffer("mimetype", mimetype, true);
    for (const Part& p : m_parts) {
        if (!ok) break;
        auto own = std::find_if(restated.begin(), restated.end(),
                                [&](const auto& r) { return r.first == p.name; });
        if (own != restated.end()) {
            ok = addHeld(p.name, own->second);
            continue;
        }
        if (p.path.empty()) {
            ok = addHeld(p.name, p.bytes);
            continue;
        }
        if (!p.streamFile.empty()) {
            bool sound = true;
            if (addCopied(p, sound)) continue;
            if (!sound || (stopped && stopped())) return fail();
        }
        const zip_int64_t idx = addSource(p.name, zip_source_file(za, p.path.c_str(), 0, -1));
        struct stat st;
        ok = idx >= 0 && setCompression(idx, IsStoredKind(p.name),
                                        ::stat(p.path.c_str(), &st) == 0
                                            ? static_cast<std::uint64_t>(st.st_size) : 0);
    }
    if (ok) ok = addBuffer("META-INF/manifest.xml", manifest, false);
    if (!ok || zip_close(za) != 0) return fail();
    return true;
}

bool ReadTemplatePart(const std::string& name, std::string& bytes)
{
    zip_t* za = OpenTemplate();
    if (!za) return false;
    bool ok = false;
    zip_stat_t st;
    if (zip_stat(za, name.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        zip_file_t* f = zip_fopen(za, name.c_str(), 0);
        if (f) {
            bytes.assign(static_cast<size_t>(st.size), '\0');
            zip_int64_t n = st.size ? zip_fread(f, &bytes[0], st.size) : 0;
            ok = n == static_cast<zip_int64_t>(st.size);
            zip_fclose(f);
        }
    }
    zip_close(za);
    return ok;
}

std::vector<std::string> TemplatePartNames()
{
    std::vector<std::string> names;
    zip_t* za = OpenTemplate();
    if (!za) return names;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (name && *name && name[std::strlen(name) - 1] != '/') names.push_back(name);
    }
    zip_close(za);
    return names;
}
