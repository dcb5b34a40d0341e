#include "engine/ContentFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

ContentFile::~ContentFile()
{
    Release();
    Close();
}

bool ContentFile::Open(const std::string& fsPath)
{
    Release();
    Close();
    int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void ContentFile::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

std::int64_t ContentFile::QueryLength() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
    return std::int64_t(st.st_size);
}

bool ContentFile::Load(std::int64_t maxLength)
{
    Release();
    std::int64_t length = QueryLength();
    if (length < 0 || length > maxLength) return false;
    // A large image is the file's own pages, mapped read-only: copying a file of hundreds of
    // megabytes into fresh memory costs more than any scan of it (the system clears every new
    // page first). Otherwise the file is read into memory of its own.
    const std::size_t bytes = std::size_t(length) + kPadding;
    if (bytes >= kMapFrom && MapFile(length)) return true;
    unsigned char* data = nullptr;
    bool mapped = false;
    if (bytes >= kMapFrom) {
        void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area != MAP_FAILED) {
            ::madvise(area, bytes, MADV_HUGEPAGE);
            data = static_cast<unsigned char*>(area);
            mapped = true;
        }
    }
    if (!data) data = static_cast<unsigned char*>(std::malloc(bytes));
    if (!data) return false;
    // Read what the file holds now; a file that shrank meanwhile gives a shorter image.
    std::int64_t have = 0;
    while (have < length) {
        ssize_t got = ::pread(m_fd, data + have, std::size_t(length - have), off_t(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (mapped) {
                ::munmap(data, bytes);
            } else {
                std::free(data);
            }
            return false;
        }
        if (got == 0) break;
        have += got;
    }
    std::memset(data + have, 0, kPadding);
    if (!Adopt(data, mapped ? bytes : 0)) return false;
    m_size = have;
    ++m_loads;
    return true;
}

// The file's pages in a private read-only mapping, followed by zero pages for the padding: an
// area of the whole length is reserved first and the file mapped over its start, so the bytes
// after the end of the file read as zeros (those of its last page as the system gives them,
// those after it from the reserved area). The content file lies in the run's own work folder,
// which nothing else writes while the engine reads it (a file cut short under a mapping could
// not be read to its end).
bool ContentFile::MapFile(std::int64_t length)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || length <= 0) return false;
    const std::size_t page = std::size_t(pageSize);
    const std::size_t fileBytes = (std::size_t(length) + page - 1) / page * page;
    const std::size_t bytes = (std::size_t(length) + kPadding + page - 1) / page * page;
    void* area = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return false;
    // The pages are brought in at once, except for a file the first pass scans in parts at
    // once: there each part's thread brings in its own.
    const int populate = length < kPopulateBelow ? MAP_POPULATE : 0;
    void* image = ::mmap(area, fileBytes, PROT_READ, MAP_PRIVATE | MAP_FIXED | populate, m_fd, 0);
    if (image == MAP_FAILED) {
        ::munmap(area, bytes);
        return false;
    }
    if (!Adopt(static_cast<unsigned char*>(area), bytes)) return false;
    m_size = length;
    ++m_loads;
    return true;
}

bool ContentFile::Adopt(unsigned char* data, std::size_t mappedBytes)
{
    try {
        m_memory = std::make_shared<Memory>(data, mappedBytes);
    } catch (...) {
        Memory::Free(data, mappedBytes);
        return false;
    }
    m_data = data;
    return true;
}

void ContentFile::Memory::Free(unsigned char* data, std::size_t mappedBytes)
{
    if (mappedBytes) {
        ::munmap(data, mappedBytes);
    } else {
        std::free(data);
    }
}

void ContentFile::Release()
{
    m_memory.reset();
    m_data = nullptr;
    m_size = 0;
}
