#include "package/EntryData.h"

#include <vector>

#include "package/EntryInflater.h"
#include "package/ExactRepair.h"

DataResult CopyStoredData(const PackageFile& package, std::uint64_t offset, std::uint64_t count,
                          OutputFile& output)
{
    const std::uint64_t length = package.GetLength();
    if (offset >= length) return DataResult::Done;
    if (count > length - offset) count = length - offset;   // cut short: keep what is there

    // Read straight into the output's buffer: one copy from the package to the page cache.
    while (count > 0) {
        unsigned char* buffer = output.Reserve();
        const std::size_t capacity = output.ReserveCapacity();
        const std::size_t want = count < capacity ? static_cast<std::size_t>(count) : capacity;
        const long long got = package.ReadAt(offset, buffer, want);
        if (got < 0) {
            output.Commit(0);
            return DataResult::ReadFailed;
        }
        if (!output.Commit(static_cast<std::size_t>(got))) return DataResult::WriteFailed;
        if (got == 0) break;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return DataResult::Done;
}

DataResult InflateRawData(const PackageFile& package, std::uint64_t offset,
                          std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                          std::uint64_t resumeEnd, const std::uint32_t* expectedCrc, OutputFile& output,
                          const std::uint64_t* recordedSize)
{
    CheckedPass pass;
    if (expectedCrc) {
        // Watching every byte of a markup entry costs a fifth of inflating it, and an entry whose
        // output has the CRC its header or descriptor records is sound: it is decoded once with
        // the CRC taken instead. Only an entry that fails the check (damage inflate met, a CRC
        // that differs, a stream cut short) is decoded again, from an empty file, with the watch.
        const DataResult result =
            EntryInflater(package, offset, compressedSize, uncompressedSize, resumeEnd, output, true, pass).Run();
        if (result != DataResult::Done || !pass.checked || (!pass.damaged && pass.crc == *expectedCrc))
            return result;
        // A flipped bit or inserted bytes undone give the entry back whole (see ExactRepair.h).
        std::vector<unsigned char> repaired;
        std::vector<unsigned char> mendedBytes;
        if (RepairEntryExactly(package, offset, resumeEnd, *expectedCrc,
                               recordedSize ? *recordedSize : uncompressedSize, repaired, &mendedBytes))
            return output.Restart() && output.Write(repaired.data(), repaired.size()) ? DataResult::Done
                                                                                       : DataResult::WriteFailed;
        if (!output.Restart()) return DataResult::WriteFailed;
        pass = CheckedPass();
        // Flips that surely mended the first damaged stretches, without the whole entry: the
        // decoding and its resumption read the data so mended (the same bytes, a few bits apart).
        PackageFile mended;
        if (!mendedBytes.empty() && OpenBytesAsPackage(mendedBytes, mended))
            return EntryInflater(mended, 0, compressedSize, uncompressedSize, mendedBytes.size(), output, false, pass).Run();
    }
    return EntryInflater(package, offset, compressedSize, uncompressedSize, resumeEnd, output, false, pass).Run();
}
