#include "package/WideString.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <vector>

namespace {

bool IsResourceId(const void* p)
{
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(p);
    return value != 0 && value <= 0xFFFF;
}

} // namespace

void AssignWide(std::wstring& target, const std::wstring& source)
{
    if (target.data() == source.data()) return;   // assignment to itself
    target.assign(source);
}

void AssignWide(std::wstring& target, const wchar_t* source)
{
    if (source == nullptr) {
        target.clear();
        return;
    }
    const wchar_t* first = target.data();
    const wchar_t* terminator = first + target.size();
    if (source >= first && source <= terminator) {
        // A pointer into our own characters: keep the suffix, copied before the buffer changes.
        const std::wstring suffix(source, terminator);
        target.assign(suffix);
        return;
    }
    target.assign(source);
}

int WideVsnprintf(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args)
{
    // vswprintf always reserves room for a terminator; one spare slot lets exactly `capacity`
    // characters count as a fit. On overflow it leaves the characters that fitted in place.
    std::vector<wchar_t> room(capacity + 1, L'\0');
    errno = 0;
    const int written = std::vswprintf(room.data(), room.size(), format, args);
    // vswprintf gives -1 both when the room is too small and when a conversion fails; only a
    // failed conversion sets errno, and more room would not help it.
    if (written < 0 && errno != 0) return -2;
    const size_t kept = written >= 0 ? static_cast<size_t>(written) : capacity;
    std::wmemcpy(buffer, room.data(), kept < capacity ? kept : capacity);
    return written;
}

WideString::WideString(const wchar_t* text)
{
    if (!TryLoad(text)) AssignWide(*this, text);
}

WideString& WideString::operator=(const WideString& other)
{
    AssignWide(*this, other);
    return *this;
}

WideString& WideString::operator=(const wchar_t* text)
{
    AssignWide(*this, text);
    return *this;
}

bool WideString::TryLoad(const void* p)
{
    if (!IsResourceId(p)) return false;
    Load(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)));
    return true;
}

bool WideString::Load(unsigned /*id*/)
{
    return false;
}

void WideString::Fmt(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void WideString::FormatV(const wchar_t* format, va_list args)
{
    // Six tries, each offering 2,048 x try more characters than the last: 2,048 ... 43,008.
    size_t capacity = 0;
    std::vector<wchar_t> buffer;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        capacity += 2048 * static_cast<size_t>(attempt);
        buffer.assign(capacity, L'\0');
        va_list copy;
        va_copy(copy, args);
        const int written = WideVsnprintf(buffer.data(), capacity, format, copy);
        va_end(copy);
        if (written < -1) {
            clear();
            return;
        }
        if (written >= 0) {
            const size_t count = static_cast<size_t>(written) < capacity ? written : capacity;
            assign(buffer.data(), count);
            return;
        }
    }
    assign(buffer.data(), capacity);   // did not fit in 43,008 characters: keep the start
}

void WideString::FormatBytes(const wchar_t* format, const char* bytes)
{
    std::wstring wide;
    for (const char* p = bytes; p && *p; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));

    // The one string conversion of the format takes the widened text ("%ls").
    std::wstring wideFormat;
    for (const wchar_t* f = format; f && *f; ++f) {
        wideFormat.push_back(*f);
        if (*f != L'%') continue;
        if (f[1] == L'%') {
            wideFormat.push_back(*++f);
            continue;
        }
        while (f[1] != L'\0' && std::wcschr(L"-+ #0123456789.", f[1])) wideFormat.push_back(*++f);
        if (f[1] == L's' || f[1] == L'S') {
            wideFormat += L"ls";
            ++f;
        }
    }
    Fmt(wideFormat.c_str(), wide.c_str());
}

WideString WideString::Mid(int first, int count) const
{
    if (first < 0 || static_cast<size_t>(first) > size())
        throw std::out_of_range("WideString::Mid: first beyond the end");
    const size_t wanted = count < 0 ? 0 : static_cast<size_t>(count);
    return WideString(substr(static_cast<size_t>(first), wanted));
}

int WideString::ReverseFind(const wchar_t* sub, int start) const
{
    const WideString needle(sub);
    const int length = GetLength();
    const int needleLength = needle.GetLength();
    if (needleLength > length) return -1;
    int position = length - needleLength;
    if (start >= 0 && start < position) position = start;
    for (; position >= 0; --position) {
        if (compare(static_cast<size_t>(position), static_cast<size_t>(needleLength), needle) == 0)
            return position;
    }
    return -1;
}
