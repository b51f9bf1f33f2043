#pragma once

// An intrusive circular list link; a link that is its own neighbour is alone
// (or, as a head, an empty list). owner points back at the object that holds it.
namespace ku::ZARN {

struct kuDLink {
    kuDLink* next = this;
    kuDLink* prev = this;
    void* owner = nullptr;

    kuDLink() = default;
    explicit kuDLink(void* o) : owner(o) {}
    kuDLink(const kuDLink&) = delete;
    kuDLink& operator=(const kuDLink&) = delete;
    ~kuDLink() { unlink(); }

    bool linked() const { return next != this; }
    bool empty() const { return next == this; }
    void unlink()
    {
        next->prev = prev;
        prev->next = next;
        next = prev = this;
    }
    // Puts this link before pos (at the end when pos is a list head).
    void insertBefore(kuDLink* pos)
    {
        unlink();
        next = pos;
        prev = pos->prev;
        pos->prev->next = this;
        pos->prev = this;
    }
    void pushBack(kuDLink* l) { l->insertBefore(this); }
    void pushFront(kuDLink* l) { l->insertBefore(next); }
    template <class T>
    T* ownerAs() const
    {
        return static_cast<T*>(owner);
    }
};

} // namespace ku::ZARN
