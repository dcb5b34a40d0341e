// A file mapped for reading, whole: its bytes read in place, without a copy in memory of their
// own. The file must not be cut short while it is mapped (the work folder's files never are).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file open as fd (which stays the caller's) or named path; false, and
    // nothing mapped, when it cannot be (an empty file included).
    bool Open(int fd);
    bool Open(const std::string& path);
    void Close();

    std::string_view Bytes() const { return std::string_view(m_data, m_size); }
    // The bytes at [offset, offset + size), or an empty view when they are not all there.
    std::string_view Slice(std::uint64_t offset, std::uint64_t size) const;

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
};
