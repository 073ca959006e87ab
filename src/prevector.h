// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PREVECTOR_H
#define VESSARO_PREVECTOR_H

#include <util/check.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

/**
 * A vector of trivially copyable elements that keeps up to N of them inside the object and moves
 * them to one heap block only when more are needed. Most scripts and address byte strings are
 * short, so they are held without touching the heap.
 *
 * The size word tells both the representation and the count: up to N the elements are inline
 * and the word is the count; above N they are on the heap and the count is the word minus
 * N + 1 (so an empty vector on the heap has the word N + 1). Clearing or shrinking never gives
 * storage back, so a reader that clears and refills reuses its block. Inserting grows the block
 * by half again; resizing and copying allocate exactly.
 *
 * Iterators are plain pointers; any change of capacity invalidates them.
 */
template <unsigned int N, typename T, typename Size = uint32_t, typename Diff = int32_t>
class prevector
{
    static_assert(std::is_trivially_copyable_v<T>, "prevector moves its elements with memcpy");
    static_assert(N > 0);

public:
    using value_type = T;
    using size_type = Size;
    using difference_type = Diff;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    prevector() = default;

    explicit prevector(size_type n) { Resize(n); }

    prevector(size_type n, const T& value)
    {
        SetCapacity(n);
        std::fill_n(item_ptr(0), n, value);
        set_count(n);
    }

    template <std::input_iterator InputIt>
    prevector(InputIt first, InputIt last)
    {
        Assign(first, last);
    }

    /** The copy is inline when the source's count fits in N, else a heap block of exactly that count. */
    prevector(const prevector& other)
    {
        const size_type n = other.size();
        SetCapacity(n);
        copy_elements(item_ptr(0), other.item_ptr(0), n);
        set_count(n);
    }

    prevector(prevector&& other) noexcept
    {
        std::memcpy(static_cast<void*>(&_union), &other._union, sizeof(_union));
        _size = other._size;
        other._size = 0;
    }

    prevector& operator=(const prevector& other)
    {
        if (&other != this) Assign(other.begin(), other.end());
        return *this;
    }

    prevector& operator=(prevector&& other) noexcept
    {
        if (&other != this) {
            release();
            std::memcpy(static_cast<void*>(&_union), &other._union, sizeof(_union));
            _size = other._size;
            other._size = 0;
        }
        return *this;
    }

    ~prevector() { release(); }

