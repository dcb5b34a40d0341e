// Thin POSIX file handles for the salvage: the package read by offset, and an output file.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // file), or -1 on a read error.
    long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;

private:
    int m_fd = -1;
    std::uint64_t m_length = 0;
};

// How many bytes the output files of one run may still receive together.
struct OutputAllowance {
    std::uint64_t remaining = UINT64_MAX;
    bool reached = false;   // a write was refused because it would have passed the bound
};

// An output file that was just created; closed by the destructor. Every write counts against
// the run's allowance, when one is given.
class OutputFile {
public:
    explicit OutputFile(int fd, OutputAllowance* allowance = nullptr) : m_fd(fd), m_allowance(allowance) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all count bytes; false on a write error (disk full, I/O error, file size limit)
    // or when the bytes would pass the allowance (then nothing of them is written).
    bool Write(const void* data, std::size_t count);
    // Closes the file; false when the system reports that data could not be written.
    bool Close();

private:
    int m_fd;
    OutputAllowance* m_allowance;
};
