/*
 * Keeps the last values pushed in a vector allocated once, with _start marking the oldest and
 * _size the number held; indexes wrap round at the vector's end.
 */
#pragma once
// A fixed-capacity ring that overwrites its oldest element when full.
#include <cstddef>
#include <vector>

namespace qz::varnelcore::tools::remote {

template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(size_t capacity) : _items(capacity) {}

    void push(T value) {
        if (_items.empty()) return;
        // With capacity 3 the fourth push lands in slot 0, over the oldest value; _start moves to
        // 1, and at(0) gives the second value pushed.
        _items[(_start + _size) % _items.size()] = std::move(value);
        if (_size < _items.size()) ++_size;
        else _start = (_start + 1) % _items.size();
    }
    size_t size() const { return _size; }
    size_t capacity() const { return _items.size(); }
    bool empty() const { return _size == 0; }
    // 0 is the oldest element, size() - 1 the newest.
    T& at(size_t i) { return _items[(_start + i) % _items.size()]; }
    const T& at(size_t i) const { return _items[(_start + i) % _items.size()]; }
    void clear() {
        // Resetting the slots lets go of what they hold, such as shared pointers, now and not when
        // they are next overwritten.
        for (size_t i = 0; i < _size; ++i) at(i) = T{};
        _start = 0;
        _size = 0;
    }

private:
    std::vector<T> _items;
    size_t _start = 0;
    size_t _size = 0;
};

}  // namespace qz::varnelcore::tools::remote
