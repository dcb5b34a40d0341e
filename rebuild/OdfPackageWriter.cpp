#include "rebuild/OdfPackageWriter.h"

#include "rebuild/OdfPackageXml.h"
#include "resources/Embedded.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// zlib's own default level: libzip's default (the best compression) takes about three times as
// long for a few per cent less, and the save of a large document waits on it.
constexpr zip_uint32_t kDeflateLevel = 6;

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
    m_parts.push_back({name, std::move(bytes), {}});
    m_names.insert(name);
    return true;
}

bool OdfPackageWriter::AddFile(const std::string& name, const std::string& path)
{
    if (name.empty() || name == "mimetype" || name == "META-INF/manifest.xml" || Has(name))
        return false;
    m_parts.push_back({name, {}, path});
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
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    if (stopped &&
        zip_register_cancel_callback_with_state(za, AskStopped, nullptr,
                                                const_cast<std::function<bool()>*>(&stopped)) != 0) {
        zip_discard(za);
        std::remove(path.c_str());
        return false;
    }
    std::string manifest = Manifest();

    auto addBuffer = [&](const std::string& name, const std::string& bytes, bool store) {
        zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
        if (!src) return false;
        zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            return false;
        }
        return zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                        store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, kDeflateLevel) == 0;
    };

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

    static const std::string mimetype = kMimeType;
    bool ok = addBuffer("mimetype", mimetype, true);
    for (const Part& p : m_parts) {
        if (!ok) break;
        auto own = std::find_if(restated.begin(), restated.end(),
                                [&](const auto& r) { return r.first == p.name; });
        if (own != restated.end()) {
            ok = addBuffer(p.name, own->second, false);
            continue;
        }
        if (p.path.empty()) {
            ok = addBuffer(p.name, p.bytes, false);
            continue;
        }
        zip_source_t* src = zip_source_file(za, p.path.c_str(), 0, -1);
        zip_int64_t idx = src ? zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            ok = false;
            break;
        }
        // Pictures are compressed already; storing them saves time and loses nothing.
        std::string ext = LowerExtension(p.name);
        bool store = ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif";
        ok = zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                      store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, kDeflateLevel) == 0;
    }
    if (ok) ok = addBuffer("META-INF/manifest.xml", manifest, false);
    if (!ok) {
        zip_discard(za);
        std::remove(path.c_str());
        return false;
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        std::remove(path.c_str());
        return false;
    }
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
