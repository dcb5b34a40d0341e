#include "engine/ContentFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A large image is mapped on its own, in huge pages where the system grants them: reading
    // a file of hundreds of megabytes then costs a few hundred page faults instead of a hundred
    // thousand.
    const std::size_t bytes = std::size_t(length) + kPadding;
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
    m_data = data;
    m_size = have;
    m_mappedBytes = mapped ? bytes : 0;
    ++m_loads;
    return true;
}

void ContentFile::Release()
{
    if (m_mappedBytes) {
        ::munmap(m_data, m_mappedBytes);
    } else {
        std::free(m_data);
    }
    m_mappedBytes = 0;
    m_data = nullptr;
    m_size = 0;
}
