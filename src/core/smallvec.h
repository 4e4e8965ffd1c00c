// Small vector with inline storage: dims and strides of nearly every array fit
// inline, so building a view or a result costs no heap allocation for them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace core {

// Keeps a contiguous run of trivially copyable elements, in a buffer inside the object until room
// for more than N is asked for and in a malloc block after that. ptr_ points at whichever is in
// use, so element access needs no branch, and comparing it with inline_ tells whether there is a
// block to free. Growth goes through reserve, while copy_from, move_from and release carry
// copying, moving and teardown. Shrinking keeps the block. Element access, pop_back and erase
// check no bounds, so callers must stay within size_.
template <typename T, std::size_t N = 6>
class SmallVec {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SmallVec() = default;
    explicit SmallVec(std::size_t n, T v = T{}) { assign(n, v); }
    // Braces prefer this constructor: for an integral T, {3} is one element of value 3, while (3)
    // makes three zeros.
    SmallVec(std::initializer_list<T> il) {
        reserve(il.size());
        for (const T& v : il) push_back(v);
    }
    // The second parameter drops this overload for types that cannot be dereferenced, so a pair of
    // integers still means count and value.
    template <typename It, typename = decltype(*std::declval<It>())>
    SmallVec(It first, It last) {
        reserve(static_cast<std::size_t>(last - first));
        for (; first != last; ++first) push_back(static_cast<T>(*first));
    }
    SmallVec(const SmallVec& o) { copy_from(o); }
    SmallVec(SmallVec&& o) noexcept { move_from(o); }
    SmallVec& operator=(const SmallVec& o) {
        if (this != &o) {
            // With size_ at zero, a reserve inside copy_from does not carry over elements about to
            // be overwritten.
            size_ = 0;
            copy_from(o);
        }
        return *this;
    }
    SmallVec& operator=(SmallVec&& o) noexcept {
        if (this != &o) {
            release();
            move_from(o);
        }
        return *this;
    }
    ~SmallVec() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return ptr_; }
    const T* data() const { return ptr_; }
    T* begin() { return ptr_; }
    T* end() { return ptr_ + size_; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + size_; }
    T& operator[](std::size_t i) { return ptr_[i]; }
    const T& operator[](std::size_t i) const { return ptr_[i]; }
    T& back() { return ptr_[size_ - 1]; }
    const T& back() const { return ptr_[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n <= cap_) return;
        // Keeps n * sizeof(T) from wrapping round to a small allocation.
        if (n > (std::size_t(-1) / 2) / sizeof(T)) throw std::bad_alloc();
        T* p = static_cast<T*>(std::malloc(n * sizeof(T)));
        if (!p) throw std::bad_alloc();
        if (size_) std::memcpy(p, ptr_, size_ * sizeof(T));
        if (ptr_ != inline_) std::free(ptr_);
        ptr_ = p;
        cap_ = n;
    }
    // v is taken by value, so pushing an element of this same vector still works when reserve
    // frees the old buffer.
    void push_back(T v) {
        if (size_ == cap_) reserve(cap_ * 2);
        ptr_[size_++] = v;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }
    void resize(std::size_t n, T v = T{}) {
        reserve(n);
        for (std::size_t i = size_; i < n; ++i) ptr_[i] = v;
        size_ = n;
    }
    // n elements, the new ones left for the caller to write.
    void resize_for_overwrite(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    void assign(std::size_t n, T v) {
        size_ = 0;
        resize(n, v);
    }
    // pos may equal size(), which appends. Inserting 9 at 1 in {1, 2, 3} goes through {1, 2, 3, 9}
    // and {1, 2, 2, 3} to {1, 9, 2, 3}.
    void insert(std::size_t pos, T v) {
        push_back(v);
        for (std::size_t i = size_ - 1; i > pos; --i) ptr_[i] = ptr_[i - 1];
        ptr_[pos] = v;
    }
    void erase(std::size_t pos) {
        for (std::size_t i = pos; i + 1 < size_; ++i) ptr_[i] = ptr_[i + 1];
        --size_;
    }

    friend bool operator==(const SmallVec& a, const SmallVec& b) {
        if (a.size_ != b.size_) return false;
        // A plain loop: for a handful of elements a library compare costs more.
        for (std::size_t i = 0; i < a.size_; ++i)
            if (!(a.ptr_[i] == b.ptr_[i])) return false;
        return true;
    }

private:
    // Up to N elements are copied as one fixed-size block (a few register
    // moves instead of a library call); every buffer holds at least N.
    void copy_from(const SmallVec& o) {
        if (o.size_ <= N) {
            std::memcpy(ptr_, o.ptr_, N * sizeof(T));
        } else {
            reserve(o.size_);
            std::memcpy(ptr_, o.ptr_, o.size_ * sizeof(T));
        }
        size_ = o.size_;
    }
    // Overwrites ptr_ without freeing it, so this object must be on its inline buffer on entry;
    // move assignment calls release first.
    void move_from(SmallVec& o) {
        if (o.ptr_ == o.inline_) {
            ptr_ = inline_;
            cap_ = N;
            std::memcpy(inline_, o.inline_, N * sizeof(T));
        } else {
            ptr_ = o.ptr_;
            cap_ = o.cap_;
            // Without this both objects would free the same block.
            o.ptr_ = o.inline_;
            o.cap_ = N;
        }
        size_ = o.size_;
        o.size_ = 0;
    }
    void release() {
        if (ptr_ != inline_) std::free(ptr_);
        ptr_ = inline_;
        cap_ = N;
        size_ = 0;
    }

    T inline_[N];
    T* ptr_ = inline_;
    std::size_t size_ = 0;
    std::size_t cap_ = N;
};

}  // namespace core
