// A short name (a style name, a namespace prefix) as the engine's hot loops compare it: its
// size and two words of its bytes, the first eight and the last eight (overlapping in a name
// shorter than 16; a name below eight bytes takes its first and last four, one below four its
// first, middle and last byte). Two names of up to 16 bytes are equal exactly when their keys
// are; longer ones compare the bytes between too. Such names are short, so most comparisons and
// the hash need no loop and no call.
//
// The key points at the name's bytes, which must stay where they are while the key is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

struct NameKey {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::size_t size = 0;
    const char* data = nullptr;

    NameKey() = default;
    explicit NameKey(std::string_view name) : size(name.size()), data(name.data())
    {
        const char* p = name.data();
        if (size >= 8) {
            head = Load<std::uint64_t>(p);
            tail = Load<std::uint64_t>(p + size - 8);
        } else if (size >= 4) {
            head = Load<std::uint32_t>(p);
            tail = Load<std::uint32_t>(p + size - 4);
        } else if (size > 0) {
            head = std::uint64_t(std::uint8_t(p[0])) | std::uint64_t(std::uint8_t(p[size / 2])) << 8 |
                   std::uint64_t(std::uint8_t(p[size - 1])) << 16;
        }
    }

    bool operator==(const NameKey& other) const
    {
        if (size != other.size || head != other.head || tail != other.tail) return false;
        if (size <= 16 || data == other.data) return true;
        // Up to 32 bytes, the two words after the first cover the bytes between.
        if (size <= 32)
            return Load<std::uint64_t>(data + 8) == Load<std::uint64_t>(other.data + 8) &&
                   Load<std::uint64_t>(data + size - 16) == Load<std::uint64_t>(other.data + size - 16);
        return std::memcmp(data + 8, other.data + 8, size - 16) == 0;
    }
    bool operator!=(const NameKey& other) const { return !(*this == other); }

    std::uint64_t Hash() const
    {
        const std::uint64_t mixed = head ^ (tail << 31 | tail >> 33) ^ size;
        return mixed * 0x9E3779B97F4A7C15ull;
    }

private:
    template <typename Word>
    static Word Load(const char* bytes)
    {
        Word word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
};
