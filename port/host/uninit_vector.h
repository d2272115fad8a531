// A vector whose new elements are left uninitialised by resize: for buffers
// every element of which is written before it is read, where zero-filling
// them first only costs time.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U> &)
    {
    }
    // Default-initialises: trivial types keep whatever the memory held.
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new ((void *)p) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new ((void *)p) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using UninitVector = std::vector<T, UninitAllocator<T>>;
