/*
 * PackageFile reads a regular file at given offsets: small reads are served from a window that one
 * large pread fills, and larger reads go to the file directly. OutputFile writes one output file,
 * either itself or through an OutputWriter, and charges every byte against an OutputAllowance it
 * shares with other files. Bytes come in through Write, which copies them into a pending buffer,
 * or through Reserve and Commit, which fill a buffer in place; each step flushes the pending
 * buffer first so the bytes stay in order. Restart cuts the file back and refunds the allowance,
 * and Close queues or does the close.
 */
#include "package/PackageFile.h"

#include "core/WorkFiles.h"
#include "package/OutputWriter.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool PackageFile::Open(const std::string& path)
{
    // Calling Close first releases the descriptor of a file opened earlier.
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
    // The length is taken once, at open.
    m_length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void PackageFile::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_length = 0;
    m_windowLength = 0;
}

long long PackageFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const
{
    // The window test uses subtractions so that offset plus count cannot overflow. For example,
    // with a window at 1000 holding 4096 bytes, a read of 16 at 5000 gives 4000, which is at most
    // 4096, and 96 is at least 16, so it is served from the window.
    if (count > kSmallRead) return ReadDirect(offset, buffer, count);
    const bool inWindow = offset >= m_windowStart && offset - m_windowStart <= m_windowLength &&
                          m_windowLength - (offset - m_windowStart) >= count;
    if (!inWindow) {
        // The window is allocated on the first small read; without memory, reads go straight to
        // the file.
        if (!m_window) m_window.reset(new (std::nothrow) unsigned char[kWindowSize]);
        if (!m_window) return ReadDirect(offset, buffer, count);
        // The refill starts at offset itself, so later reads further on fall in the same window.
        const long long got = ReadDirect(offset, m_window.get(), kWindowSize);
        if (got < 0) {
            // With the length at 0, stale bytes can no longer be served.
            m_windowLength = 0;
            return -1;
        }
        m_windowStart = offset;
        m_windowLength = static_cast<std::size_t>(got);
    }
    const std::size_t from = static_cast<std::size_t>(offset - m_windowStart);
    const std::size_t available = m_windowLength - from;
    // The result may be 0 when offset is at or past the end of the file.
    const std::size_t take = count < available ? count : available;   // fewer at the end of the file
    std::memcpy(buffer, m_window.get() + from, take);
    return static_cast<long long>(take);
}

long long PackageFile::ReadDirect(std::uint64_t offset, void* buffer, std::size_t count) const
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop carries on; an interrupted call is
        // retried, and an error returns -1 even after some bytes were read.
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

bool OutputFile::Allow(std::size_t count)
{
    if (!m_allowance) return true;
    OutputAllowance& allowance = *m_allowance;
    // Only bytes written beyond m_inputSpan count as expansion, and a call is charged only for its
    // growth. For example, with m_inputSpan 1000, m_allowed 900 and count 300, written is 1200,
    // expansion is 200 and, with m_expansion 0, charge is 200.
    const std::uint64_t written = m_allowed + count;
    const std::uint64_t expansion = written > m_inputSpan ? written - m_inputSpan : 0;
    const std::uint64_t charge = expansion - m_expansion;
    if (count > allowance.room || count > allowance.total || charge > allowance.expansion ||
        expansion > m_expansionCap) {
        // Only the first limit reached is recorded; nothing is deducted when a write is refused.
        if (allowance.reached == OutputAllowance::Limit::None)
            allowance.reached = count > allowance.room ? OutputAllowance::Limit::Room : OutputAllowance::Limit::Bound;
        return false;
    }
    allowance.room -= count;
    allowance.total -= count;
    allowance.expansion -= charge;
    m_allowed = written;
    m_expansion = expansion;
    return true;
}

void OutputFile::ReturnRoom()
{
    // Only room is given back; the total and the expansion stay spent.
    if (m_allowance) m_allowance->room += m_allowed;
    m_allowed = 0;
}

bool OutputFile::WriteNow(const unsigned char* in, std::size_t count)
{
    return WriteAllBytes(m_fd, in, count);
}

bool OutputFile::FlushPending()
{
    if (!m_pending) return true;
    m_writer->Submit(m_fd, m_pending, m_pendingCount, m_watcher);
    m_pending = nullptr;
    m_pendingCount = 0;
    // The state returned covers only earlier buffers, because this one has just been queued.
    return !m_writer->Failed();
}

