#include "platform/isapi/host/Fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/fiber.hpp>
#include <boost/context/stack_context.hpp>
#include <cstdlib>
#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QM_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_FIBER_ASAN 1
#endif
#endif

#ifdef QM_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform::isapi {

namespace {

// The address sanitizer keeps a shadow of each stack: it must be told when the thread moves from
// one stack to another, or it takes the other stack for an overflow.
void StartSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] size_t size) {
#ifdef QM_FIBER_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** oldBottom,
                  [[maybe_unused]] size_t* oldSize) {
#ifdef QM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, oldBottom, oldSize);
#endif
}

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

// Hands the fiber library a stack that was taken already, and gives it back when the fiber ends.
struct TakenStack {
    FiberStacks* stacks;
    FiberStacks::Stack stack;

    boost::context::stack_context allocate() {
        boost::context::stack_context context;
        context.sp = stack.top;
        context.size = stack.size;
        return context;
    }
    void deallocate(boost::context::stack_context&) noexcept { stacks->Give(stack); }
};

}  // namespace

FiberStacks::FiberStacks(size_t stackBytes)
    : m_size((stackBytes + PageSize() - 1) / PageSize() * PageSize()) {}

FiberStacks::~FiberStacks() {
    for (const Stack& stack : m_free) {
        munmap(stack.base, stack.mapped);
    }
}

bool FiberStacks::Take(Stack& stack) {
    if (!m_free.empty()) {
        stack = m_free.back();
        m_free.pop_back();
    } else {
        const size_t page = PageSize();
        const size_t mapped = m_size + page;
        void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) {
            return false;
        }
        if (mprotect(base, page, PROT_NONE) != 0) {
            munmap(base, mapped);
            return false;
        }
        stack.base = base;
        stack.mapped = mapped;
        stack.top = static_cast<char*>(base) + mapped;
        stack.size = m_size;
    }
#ifdef QM_FIBER_ASAN
    // What an earlier fiber left poisoned on it is no longer true.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(stack.top) - stack.size, stack.size);
#endif
    return true;
}

void FiberStacks::Give(const Stack& stack) {
    m_free.push_back(stack);
}

struct Fiber::Context {
    FiberStacks& stacks;
    std::function<void()> body;
    bool started = false;
    bool finished = false;
    // The fiber's side while it is suspended, and the resumer's side while it runs.
    boost::context::fiber inner;
    boost::context::fiber outer;
    const void* innerBottom = nullptr;
    size_t innerSize = 0;
    const void* outerBottom = nullptr;
    size_t outerSize = 0;

    Context(FiberStacks& s, std::function<void()> b) : stacks(s), body(std::move(b)) {}
};

Fiber::Fiber(FiberStacks& stacks, std::function<void()> body)
    : m_context(std::make_unique<Context>(stacks, std::move(body))) {}

Fiber::~Fiber() {
    if (m_context->started && !m_context->finished) {
        // A suspended fiber would be unwound by an exception thrown inside it, which the
        // extension's code was not written for.
        std::abort();
    }
}

bool Fiber::Resume() {
    Context* context = m_context.get();
    if (context->finished) {
        return false;
    }
    if (!context->started) {
        TakenStack allocator{&context->stacks, {}};
        if (!context->stacks.Take(allocator.stack)) {
            return false;
        }
        context->started = true;
        context->innerBottom = static_cast<char*>(allocator.stack.top) - allocator.stack.size;
        context->innerSize = allocator.stack.size;
        context->inner = boost::context::fiber(
            std::allocator_arg, allocator, [context](boost::context::fiber&& outer) {
                FinishSwitch(nullptr, &context->outerBottom, &context->outerSize);
                context->outer = std::move(outer);
                context->body();
                context->finished = true;
                // Leaving for good: the sanitizer may drop what it kept of this stack.
                StartSwitch(nullptr, context->outerBottom, context->outerSize);
                return std::move(context->outer);
            });
    }
    void* fakeStack = nullptr;
    StartSwitch(&fakeStack, context->innerBottom, context->innerSize);
    context->inner = std::move(context->inner).resume();
    FinishSwitch(fakeStack, nullptr, nullptr);
    return !context->finished;
}

bool Fiber::Finished() const {
    return m_context->finished;
}

void Fiber::Suspend() {
    Context* context = m_context.get();
    void* fakeStack = nullptr;
    StartSwitch(&fakeStack, context->outerBottom, context->outerSize);
    context->outer = std::move(context->outer).resume();
    FinishSwitch(fakeStack, &context->outerBottom, &context->outerSize);
}

}  // namespace platform::isapi
