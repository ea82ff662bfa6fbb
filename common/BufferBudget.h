#pragma once

#include <cstddef>

namespace qm {

// The bytes that connections hold in their buffers (received and not yet handled, queued and not
// yet written), counted against one process-wide bound, so that many connections together cannot
// take the process's memory. Every taker gives back what it took.
class BufferBudget {
public:
    // The bound in bytes; 0 means none.
    static void SetLimit(size_t bytes);
    static size_t GetLimit();
    // Takes the bytes; false, and nothing taken, when that would pass the bound.
    static bool Take(size_t bytes);
    static void Give(size_t bytes);
    static size_t InUse();
};

}  // namespace qm
