#include "package/PackageFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool PackageFile::Open(const std::string& path)
{
    Close();
    // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A folder, a pipe or a device has no length to scan; it cannot be a package.
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void PackageFile::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_length = 0;
}

long long PackageFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;   // end of file
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

OutputFile::~OutputFile()
{
    Close();
}

bool OutputFile::Write(const void* data, std::size_t count)
{
    if (m_allowance) {
        if (count > m_allowance->remaining) {
            m_allowance->reached = true;
            return false;
        }
        m_allowance->remaining -= count;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t put = ::write(m_fd, in, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;   // nothing taken: no progress is possible
        in += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool OutputFile::Close()
{
    if (m_fd < 0) return true;
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0;
}
