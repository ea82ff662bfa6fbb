/*
 * Keeps the count and its bound in two atomics, so Take and Give need no lock.
 */
#include "common/BufferBudget.h"

#include <atomic>

namespace qm {

namespace {

std::atomic<size_t> g_limit{0};
std::atomic<size_t> g_inUse{0};

}  // namespace

void BufferBudget::SetLimit(size_t bytes) {
    g_limit = bytes;
}

size_t BufferBudget::GetLimit() {
    return g_limit;
}

bool BufferBudget::Take(size_t bytes) {
    const size_t limit = g_limit;
    size_t used = g_inUse.load();
    do {
        // Subtracting from limit avoids overflow in used + bytes. A failed exchange reloads used,
        // so this test runs again.
        if (limit != 0 && (bytes > limit || used > limit - bytes)) {
            return false;
        }
    } while (!g_inUse.compare_exchange_weak(used, used + bytes));
    return true;
}

void BufferBudget::Give(size_t bytes) {
    g_inUse -= bytes;
}

size_t BufferBudget::InUse() {
    return g_inUse;
}

}  // namespace qm
