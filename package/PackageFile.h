// Thin POSIX file handles for the salvage: the package read by offset, and an output file.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The package, opened read-only. Reads never move a shared position, so a failed or short
// read cannot leave the walk pointing at the wrong place.
class PackageFile {
public:
    PackageFile() = default;
    ~PackageFile() { Close(); }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    std::uint64_t GetLength() const { return m_length; }

    // Reads up to count bytes at offset; returns how many were read (fewer at the end of the
    // file), or -1 on a read error. Small reads (headers, names, descriptors) are served from a
    // window of the file read ahead, so a walk over many nearby offsets costs one system call
    // per window, not one per offset.
    long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;

private:
    static constexpr std::size_t kWindowSize = 0x10000;
    static constexpr std::size_t kSmallRead = 0x1000;
    long long ReadDirect(std::uint64_t offset, void* buffer, std::size_t count) const;

    int m_fd = -1;
    std::uint64_t m_length = 0;
    mutable std::unique_ptr<unsigned char[]> m_window;
    mutable std::uint64_t m_windowStart = 0;
    mutable std::size_t m_windowLength = 0;
};

// What the output files of one run may still receive, as three counts of bytes left:
//  - expansion: what entries write beyond the package bytes their data spans. Only compression
//    adds such bytes (a bomb's whole output, a blank bitmap's tens of megabytes); bytes that
//    do not compress, padding among them, add none.
//  - total: every byte written (entries whose data overlaps write the same bytes again).
//  - room: every byte written, against the destination's free space.
struct OutputAllowance {
    enum class Limit { None, Bound, Room };
    std::uint64_t expansion = UINT64_MAX;
    std::uint64_t total = UINT64_MAX;
    std::uint64_t room = UINT64_MAX;
    Limit reached = Limit::None;   // which one refused a write (the first that did)
};

class OutputWriter;
class BufferWatcher;

// An output file that was just created; closed by the destructor. Every write counts against
// the run's allowance, when one is given. With a writer the bytes are written on its thread
// and a failure shows at a later call, at the latest at Close.
class OutputFile {
public:
    // inputSpan: the package bytes the entry's data takes up; its output up to that size costs
    // no expansion. One file may take at most half of the expansion left when it is made, so
    // that a bomb leaves room for the entries after it.
    explicit OutputFile(int fd, OutputAllowance* allowance = nullptr, OutputWriter* writer = nullptr,
                        std::uint64_t inputSpan = 0)
        : m_fd(fd), m_allowance(allowance), m_writer(writer), m_inputSpan(inputSpan),
          m_expansionCap(allowance ? allowance->expansion / 2 : 0) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all count bytes; false on a write error (disk full, I/O error, file size limit)
    // or when the bytes would pass the allowance (then nothing of them is written).
    bool Write(const void* data, std::size_t count);
    // Without a copy: Reserve gives a buffer of ReserveCapacity bytes to fill; Commit writes its
    // first count bytes (0: nothing) and ends the reservation. Results as for Write.
    unsigned char* Reserve();
    std::size_t ReserveCapacity() const;
    bool Commit(std::size_t count);
    // Cuts the file to its first keep bytes (none: empties it), to be written again from there:
    // what was written past them is dropped and given back to the allowance. False when the
    // file failed before or cannot be cut.
    bool Restart(std::uint64_t keep = 0);
    // With a writer thread: the bytes committed from now on are given to watcher on that thread
    // (none: no longer); false without one.
    bool Watch(std::shared_ptr<BufferWatcher> watcher);
    // Waits until the writer thread has done everything queued for this file so far.
    void Drain();
    // Closes the file; false when any write or commit failed, or the system reports that
    // data could not be written.
    bool Close();
    // Gives the bytes this file counted back to the room (not to the bound): the caller removes
    // the file, so they no longer take space, but writing them cost what the bound limits.
    void ReturnRoom();
    // errno of the write that failed here (0: none, or one that failed on the writer's thread).
    int Error() const { return m_error; }

private:
    bool Allow(std::size_t count);
    bool Fail()
    {
        m_failed = true;
        return false;
    }
    bool FailWrite()
    {
        m_error = errno;
        return Fail();
    }
    bool WriteNow(const unsigned char* data, std::size_t count);
    bool FlushPending();

    int m_fd;
    OutputAllowance* m_allowance;
    OutputWriter* m_writer;
    unsigned char* m_reserved = nullptr;
    unsigned char* m_pending = nullptr;   // with a writer: a buffer that Write fills
    std::size_t m_pendingCount = 0;
    std::unique_ptr<unsigned char[]> m_ownBuffer;   // without a writer: what Reserve gives
    std::shared_ptr<BufferWatcher> m_watcher;
    bool m_failed = false;                          // a write or commit failed
    std::uint64_t m_inputSpan;
    std::uint64_t m_expansionCap;
    std::uint64_t m_allowed = 0;                    // bytes counted against the allowance
    std::uint64_t m_expansion = 0;                  // of them, counted as expansion
    int m_error = 0;
};
