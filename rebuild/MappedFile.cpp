/*
 * Maps a whole regular file read-only and privately, hands out bounds-checked views of its bytes,
 * and unmaps it on Close or destruction. Opening by path closes its descriptor at once, because
 * the mapping stays valid without it.
 */
#include "rebuild/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool MappedFile::Open(int fd)
{
    // Any earlier mapping is released first, so a failed Open leaves nothing mapped.
    Close();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return false;
    m_data = static_cast<const char*>(at);
    m_size = static_cast<size_t>(st.st_size);
    ::madvise(at, m_size, MADV_SEQUENTIAL);
    return true;
}

bool MappedFile::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = Open(fd);
    ::close(fd);
    return ok;
}

void MappedFile::Close()
{
    if (m_data) ::munmap(const_cast<char*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

std::string_view MappedFile::Slice(std::uint64_t offset, std::uint64_t size) const
{
    // Compares against the bytes left rather than computing offset + size, which cannot overflow;
    // for example, offset 10 and size 5 on 12 bytes leaves 2, so the result is empty.
    if (!m_data || offset > m_size || size > m_size - offset) return {};
    return std::string_view(m_data + offset, static_cast<size_t>(size));
}