bool OutputFile::Write(const void* data, std::size_t count)
{
    if (m_fd < 0 || !Allow(count)) return Fail();
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Without a writer the bytes go to the file at once.
    if (!m_writer) return WriteNow(in, count) || FailWrite();
    while (count > 0) {
        if (!m_pending) m_pending = m_writer->Acquire();
        const std::size_t room = OutputWriter::kBufferSize - m_pendingCount;
        const std::size_t take = count < room ? count : room;
        std::memcpy(m_pending + m_pendingCount, in, take);
        m_pendingCount += take;
        in += take;
        count -= take;
        // A buffer that is not full stays pending until the next flush.
        if (m_pendingCount == OutputWriter::kBufferSize && !FlushPending()) return Fail();
    }
    // This also reports a failure of buffers queued earlier.
    return !m_writer->Failed() || Fail();
}

unsigned char* OutputFile::Reserve()
{
    if (m_writer) {
        // Flushing first makes the reserved buffer's bytes land after those already pending;
        // Acquire may wait for a free buffer.
        FlushPending();   // keeps the bytes in order; a failure shows at Commit
        m_reserved = m_writer->Acquire();
    } else {
        // Without a writer, one buffer of the file's own is reused for every reservation.
        if (!m_ownBuffer) m_ownBuffer.reset(new unsigned char[OutputWriter::kBufferSize]);
        m_reserved = m_ownBuffer.get();
    }
    return m_reserved;
}

std::size_t OutputFile::ReserveCapacity() const
{
    return OutputWriter::kBufferSize;
}

bool OutputFile::Commit(std::size_t count)
{
    // m_reserved is cleared at once, so a second Commit without a Reserve returns false.
    unsigned char* buffer = m_reserved;
    m_reserved = nullptr;
    if (!buffer) return false;
    const bool allowed = m_fd >= 0 && Allow(count);
    bool done;
    if (!m_writer) {
        done = allowed && WriteNow(buffer, count);
        // errno is kept right after the write that failed.
        if (allowed && !done) m_error = errno;
    } else {
        // A refused commit is still submitted, with count 0, so the buffer goes back to the
        // writer.
        m_writer->Submit(m_fd, buffer, allowed ? count : 0, m_watcher);
        done = allowed && !m_writer->Failed();
    }
    if (!done) m_failed = true;
    return done;
}

bool OutputFile::Watch(std::shared_ptr<BufferWatcher> watcher)
{
    // A watcher runs on the writer's thread, so a file written directly cannot have one.
    if (!m_writer) return false;
    FlushPending();   // bytes written before are not the watcher's
    m_watcher = std::move(watcher);
    return true;
}

void OutputFile::Drain()
{
    if (!m_writer) return;
    FlushPending();
    m_writer->Drain();
}

bool OutputFile::Restart(std::uint64_t keep)
{
    if (m_fd < 0 || m_failed) return false;
    // Bytes beyond m_allowed were never charged, so keeping them is refused.
    if (m_allowance && keep > m_allowed) return Fail();
    if (m_reserved) {
        unsigned char* buffer = m_reserved;
        m_reserved = nullptr;
        if (m_writer) m_writer->Submit(m_fd, buffer, 0);   // given back unwritten
    }
    if (m_pending && keep > 0) {
        FlushPending();   // the file is cut after these bytes are written
    } else if (m_pending) {
        // With keep 0 the pending bytes would be cut away anyway, so the buffer is given back
        // unwritten.
        m_writer->Submit(m_fd, m_pending, 0);
        m_pending = nullptr;
        m_pendingCount = 0;
    }
    if (m_allowance) {
        // Counted as if only the kept bytes had been written.
        const std::uint64_t expansion = keep > m_inputSpan ? keep - m_inputSpan : 0;
        // For example, with m_allowed 5000, keep 2000 and m_inputSpan 1000, room and total each
        // get 3000 back, and expansion goes from 4000 to 1000, giving 3000 back.
        m_allowance->room += m_allowed - keep;
        m_allowance->total += m_allowed - keep;
        m_allowance->expansion += m_expansion - expansion;
        m_allowed = keep;
        m_expansion = expansion;
    }
    if (m_writer) {
        m_writer->SubmitRestart(m_fd, keep);   // after the buffers queued before
        return !m_writer->Failed() || Fail();
    }
    return CutFile(m_fd, keep) || Fail();
}

bool OutputFile::Close()
{
    if (m_fd < 0) return !m_failed;
    // A reserved buffer is committed empty, which gives it back to the writer without writing.
    if (m_reserved) Commit(0);
    if (!m_writer) {
        const int result = ::close(m_fd);
        // An earlier error's errno is kept rather than the close's.
        if (result != 0 && m_error == 0) m_error = errno;
        m_fd = -1;
        return result == 0 && !m_failed;
    }
    const bool flushed = FlushPending();
    m_writer->SubmitClose(m_fd);
    m_fd = -1;
    // The close itself is only queued; whether it fails shows later through the writer's Failed.
    return flushed && !m_writer->Failed() && !m_failed;
}
