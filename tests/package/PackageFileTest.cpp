// Reads of the package by offset: small reads come from a window read ahead, large ones go
// straight to the file; both must give exactly the file's bytes, fewer at its end. Output files
// emptied to be written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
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
