// Reads of the package by offset: small reads come from a window read ahead, large ones go
// straight to the file; both must give exactly the file's bytes, fewer at its end. Output files
// emptied to be written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "PackageTestSupport.h"
#include "package/OutputWriter.h"
#include "package/PackageFile.h"

TEST(PackageFileRead, EveryReadGivesTheFilesBytes)
{
    ScratchFolder scratch;
    const std::string bytes = PseudoRandomBytes(300000, 9);
    PackageFile file;
    ASSERT_TRUE(file.Open(scratch.Write("p.bin", bytes)));
    ASSERT_EQ(file.GetLength(), bytes.size());

    std::uint32_t state = 7;
    const auto next = [&state] { state = state * 1103515245u + 12345u; return state >> 8; };
    std::string buffer(200000, '\0');
    std::uint64_t last = 0;
    for (int i = 0; i < 20000; ++i) {
        // Mostly small reads near the last one (as the walk makes them), some far, some large,
        // some across or past the end of the file.
        const std::uint64_t offset = i % 7 == 0 ? next() % (bytes.size() + 100) : (last + next() % 3000) % (bytes.size() + 50);
        const std::size_t count = i % 11 == 0 ? 4097 + next() % 150000 : 1 + next() % 100;
        last = offset;
        const long long got = file.ReadAt(offset, &buffer[0], count);
        const std::size_t expected = offset >= bytes.size() ? 0 : std::min<std::size_t>(count, bytes.size() - offset);
        ASSERT_EQ(got, static_cast<long long>(expected)) << offset << " " << count;
        ASSERT_EQ(buffer.compare(0, expected, bytes, offset < bytes.size() ? offset : 0, expected), 0) << offset;
    }
}

// Emptying an output file drops everything written before, buffered, queued to the writer
// thread or reserved, and gives its bytes back to the allowance; what follows is the whole file.
TEST(OutputFileRestart, DropsEverythingWrittenBefore)
{
    for (const bool threaded : {false, true}) {
        ScratchFolder scratch;
        const std::string path = scratch.Path() + "/out.bin";
        OutputWriter writer;
        if (threaded) {
            ASSERT_TRUE(writer.Start());
        }
        OutputAllowance allowance;
        allowance.total = 2000000;
        allowance.room = 3000000;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            OutputFile output(fd, &allowance, threaded ? &writer : nullptr);
            const std::string before = PseudoRandomBytes(700000, 3);   // more than the writer's buffers
            ASSERT_TRUE(output.Write(before.data(), before.size()));
            unsigned char* reserved = output.Reserve();
            std::memcpy(reserved, "reserved", 8);
            ASSERT_TRUE(output.Commit(8));
            output.Write("pending", 7);
            std::memcpy(output.Reserve(), "never committed", 15);
            ASSERT_TRUE(output.Restart()) << threaded;
            ASSERT_TRUE(output.Write("second", 6));
            std::memcpy(output.Reserve(), "!", 1);
            ASSERT_TRUE(output.Commit(1));
            ASSERT_TRUE(output.Close());
        }
        ASSERT_TRUE(writer.Finish());
        EXPECT_EQ(ReadWholeFile(path), "second!") << threaded;
        EXPECT_EQ(allowance.total, 2000000u - 7) << threaded;
        EXPECT_EQ(allowance.room, 3000000u - 7) << threaded;
        EXPECT_EQ(allowance.expansion, UINT64_MAX - 7) << threaded;   // all of it: no input span given
    }
}

