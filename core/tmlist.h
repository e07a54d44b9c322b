// tmlist: the doubly linked list of pointers the registry and the scene keep
// their objects in: head, tail, count; each cell holds the object and both
// links. The list manages its cells only; whoever owns the objects destroys
// them.
#pragma once

#include <cstdint>

template <class T, class Count = int32_t>
struct tmlist {
    struct cell {
        T* object;
        cell* next;
        cell* prev;
    };
    cell* head = nullptr;
    cell* tail = nullptr;
    Count count = 0;

    void append(T* object) {
        cell* c = new cell{object, nullptr, tail};
        if (tail) tail->next = c;
        else head = c;
        tail = c;
        ++count;
    }
    // Unlinks the first cell holding object; false when there is none.
    bool remove(const T* object) {
        for (cell* c = head; c; c = c->next) {
            if (c->object != object) continue;
            (c->prev ? c->prev->next : head) = c->next;
            (c->next ? c->next->prev : tail) = c->prev;
            delete c;
            --count;
            return true;
        }
        return false;
    }
    // Moves every cell of other to the end of this list, in its order.
    void splice(tmlist& other) {
        if (&other == this || !other.head) return;
        other.head->prev = tail;
        if (tail) tail->next = other.head;
        else head = other.head;
        tail = other.tail;
        count += other.count;
        other.head = other.tail = nullptr;
        other.count = 0;
    }
    // Releases every cell (not the objects).
    void releasecells() {
        while (head) {
            cell* next = head->next;
            delete head;
            head = next;
        }
        tail = nullptr;
        count = 0;
    }
};
