/*
 * The caller takes a free buffer with Acquire, fills it and queues it with Submit; Run, on the
 * thread Start made, takes the queued jobs one at a time under m_mutex, writes, cuts or closes,
 * and puts each buffer back on m_free. m_jobReady wakes the thread, m_bufferFree wakes Acquire,
 * and m_idle wakes Drain. Start must come first: until it runs m_free is empty and Acquire waits
 * forever. The first failure sticks, and later writes and cuts are skipped.
 */
#include "package/OutputWriter.h"

#include "core/WorkFiles.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <unistd.h>

// ftruncate leaves the offset where it was, so the lseek puts the next write just after the kept
// bytes; with keep 0 the file is emptied and written again from 0.
bool CutFile(int fd, std::uint64_t keep)
{
    const off_t at = static_cast<off_t>(keep);
    return ::ftruncate(fd, at) == 0 && ::lseek(fd, at, SEEK_SET) == at;
}

bool OutputWriter::Start()
{
    if (m_thread.joinable()) return true;
    for (std::size_t i = 0; i < kBufferCount; ++i) {
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBufferSize]);
        if (!buffer) return false;
        // m_buffers owns each buffer for the writer's life; m_free holds plain pointers, so a
        // buffer passes between caller and thread without changing owner.
        m_free.push_back(buffer.get());
        m_buffers.push_back(std::move(buffer));
    }
    try {
        // std::thread throws std::system_error when no thread can be started.
        m_thread = std::thread(&OutputWriter::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

unsigned char* OutputWriter::Acquire()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With kBufferCount 4, the caller can be at most four buffers ahead of the disk.
    m_bufferFree.wait(lock, [this] { return !m_free.empty(); });
    unsigned char* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void OutputWriter::Submit(int fd, unsigned char* buffer, std::size_t count,
                          const std::shared_ptr<BufferWatcher>& watcher)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A buffer with nothing to write goes straight back to m_free without waiting behind the
    // queue.
    if (count == 0) {
        m_free.push_back(buffer);
        m_bufferFree.notify_one();
        return;
    }
    m_jobs.push_back({fd, buffer, count, false, 0, watcher});
    m_jobReady.notify_one();
}

void OutputWriter::SubmitClose(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back({fd, nullptr, 0, false, 0, nullptr});
    m_jobReady.notify_one();
}

void OutputWriter::SubmitRestart(int fd, std::uint64_t keep)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back({fd, nullptr, 0, true, keep, nullptr});
    m_jobReady.notify_one();
}

void OutputWriter::Drain()
{
    if (!m_thread.joinable()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_busy is needed because Run pops a job before doing it; an empty queue alone would let
    // Drain return while the last write is still running.
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

bool OutputWriter::Finish()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_jobReady.notify_one();
        }
        // Run returns only once the queue is empty, so every job queued before Finish is still
        // done.
        m_thread.join();
    }
    return !Failed();
}

void OutputWriter::SetFailed()
{
    // errno is read right after the call that failed; only the first failure's errno is kept.
    if (!Failed()) m_error = errno;
    m_failed.store(true, std::memory_order_release);
}

void OutputWriter::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_jobReady.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            // A stop request alone does not end the thread while jobs remain.
            if (m_jobs.empty()) return;   // stopping, and everything queued is done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        if (job.buffer) {
            // After a failure the run is lost: later buffers are only given back.
            if (!Failed() && !WriteAllBytes(job.fd, job.buffer, job.count)) SetFailed();
            // The watcher still takes a buffer that was not written because of an earlier failure.
            if (job.watcher) job.watcher->Take(job.buffer, job.count);
            job.watcher.reset();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_free.push_back(job.buffer);
            m_bufferFree.notify_one();
        } else if (job.restart) {
            if (!Failed() && !CutFile(job.fd, job.keep)) SetFailed();
        } else if (::close(job.fd) != 0) {
            SetFailed();
        } else if (!Failed()) {
            ++m_closedBeforeFailure;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
        if (m_jobs.empty()) m_idle.notify_all();
    }
}
