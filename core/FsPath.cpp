/*
 * Converts file names between wide strings and file-system bytes. WideToFsPath encodes each code
 * point as UTF-8 and turns an escape 0xDC80 to 0xDCFF back into its raw byte. FsPathToWide decodes
 * UTF-8 and keeps each byte it cannot decode as 0xDC00 + byte.
 */
#include "core/FsPath.h"

namespace {

void AppendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string WideToFsPath(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        unsigned long cp = static_cast<unsigned long>(wc);
        // Only 0xDC80 to 0xDCFF counts as an escape, because ASCII bytes always decode as
        // themselves and are never escaped.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp - 0xDC00);   // escaped raw byte
        } else if (cp > 0x10FFFF) {
            // A wchar_t beyond Unicode cannot be encoded and becomes '?'.
            out += '?';
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

std::wstring FsPathToWide(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t len = 0;
        unsigned long cp = 0, min = 0;
        if (c < 0x80) { out += static_cast<wchar_t>(c); ++i; continue; }
        // A continuation byte or a byte from 0xF8 up leaves len at 0, which sends it to the escape
        // below.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms (cp < min), values past U+10FFFF and surrogates are refused, so the
        // overlong pair C0 80 is escaped byte by byte.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out += static_cast<wchar_t>(cp);
            i += len;
        } else {
            // Only the lead byte is escaped, and decoding resumes at the next byte, so a valid
            // character after a broken one still decodes.
            out += static_cast<wchar_t>(0xDC00 + c);
            ++i;
        }
    }
    return out;
}
