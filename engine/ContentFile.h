// The content.xml that the engine reads: opened once, then loaded whole into one memory image
// (a large file is mapped, a small one read) that every scan window and text read looks into,
// so no scan offset costs a system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ContentFile {
public:
    // Zero bytes that follow the image: a scan window that reaches past the end of the file
    // compares against them and, since no tag text holds a zero byte, matches nothing.
    static constexpr std::size_t kPadding = 128;

    // A mapped file shorter than this has its pages brought in when it is mapped (the size from
    // which the engine's first pass scans parts of the file at once). Below about 16 MiB one
    // thread over the whole file is as fast or faster (bench/engine_bench, QD_BENCH_FROM).
    static constexpr std::int64_t kPopulateBelow = std::int64_t(16) << 20;

    ContentFile() = default;
    ~ContentFile();
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    // Opens a regular file read-only; false when it cannot be opened or is not a regular file.
    bool Open(const std::string& fsPath);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    // Current length of the open file in bytes; -1 when it cannot be queried.
    std::int64_t QueryLength() const;

    // Reads the whole file into memory (at most maxLength bytes are accepted). False on a read
    // error, when memory runs out or when the file is longer than maxLength.
    bool Load(std::int64_t maxLength);
    bool IsLoaded() const { return m_data != nullptr; }
    // Reads the current image of `other` (read-only, kept alive while this one has it) without
    // a file of its own: the engines of a pass's parts look at one image.
    void ShareImage(const ContentFile& other)
    {
        m_data = other.m_data;
        m_size = other.m_size;
        m_loads = other.m_loads;
        m_memory = other.m_memory;
    }
    void Release();

    const unsigned char* Data() const { return m_data; }
    // Keeps the current image alive for as long as the handle lives, past Release and the next
    // Load (texts that point into the image hold one). Null when nothing is loaded.
    std::shared_ptr<const void> Hold() const { return m_memory; }
    // The memory Hold() would keep alive, to compare with held ones (null when nothing is loaded).
    const void* Held() const { return m_memory.get(); }
    // Changes with every Load, so that what was found in one image is not taken for another's.
    std::uint64_t LoadCount() const { return m_loads; }
    std::int64_t Size() const { return m_size; }

private:
    bool MapFile(std::int64_t length);

    // The memory of one image: unmapped or freed when its last holder lets go.
    struct Memory {
        Memory(unsigned char* data, std::size_t mappedBytes) : data(data), mappedBytes(mappedBytes) {}
        Memory(const Memory&) = delete;
        Memory& operator=(const Memory&) = delete;
        ~Memory() { Free(data, mappedBytes); }
        static void Free(unsigned char* data, std::size_t mappedBytes);
        unsigned char* data;
        std::size_t mappedBytes;  // length of the mapping that holds the image; 0 when malloc'ed
    };
    // Makes `data` the current image; false (and the memory given back) when memory runs out.
    bool Adopt(unsigned char* data, std::size_t mappedBytes);

    int m_fd = -1;
    unsigned char* m_data = nullptr;
    std::int64_t m_size = 0;
    std::uint64_t m_loads = 0;
    std::shared_ptr<Memory> m_memory;
    // From this size on the image is mapped: the file's pages are shared, where a read would
    // copy them into fresh memory that the system must clear first (a third of a small
    // document's load time).
    static constexpr std::size_t kMapFrom = std::size_t(64) << 10;
};