    size_type size() const { return is_direct() ? _size : static_cast<size_type>(_size - N - 1); }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return is_direct() ? N : _union.indirect_contents.capacity; }

    T& operator[](size_type pos) { return *item_ptr(pos); }
    const T& operator[](size_type pos) const { return *item_ptr(pos); }
    T& front() { return *item_ptr(0); }
    const T& front() const { return *item_ptr(0); }
    T& back() { return *item_ptr(size() - 1); }
    const T& back() const { return *item_ptr(size() - 1); }

    T* data() { return item_ptr(0); }
    const T* data() const { return item_ptr(0); }
    iterator begin() { return item_ptr(0); }
    const_iterator begin() const { return item_ptr(0); }
    iterator end() { return item_ptr(size()); }
    const_iterator end() const { return item_ptr(size()); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    /**
     * Moves the elements between the inline storage and a heap block of exactly c elements.
     * c <= N moves them inline (freeing a heap block); c > N reallocates or allocates the block.
     * c must not be below the count. Running out of memory ends the process.
     */
    void SetCapacity(size_t c)
    {
        Assert(c >= size());
        if (c <= N) {
            if (!is_direct()) {
                T* indirect = _union.indirect_contents.indirect;
                const size_type n = size();
                copy_elements(_union.direct, indirect, n);
                std::free(indirect);
                _size = static_cast<size_type>(_size - (N + 1));
            }
        } else if (!is_direct()) {
            _union.indirect_contents.indirect = static_cast<T*>(std::realloc(_union.indirect_contents.indirect, c * sizeof(T)));
            Assert(_union.indirect_contents.indirect);
            _union.indirect_contents.capacity = static_cast<size_type>(c);
        } else {
            T* new_indirect = static_cast<T*>(std::malloc(c * sizeof(T)));
            Assert(new_indirect);
            copy_elements(new_indirect, _union.direct, _size);
            _union.indirect_contents.indirect = new_indirect;
            _union.indirect_contents.capacity = static_cast<size_type>(c);
            _size = static_cast<size_type>(_size + N + 1);
        }
    }

    /** Changes the count to n; new elements are value-initialised (zero). */
    void Resize(size_type n)
    {
        const size_type old = size();
        ResizeUninitialized(n);
        if (n > old) std::fill_n(item_ptr(old), n - old, T{});
    }

    /** As Resize, leaving new elements unset, for readers that fill them at once. */
    void ResizeUninitialized(size_type n)
    {
        if (n > capacity()) SetCapacity(n);
        set_count(n);
    }

    /** Count 0; the storage, inline or on the heap, is kept. */
    void Clear() { set_count(0); }

    void reserve(size_t c)
    {
        if (c > capacity()) SetCapacity(c);
    }

    iterator Insert(iterator pos, const T& value)
    {
        const T copy = value; // the value may live in this vector
        const size_type p = static_cast<size_type>(pos - begin());
        T* gap = make_gap(p, 1);
        *gap = copy;
        return gap;
    }

    iterator Insert(iterator pos, size_type count, const T& value)
    {
        const T copy = value;
        const size_type p = static_cast<size_type>(pos - begin());
        T* gap = make_gap(p, count);
        std::fill_n(gap, count, copy);
        return gap;
    }

    /** Inserts [first, last) before pos. The range must not lie inside this vector. */
    template <std::forward_iterator ForwardIt>
    iterator Insert(iterator pos, ForwardIt first, ForwardIt last)
    {
        const size_type p = static_cast<size_type>(pos - begin());
        const auto count = static_cast<size_type>(std::distance(first, last));
        T* gap = make_gap(p, count);
        std::copy(first, last, gap);
        return gap;
    }

    void push_back(const T& value)
    {
        const T copy = value;
        const size_type n = size();
        if (capacity() < static_cast<size_t>(n) + 1) grow_for(static_cast<size_t>(n) + 1);
        *item_ptr(n) = copy;
        set_count(n + 1);
    }

    void pop_back() { set_count(size() - 1); }

    iterator erase(iterator pos) { return erase(pos, pos + 1); }

    iterator erase(iterator first, iterator last)
    {
        const iterator e = end();
        std::memmove(static_cast<void*>(first), last, static_cast<size_t>(e - last) * sizeof(T));
        set_count(static_cast<size_type>(size() - (last - first)));
        return first;
    }

    /** Replaces the contents with count copies of value, keeping the storage when it is large enough. */
    void Assign(size_type count, const T& value)
    {
        const T copy = value;
        Clear();
        if (capacity() < count) SetCapacity(count);
        std::fill_n(item_ptr(0), count, copy);
        set_count(count);
    }

    /** Replaces the contents with [first, last), keeping the storage when it is large enough. */
    template <std::input_iterator InputIt>
    void Assign(InputIt first, InputIt last)
    {
        Clear();
        if constexpr (std::forward_iterator<InputIt>) {
            const auto count = static_cast<size_type>(std::distance(first, last));
            if (capacity() < count) SetCapacity(count);
            // More than N elements are necessarily on the heap; saying so keeps the compiler from
            // imagining a copy of them into the inline array.
            std::copy(first, last, count > N ? _union.indirect_contents.indirect : item_ptr(0));
            set_count(count);
        } else {
            for (; first != last; ++first) push_back(*first);
        }
    }

    void swap(prevector& other) noexcept
    {
        std::swap(_union, other._union);
        std::swap(_size, other._size);
    }

    /** Bytes of heap memory held (0 while inline). */
    size_t allocated_memory() const { return is_direct() ? 0 : sizeof(T) * _union.indirect_contents.capacity; }

    friend bool operator==(const prevector& a, const prevector& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

    /** A shorter vector is smaller; equal lengths compare element by element (bytes as unsigned). */
    friend bool operator<(const prevector& a, const prevector& b)
    {
        const size_type na = a.size();
        const size_type nb = b.size();
        if (na != nb) return na < nb;
        if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, std::byte>) {
            return std::memcmp(a.data(), b.data(), na) < 0;
        } else {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        }
    }
    friend bool operator>(const prevector& a, const prevector& b) { return b < a; }
    friend bool operator<=(const prevector& a, const prevector& b) { return !(b < a); }
    friend bool operator>=(const prevector& a, const prevector& b) { return !(a < b); }

private:
    bool is_direct() const { return _size <= N; }

    T* item_ptr(size_t pos) { return is_direct() ? _union.direct + pos : _union.indirect_contents.indirect + pos; }
    const T* item_ptr(size_t pos) const { return is_direct() ? _union.direct + pos : _union.indirect_contents.indirect + pos; }

    void set_count(size_type n) { _size = is_direct() ? n : static_cast<size_type>(n + N + 1); }

    static void copy_elements(T* dst, const T* src, size_t n)
    {
        if (n != 0) std::memcpy(static_cast<void*>(dst), src, n * sizeof(T));
    }

    /** Room for `needed` elements, with half as much again to spare. */
    void grow_for(size_t needed) { SetCapacity(needed + needed / 2); }

    /** Opens a gap of k elements at index p and returns its start; the count includes the gap. */
    T* make_gap(size_type p, size_type k)
    {
        const size_type n = size();
        const size_t new_count = static_cast<size_t>(n) + k;
        if (capacity() < new_count) grow_for(new_count);
        T* at = item_ptr(p);
        std::memmove(static_cast<void*>(at + k), at, static_cast<size_t>(n - p) * sizeof(T));
        set_count(static_cast<size_type>(new_count));
        return at;
    }

    void release()
    {
        if (!is_direct()) std::free(_union.indirect_contents.indirect);
        _size = 0;
    }

    union alignas(char*) direct_or_indirect {
        T direct[N];
        struct {
            T* indirect;
            size_type capacity;
        } indirect_contents;
    } _union{.indirect_contents = {nullptr, 0}}; // 16 bytes; the inline elements stay unset
    size_type _size = 0;
};

#endif // VESSARO_PREVECTOR_H
