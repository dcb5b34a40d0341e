// A wide string with the few CString-style members the package salvage needs: formatting,
// searching from the end, taking a substring and assigning, including from a pointer into the
// string itself.
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>

class WideString : public std::wstring {
public:
    WideString() = default;
    // A value of 1 to 0xFFFF in place of a pointer names a string resource (see TryLoad);
    // any other pointer is copied as a zero-terminated string, NULL gives an empty string.
    WideString(const wchar_t* text);
    WideString(const std::wstring& text) : std::wstring(text) {}
    WideString(const WideString&) = default;

    WideString& operator=(const WideString& other);
    WideString& operator=(const wchar_t* text);

    // Loads the string resource that p names when p is a resource id (1 to 0xFFFF) and returns
    // true, also when there is no such resource; returns false for real pointers.
    bool TryLoad(const void* p);
    // This platform has no string resources: the string keeps its value and the result is false.
    bool Load(unsigned id);

    // printf-style formatting into the string. Text longer than kMaxFormatted characters is cut.
    // A text that cannot be formatted at all (a character the C library cannot convert) leaves
    // the string empty.
    void Fmt(const wchar_t* format, ...);
    // One argument. A byte string (the name bytes of a ZIP entry) given for "%S" or "%s" is
    // widened one byte to one character of the same value (0x00 to 0xFF), without decoding.
    template <typename T>
    void Format(const wchar_t* format, T argument)
    {
        if constexpr (std::is_convertible_v<T, const char*>)
            FormatBytes(format, argument);
        else
            Fmt(format, argument);
    }
    void FormatV(const wchar_t* format, va_list args);

    int GetLength() const { return static_cast<int>(size()); }
    operator const wchar_t*() const { return c_str(); }

    // Up to count characters from position first on; first beyond the length throws
    // std::out_of_range.
    WideString Mid(int first, int count) const;
    // Last position at or before start (-1: anywhere) where sub begins, or -1.
    int ReverseFind(const wchar_t* sub, int start = -1) const;

    static constexpr int kMaxFormatted = 43008;

private:
    void FormatBytes(const wchar_t* format, const char* bytes);
};

// The two assignments of WideString; safe when the source lies inside the target.
void AssignWide(std::wstring& target, const std::wstring& source);
void AssignWide(std::wstring& target, const wchar_t* source);

// printf-style formatting into buffer; -1 when the text needs more than capacity characters,
// in which case the buffer holds its first capacity characters; -2 when the text cannot be
// formatted at all (an argument the C library cannot convert).
int WideVsnprintf(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args);
