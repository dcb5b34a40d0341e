// An immutable byte string whose copies share one buffer. Item texts are copied from the item
// list into the styled-item list; sharing keeps a long document's text in memory once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string_view bytes) { m_rep = Make(bytes); }
    SharedText(const SharedText& other) noexcept : m_rep(other.m_rep)
    {
        if (m_rep) m_rep->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : m_rep(std::exchange(other.m_rep, nullptr)) {}
    SharedText& operator=(SharedText other) noexcept
    {
        std::swap(m_rep, other.m_rep);
        return *this;
    }
    SharedText& operator=(std::string_view bytes) { return *this = SharedText(bytes); }
    ~SharedText() { Drop(); }

    std::string_view view() const
    {
        return m_rep ? std::string_view(Bytes(m_rep), m_rep->size) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const { return view().data(); }
    std::size_t size() const { return m_rep ? m_rep->size : 0; }
    bool empty() const { return size() == 0; }
    void clear() { SharedText().swap(*this); }
    void swap(SharedText& other) noexcept { std::swap(m_rep, other.m_rep); }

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
        std::atomic<std::size_t> refs;
        std::size_t size;
    };

    static char* Bytes(Rep* rep) { return reinterpret_cast<char*>(rep + 1); }

    static Rep* Make(std::string_view bytes)
    {
        if (bytes.empty()) return nullptr;
        void* memory = std::malloc(sizeof(Rep) + bytes.size() + 1);
        if (!memory) throw std::bad_alloc();
        Rep* rep = new (memory) Rep{{1}, bytes.size()};
        std::memcpy(Bytes(rep), bytes.data(), bytes.size());
        Bytes(rep)[bytes.size()] = '\0';
        return rep;
    }

    void Drop() noexcept
    {
        if (m_rep && m_rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_rep->~Rep();
            std::free(m_rep);
        }
        m_rep = nullptr;
    }

    Rep* m_rep = nullptr;
};
