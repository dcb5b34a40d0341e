// Deflate streams that no entry claims: an entry whose local header and central-directory
// record are both lost still has its data in the package, between the end of one entry's data
// and the next header. They are found by trying to inflate at each byte of the bytes no entry
// claims, kept where they decode cleanly long enough (or to their end), and named by what they
// hold: the document's XML parts by their root element, pictures by their signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/StopToken.h"
#include "package/PackageFile.h"

// A stretch of the package [start, end). In a claimed span, streamFollows says that an entry's
// deflate data of unknown length begins at its end (a header written before its sizes were
// known); the unclaimed span after it carries the same mark, and a search first passes over
// that entry's own stream.
struct ByteSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool streamFollows = false;
};

// The stretches of a package of length bytes that no claimed span covers and that are at least
// minimum bytes long, in file order.
std::vector<ByteSpan> UnclaimedSpans(std::vector<ByteSpan> claimed, std::uint64_t length, std::uint64_t minimum);

// The entry name for inflated data that begins with head, found at offset: content.xml,
// styles.xml, meta.xml, settings.xml or META-INF/manifest.xml by the root element of an XML
// part, a made-up name under Pictures/ for a PNG, JPEG or GIF picture (the offset keeps it
// apart from others); empty for anything else.
std::string NameByContent(const std::string& head, std::uint64_t offset);

struct OrphanStream {
    std::uint64_t offset = 0;   // the stream's first byte
    std::uint64_t end = 0;      // just past its last byte, or where decoding first failed
    bool ended = false;         // decoded to its end without error
    std::string name;
};

// Searches the unclaimed spans for streams, in file order. The search gives up when it has fed
// inflate about 64 bytes for each unclaimed byte (plus 1 MiB), so its cost grows with the
// unclaimed bytes only; most places fail within a few bytes. stop is polled every few thousand
// places and ends the search when a stop is requested.
std::vector<OrphanStream> FindOrphanStreams(const PackageFile& package, const std::vector<ByteSpan>& unclaimed,
                                            const StopToken& stop = {});
