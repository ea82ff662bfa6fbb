#pragma once

#include <atomic>

namespace dormant {

// The reference count of an object that the platform's interfaces share by AddRef and Release:
// created holding its creator's reference, deleted by the Release that takes the count to 0
// (the owner makes RefCount a friend when its destructor is not public).
class RefCount {
public:
    unsigned long AddRef() { return ++m_nRefs; }
    template <typename T>
    unsigned long Release(T* owner) {
        const unsigned long left = --m_nRefs;
        if (left == 0) {
            delete owner;
        }
        return left;
    }

private:
    std::atomic<unsigned long> m_nRefs{1};
};

}  // namespace dormant
