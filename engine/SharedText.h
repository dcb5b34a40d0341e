// An immutable byte string whose copies share one buffer. Item texts are copied from the item
// list into the styled-item list; sharing keeps a long document's text in memory once.
//
// The many short texts of a document can be placed in shared blocks (Packed): one allocation
// serves thousands of texts, and a block is given back when its last text goes, so making and
// freeing a million texts costs a fraction of a million allocations. Texts that live on their
// own for long (names kept in tables) take a block of their own, so they keep no shared block
// alive.
//
// A text can also point at bytes it does not own (Borrowed): the engine's items point into the
// file image it keeps for them, so a document's text is neither copied nor counted per copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Twelve bytes, aligned to four: the items of a long document hold two texts each.
class __attribute__((packed, aligned(4))) SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string_view bytes) { Adopt(Make(bytes)); }
    // A text placed in the shared blocks of this thread (see above).
    static SharedText Packed(std::string_view bytes)
    {
        SharedText text;
        text.Adopt(MakePacked(bytes));
        return text;
    }
    // A text over bytes that stay where they are for as long as this text and its copies live
    // (the caller's promise): nothing is copied or counted.
    static SharedText Borrowed(std::string_view bytes)
    {
        SharedText text;
        if (!bytes.empty()) {
            text.m_data = bytes.data();
            text.m_sizeAndOwned = SizeField(bytes.size());
        }
        return text;
    }
    SharedText(const SharedText& other) noexcept : m_data(other.m_data), m_sizeAndOwned(other.m_sizeAndOwned)
    {
        if (Owns()) RepOf(m_data)->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : m_data(other.m_data), m_sizeAndOwned(other.m_sizeAndOwned)
    {
        other.m_data = nullptr;
        other.m_sizeAndOwned = 0;
    }
    SharedText& operator=(SharedText other) noexcept
    {
        swap(other);
        return *this;
    }
    SharedText& operator=(std::string_view bytes) { return *this = SharedText(bytes); }
    ~SharedText() { Drop(); }

    std::string_view view() const { return std::string_view(m_data, m_sizeAndOwned >> 1); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    // The bytes; an owned text (not a borrowed one) has a zero byte after them.
    const char* data() const { return m_data; }
    std::size_t size() const { return m_sizeAndOwned >> 1; }
    bool empty() const { return size() == 0; }
    // True when the text holds its bytes itself (not Borrowed).
    bool Owns() const { return (m_sizeAndOwned & 1) != 0; }
    // True for the text a move leaves behind: no bytes, a null pointer and a zero size, so its
    // memory is all zero bytes, and a text read back from zeroed memory is one such.
    bool IsMovedOut() const { return m_data == nullptr && m_sizeAndOwned == 0; }
    void clear() { SharedText().swap(*this); }
    void swap(SharedText& other) noexcept
    {
        const char* data = m_data;
        const std::uint32_t sizeAndOwned = m_sizeAndOwned;
        m_data = other.m_data;
        m_sizeAndOwned = other.m_sizeAndOwned;
        other.m_data = data;
        other.m_sizeAndOwned = sizeAndOwned;
    }

    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const SharedText& b) { return a == b.view(); }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
    friend bool operator!=(const SharedText& a, std::string_view b) { return !(a == b); }
    friend bool operator!=(std::string_view a, const SharedText& b) { return !(a == b); }
    friend bool operator!=(const SharedText& a, const SharedText& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

private:
    // Header followed directly by the bytes and a terminating zero.
    struct Rep {
        std::atomic<std::uint32_t> refs;
        std::uint32_t packed;  // 1 when the Rep lies in a shared block
        std::size_t size;
    };

    // A shared block: its count of live texts (plus one while it is being filled), then texts.
    struct Block {
        std::atomic<std::size_t> live;
    };
    static constexpr std::size_t kBlockSize = std::size_t(1) << 20;  // also its alignment
    static constexpr std::size_t kBlockHeader = 64;
    static constexpr std::size_t kMaxPacked = 4096;  // longer texts take a block of their own

    static char* Bytes(Rep* rep) { return reinterpret_cast<char*>(rep + 1); }
    static Rep* RepOf(const char* bytes) { return reinterpret_cast<Rep*>(const_cast<char*>(bytes)) - 1; }

    void Adopt(Rep* rep) noexcept
    {
        if (!rep) return;
        m_data = Bytes(rep);
        m_sizeAndOwned = SizeField(rep->size) | 1;
    }

    // The size as the text keeps it, shifted left once (bit 0 tells an owned text): texts are
    // below 2 GiB, as is every file the engine reads.
    static std::uint32_t SizeField(std::size_t size)
    {
        if (size > kMaxSize) throw std::length_error("text of 2 GiB or more");
        return std::uint32_t(size << 1);
    }
    static constexpr std::size_t kMaxSize = 0x7FFFFFFF;

    static Rep* Make(std::string_view bytes)
    {
        if (bytes.empty()) return nullptr;
        if (bytes.size() > kMaxSize) throw std::length_error("text of 2 GiB or more");
        void* memory = std::malloc(sizeof(Rep) + bytes.size() + 1);
        if (!memory) throw std::bad_alloc();
        Rep* rep = new (memory) Rep{{1}, 0, bytes.size()};
        std::memcpy(Bytes(rep), bytes.data(), bytes.size());
        Bytes(rep)[bytes.size()] = '\0';
        return rep;
    }

    static void Release(Block* block) noexcept
    {
        if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            std::free(block);
        }
    }

    // The block this thread fills; the thread's own reference goes when it moves on to the
    // next block or ends.
    struct Filling {
        Block* block = nullptr;
        std::size_t used = 0;
        ~Filling()
        {
            if (block) Release(block);
        }
    };

    static Rep* MakePacked(std::string_view bytes)
    {
        if (bytes.empty()) return nullptr;
        const std::size_t need = (sizeof(Rep) + bytes.size() + 1 + 7) & ~std::size_t(7);
        if (need > kMaxPacked) return Make(bytes);
        thread_local Filling filling;
        if (!filling.block || filling.used + need > kBlockSize) {
            void* memory = std::aligned_alloc(kBlockSize, kBlockSize);
            if (!memory) throw std::bad_alloc();
            if (filling.block) Release(filling.block);
            filling.block = new (memory) Block{{1}};
            filling.used = kBlockHeader;
        }
        filling.block->live.fetch_add(1, std::memory_order_relaxed);
        Rep* rep = new (reinterpret_cast<char*>(filling.block) + filling.used) Rep{{1}, 1, bytes.size()};
        filling.used += need;
        std::memcpy(Bytes(rep), bytes.data(), bytes.size());
        Bytes(rep)[bytes.size()] = '\0';
        return rep;
    }

    void Drop() noexcept
    {
        if (Owns()) {
            Rep* rep = RepOf(m_data);
            if (rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                const bool packed = rep->packed != 0;
                rep->~Rep();
                if (packed) {
                    Release(reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(rep) & ~(kBlockSize - 1)));
                } else {
                    std::free(rep);
                }
            }
        }
        m_data = nullptr;
        m_sizeAndOwned = 0;
    }

    const char* m_data = nullptr;
    std::uint32_t m_sizeAndOwned = 0;  // the size, shifted left once; bit 0 set when owned
};

static_assert(sizeof(SharedText) == 12, "a text is a pointer and a 32-bit size");
