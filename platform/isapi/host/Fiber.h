#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Stackful fibers on one thread: a function that runs on a stack of its own, by turns with the
// thread that resumes it, so that code written to wait (an extension's request) can wait without
// holding the thread.
namespace platform::isapi {

// The stacks of one thread's fibers, kept for the next fiber once one ends: a fiber costs no
// mapping of memory after the first few. Each stack has a guard page below it, so an overflow
// faults instead of writing over its neighbour. One thread only.
class FiberStacks {
public:
    explicit FiberStacks(size_t stackBytes);
    ~FiberStacks();
    FiberStacks(const FiberStacks&) = delete;
    FiberStacks& operator=(const FiberStacks&) = delete;

    struct Stack {
        void* base = nullptr;  // of the mapping, guard page included
        size_t mapped = 0;
        void* top = nullptr;  // where the stack begins (it grows down)
        size_t size = 0;      // usable bytes
    };
    // False when no memory could be mapped.
    bool Take(Stack& stack);
    void Give(const Stack& stack);

private:
    const size_t m_size;
    std::vector<Stack> m_free;
};

class Fiber {
public:
    // body runs on a stack taken from stacks (which must outlive the fiber) when Resume is first
    // called; it must not throw.
    Fiber(FiberStacks& stacks, std::function<void()> body);
    // A fiber is destroyed only before its first Resume or after its body returned.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the body until it calls Suspend or returns; true while it has more to do (it
    // suspended). False at once, the body never run, when no stack was free.
    bool Resume();
    // From inside the body: back to where Resume was called; returns when Resume is called again.
    void Suspend();

    bool Finished() const;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace platform::isapi