// Cutting an output file keeps its first bytes, queued to the writer thread or not, and counts
// against the allowance only those; what follows comes after them. More than was written
// cannot be kept.
TEST(OutputFileRestart, KeepsTheFirstBytesAskedFor)
{
    for (const bool threaded : {false, true}) {
        ScratchFolder scratch;
        const std::string path = scratch.Path() + "/out.bin";
        OutputWriter writer;
        if (threaded) {
            ASSERT_TRUE(writer.Start());
        }
        OutputAllowance allowance;
        allowance.total = 2000000;
        allowance.room = 3000000;
        allowance.expansion = 2000000;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string before = PseudoRandomBytes(700000, 4);
        {
            OutputFile output(fd, &allowance, threaded ? &writer : nullptr, 100000);
            ASSERT_TRUE(output.Write(before.data(), before.size()));
            std::memcpy(output.Reserve(), "never committed", 15);
            ASSERT_TRUE(output.Restart(300000)) << threaded;
            ASSERT_TRUE(output.Write("tail", 4));
            EXPECT_FALSE(output.Restart(400000)) << threaded;
            output.Close();
        }
        ASSERT_TRUE(writer.Finish());
        EXPECT_TRUE(ReadWholeFile(path) == before.substr(0, 300000) + "tail") << threaded;
        EXPECT_EQ(allowance.total, 2000000u - 300004) << threaded;
        EXPECT_EQ(allowance.room, 3000000u - 300004) << threaded;
        EXPECT_EQ(allowance.expansion, 2000000u - 200004) << threaded;   // past the input span
    }
}

namespace {

class RecordingWatcher : public BufferWatcher {
public:
    void Take(const unsigned char* data, std::size_t count) override
    {
        bytes.append(reinterpret_cast<const char*>(data), count);
        if (std::this_thread::get_id() != caller) onOtherThread = true;
    }
    std::string bytes;
    std::thread::id caller = std::this_thread::get_id();
    bool onOtherThread = false;
};

} // namespace

// A watcher takes every byte committed or written while it is set, in order, on the writer's
// thread, and has taken them all once the file is drained; none after it is unset. A file
// without a writer thread takes no watcher.
TEST(OutputFileWatch, TakesTheBytesInOrderOnTheWritersThread)
{
    ScratchFolder scratch;
    const std::string path = scratch.Path() + "/out.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        OutputFile alone(::dup(fd));
        EXPECT_FALSE(alone.Watch(std::make_shared<RecordingWatcher>()));
        alone.Close();
    }
    OutputWriter writer;
    ASSERT_TRUE(writer.Start());
    const std::string bytes = PseudoRandomBytes(900000, 6);
    auto watcher = std::make_shared<RecordingWatcher>();
    {
        OutputFile output(fd, nullptr, &writer);
        ASSERT_TRUE(output.Write("unwatched", 9));
        ASSERT_TRUE(output.Watch(watcher));
        ASSERT_TRUE(output.Write(bytes.data(), 500000));
        unsigned char* reserved = output.Reserve();
        std::memcpy(reserved, bytes.data() + 500000, 200000);
        ASSERT_TRUE(output.Commit(200000));
        ASSERT_TRUE(output.Write(bytes.data() + 700000, 200000));
        output.Drain();
        EXPECT_TRUE(watcher->bytes == bytes) << watcher->bytes.size();
        ASSERT_TRUE(output.Watch(nullptr));
        ASSERT_TRUE(output.Write("after", 5));
        ASSERT_TRUE(output.Close());
    }
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(watcher->bytes.size(), bytes.size());
    EXPECT_TRUE(watcher->onOtherThread);
    EXPECT_TRUE(ReadWholeFile(path) == "unwatched" + bytes + "after");
}

// A file system without room: the failure says so, and the writer tells how many files it
// closed whole before it (the files after are the ones the failure cut).
TEST(OutputFileNoRoom, SaysSoAndCountsTheFilesWrittenBefore)
{
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ScratchFolder scratch;
    const std::string bytes = PseudoRandomBytes(5000, 4);
    {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        OutputFile output(fd);
        EXPECT_FALSE(output.Write(bytes.data(), bytes.size()));
        EXPECT_EQ(output.Error(), ENOSPC);
    }
    OutputWriter writer;
    ASSERT_TRUE(writer.Start());
    for (const char* path : {"first", "/dev/full", "third"}) {
        const std::string place = path[0] == '/' ? path : scratch.Path() + "/" + path;
        const int fd = ::open(place.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        OutputFile output(fd, nullptr, &writer);
        output.Write(bytes.data(), bytes.size());
        output.Close();
    }
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(writer.Error(), ENOSPC);
    EXPECT_EQ(writer.FilesClosedBeforeFailure(), 1u);
    EXPECT_EQ(ReadWholeFile(scratch.Path() + "/first"), bytes);
}
