// Writes the salvage's output files on a thread of its own, so that copying one buffer into the
// page cache overlaps inflating the next. The salvage fills a buffer, hands it over with the
// file's descriptor, and takes the next free one; the thread writes the buffers in the order
// they came and closes each file after its last buffer. A failed write or close is kept and
// read by the salvage at its next step; the run then fails.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Truncates fd to its first keep bytes and puts its offset there; false when either fails.
bool CutFile(int fd, std::uint64_t keep = 0);

// Looks at every buffer of a file on the writer's thread, in the order they came, before the
// buffer is written and given back (see OutputWriter::Submit).
class BufferWatcher {
public:
    virtual ~BufferWatcher() = default;
    virtual void Take(const unsigned char* data, std::size_t count) = 0;
};

class OutputWriter {
public:
    static constexpr std::size_t kBufferSize = 0x40000;   // 256 KiB
    static constexpr std::size_t kBufferCount = 4;

    OutputWriter() = default;
    ~OutputWriter() { Finish(); }
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Allocates the buffers and starts the thread; false when either cannot be had (then the
    // files are written by the caller itself).
    bool Start();
    // A free buffer of kBufferSize bytes, waiting until the thread has written one.
    unsigned char* Acquire();
    // Queues count bytes of buffer (from Acquire) for fd; count 0 only gives the buffer back.
    // watcher, when given, takes the bytes on the writer's thread first.
    void Submit(int fd, unsigned char* buffer, std::size_t count,
                const std::shared_ptr<BufferWatcher>& watcher = nullptr);
    // Queues the closing of fd after its buffers.
    void SubmitClose(int fd);
    // Queues cutting fd to its first keep bytes (written again from there) after its buffers.
    void SubmitRestart(int fd, std::uint64_t keep = 0);
    // Waits until everything queued so far is done.
    void Drain();
    // A write or a close has failed.
    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    // After Finish: errno of the first failure (0: none), and how many files were closed whole
    // before it. Files are written one after the other, so those are the first ones queued.
    int Error() const { return m_error; }
    std::size_t FilesClosedBeforeFailure() const { return m_closedBeforeFailure; }
    // Waits until everything queued is done and stops the thread; true when nothing failed.
    bool Finish();

private:
    struct Job {
        int fd;
        unsigned char* buffer;   // null: close fd, or with restart set cut it to keep bytes
        std::size_t count;
        bool restart;
        std::uint64_t keep;
        std::shared_ptr<BufferWatcher> watcher;
    };
    void Run();
    void SetFailed();

    std::vector<std::unique_ptr<unsigned char[]>> m_buffers;
    std::vector<unsigned char*> m_free;
    std::deque<Job> m_jobs;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_bufferFree;
    std::condition_variable m_idle;
    bool m_busy = false;   // the thread is doing a job it took from m_jobs
    std::atomic<bool> m_failed{false};
    bool m_stopping = false;
    int m_error = 0;                        // the thread's own, read after it has ended
    std::size_t m_closedBeforeFailure = 0;  // likewise
    std::thread m_thread;
};
