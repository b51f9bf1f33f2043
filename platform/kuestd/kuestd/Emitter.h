#pragma once

#include "bedrock/System.h"
#include "bedrock/Timer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace ku::estd {

template <class O, class E>
struct EmitterDefaultTrait {
    using Method = void (O::*)(const E&);
    static void call(O* observer, Method fn, const E& event) { (observer->*fn)(event); }
};

// Tells the records in flight whether their emitter still exists. Set and read
// on the main thread only; the records share it with the emitter.
class EmitterLife {
public:
    static std::shared_ptr<EmitterLife> make();
    bool alive() const { return _alive; }
    void end() { _alive = false; }

private:
    bool _alive = true;
};

template <class O, class E, class Trait>
class Emitter;

// Carries one emission to the main thread and deletes itself when it has run.
template <class O, class E, class Trait = EmitterDefaultTrait<O, E>>
class SyncNotify : public ku::Timer::SyncMethod {
public:
    using Method = typename Trait::Method;

    SyncNotify(Emitter<O, E, Trait>* emitter, std::shared_ptr<EmitterLife> life, Method fn, const E& event)
        : _emitter(emitter), _life(std::move(life)), _fn(fn), _event(event) {}

    void run() override
    {
        // The emitter may have gone while the record waited in the queue.
        if (_life->alive())
            _emitter->deliver(_fn, _event);
        delete this;
    }

private:
    Emitter<O, E, Trait>* _emitter;
    std::shared_ptr<EmitterLife> _life;
    Method _fn;
    E _event;
};

// An observer list. Observers are called in registration order, always on the
// main thread; an observer may remove itself or others while it is called.
template <class O, class E, class Trait = EmitterDefaultTrait<O, E>>
class Emitter {
public:
    using Method = typename Trait::Method;

    Emitter() : _life(EmitterLife::make())
    {
        _head.prev = _head.next = &_head;
        _cursors.reserve(2);
    }

    ~Emitter()
    {
        _life->end();
        Node* n = _head.next;
        while (n != &_head) {
            Node* next = n->next;
            delete n;
            n = next;
        }
    }

    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    bool add(O* o)
    {
        if (!o || contains(o))
            return false;
        Node* n = new Node{_head.prev, &_head, o};
        _head.prev->next = n;
        _head.prev = n;
        _count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // True also when o was not in the list.
    bool remove(O* o)
    {
        if (!o)
            return false;
        for (int32_t i = 0; i < _depth; ++i) {
            Node* c = _cursors[static_cast<size_t>(i)];
            if (c != &_head && c->observer == o)
                _cursors[static_cast<size_t>(i)] = c->prev;
        }
        Node* n = _head.next;
        while (n != &_head) {
            Node* next = n->next;
            if (n->observer == o) {
                n->prev->next = n->next;
                n->next->prev = n->prev;
                delete n;
                _count.fetch_sub(1, std::memory_order_relaxed);
            }
            n = next;
        }
        return true;
    }

    bool contains(O* o) const
    {
        for (const Node* n = _head.next; n != &_head; n = n->next)
            if (n->observer == o)
                return true;
        return false;
    }

    int32_t size() const { return _count.load(std::memory_order_relaxed); }

    // On the main thread the observers are called at once; from any other
    // thread the emission is posted to the main thread without waiting.
    void emit(Method fn, const E& event)
    {
        if (size() == 0)
            return;
        if (!ku::System::isMainThread()) {
            ku::Timer::execute(new SyncNotify<O, E, Trait>(this, _life, fn, event), false);
            return;
        }
        deliver(fn, event);
    }

    // The main-thread part of an emission. An observer may destroy the
    // emitter while it is called (the last release of its owner): then the
    // emission ends at once, touching nothing of the emitter.
    void deliver(Method fn, const E& event)
    {
        if (_head.next == &_head)
            return;
        const std::shared_ptr<EmitterLife> life = _life;
        const size_t level = static_cast<size_t>(_depth);
        _cursors.push_back(_head.next);
        ++_depth;
        while (_cursors[level] != &_head) {
            Trait::call(_cursors[level]->observer, fn, event);
            if (!life->alive())
                return;
            // remove() may have moved the cursor back to the previous node.
            _cursors[level] = _cursors[level]->next;
        }
        --_depth;
        _cursors.pop_back();
    }

private:
    struct Node {
        Node* prev;
        Node* next;
        O* observer;
    };

    Node _head{nullptr, nullptr, nullptr}; // sentinel: the list's end
    std::atomic<int32_t> _count{0};
    std::vector<Node*> _cursors;
    int32_t _depth = 0;
    std::shared_ptr<EmitterLife> _life;
};

} // namespace ku::estd
