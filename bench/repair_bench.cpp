// Speed of the exact repair of damaged deflate streams. Figures are printed, never asserted.
//
//   repair_bench CONTENT_XML [SEEDS]   deflates the file (raw deflate, level 6), damages it in
//                                      the ways below with SEEDS seeds each (default 3), and
//                                      prints, per damage, the repair's outcome, wall time, the
//                                      budget units it spent against its budget, and ns per unit.
// A large real content.xml comes from bench/repeat_document.py.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "package/ExactRepair.h"

namespace {

// Raw deflate (window bits -15, so no zlib header or trailer) at level 6; deflateBound sizes the
// buffer so the single Z_FINISH call finishes the stream, and the resize keeps only the bytes
// written (the buffer size less what avail_out has left).
std::string Deflate(const std::string& data)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Names an outcome for the printed line; a value outside the four cases prints "?".
const char* OutcomeName(ExactRepairResult::Outcome outcome)
{
    switch (outcome) {
    case ExactRepairResult::Outcome::Intact: return "intact";
    case ExactRepairResult::Outcome::Repaired: return "repaired";
    case ExactRepairResult::Outcome::NotFound: return "not-found";
    case ExactRepairResult::Outcome::NotSearched: return "not-searched";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: repair_bench CONTENT_XML [SEEDS]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string content = buffer.str();
    // SEEDS goes through atoi, so text that is not a number gives 0 and no damage is tried at all.
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string stream = Deflate(content);
    // The CRC and size of the undamaged content are the target the repair must reproduce; the same
    // budget is handed to every run so the work figures compare.
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const std::uint64_t budget = ExactRepairBudget(content.size());
    std::printf("content %zu bytes, deflated %zu, budget %llu units\n", content.size(), stream.size(),
                static_cast<unsigned long long>(budget));

    using Damage = std::function<std::string(std::mt19937&)>;
    // Builds a damage of count single-bit flips at byte positions drawn uniformly from lo*size to
    // hi*size - 1; with a 1000-byte stream, 0.45 and 0.55 give bytes 450 to 549. Two flips may
    // land on the same bit and cancel. The inner lambda holds stream by reference, so it must not
    // outlive it.
    const auto flips = [&](int count, double lo, double hi) {
        return [&stream, count, lo, hi](std::mt19937& random) {
            std::string damaged = stream;
            std::uniform_int_distribution<std::size_t> at(static_cast<std::size_t>(lo * stream.size()),
                                                          static_cast<std::size_t>(hi * stream.size()) - 1);
            for (int i = 0; i < count; ++i) damaged[at(random)] ^= static_cast<char>(1 << (random() % 8));
            return damaged;
        };
    };
    const std::vector<std::pair<const char*, Damage>> damages = {
        {"1 flip mid", flips(1, 0.45, 0.55)},
        {"8 flips", flips(8, 0.1, 0.9)},
        {"100 inserted", [&](std::mt19937& random) {
             std::string junk(100, '\0');
             for (char& c : junk) c = static_cast<char>(random());
             // The insertion point lies in the stream's middle half: from size/4 up to size/4 +
             // size/2 - 1.
             const std::size_t at = stream.size() / 4 + random() % (stream.size() / 2);
             return stream.substr(0, at) + junk + stream.substr(at);
         }},
        {"100 deleted", [&](std::mt19937& random) {
             const std::size_t at = stream.size() / 4 + random() % (stream.size() / 2);
             // Drops the 100 bytes that start at a point in the middle half.
             return stream.substr(0, at) + stream.substr(at + 100);
         }},
    };
    for (const auto& damage : damages) {
        for (int seed = 1; seed <= seeds; ++seed) {
            // Each seed restarts the generator, so a given damage and seed yield the same damaged
            // bytes on every run and the figures can be compared between builds.
            std::mt19937 random(static_cast<unsigned>(seed));
            const std::string damaged = damage.second(random);
            const auto start = std::chrono::steady_clock::now();
            const ExactRepairResult result = RepairDeflateExactly(reinterpret_cast<const unsigned char*>(damaged.data()),
                                                                  damaged.size(), crc, content.size(), budget);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Exact only when the repair reports Repaired and its output equals the original
            // content byte for byte; a Repaired result with other bytes prints "no".
            const bool exact = result.outcome == ExactRepairResult::Outcome::Repaired &&
                               std::string(result.output.begin(), result.output.end()) == content;
            // ns per unit divides by at least 1, so a run that spent no work still prints a finite
            // figure.
            std::printf("%-13s seed %d: %-12s exact %-3s %.3f s  work %llu (%.0f%% of budget)  %.2f ns/unit  edits %zu\n",
                        damage.first, seed, OutcomeName(result.outcome), exact ? "yes" : "no", seconds,
                        static_cast<unsigned long long>(result.work), 100.0 * static_cast<double>(result.work) / static_cast<double>(budget),
                        1e9 * seconds / static_cast<double>(result.work ? result.work : 1), result.edits.size());
        }
    }
    return 0;
}
