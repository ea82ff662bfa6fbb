/*
 * Defines the global mutexes and the striped one's whole-map operations: lock and try_lock take
 * the stripes from index 0 up, unlock releases them from the last down.
 */
#include "switchboard/registry/Mutexes.h"

namespace switchboard {

msdk::Mutex SiteMapMutex;
msdk::Mutex RegistryMutex;
StripedMutex VisitorMapMutex;
msdk::Mutex AppletMapMutex;
msdk::Mutex SettingsCacheMutex;

void StripedMutex::lock() QM_NO_THREAD_SAFETY_ANALYSIS {
    for (msdk::Mutex& stripe : m_stripes) {
        stripe.lock();
    }
}

void StripedMutex::unlock() QM_NO_THREAD_SAFETY_ANALYSIS {
    for (size_t i = kStripes; i-- > 0;) {
        m_stripes[i].unlock();
    }
}

bool StripedMutex::try_lock() QM_NO_THREAD_SAFETY_ANALYSIS {
    for (size_t i = 0; i < kStripes; ++i) {
        if (!m_stripes[i].try_lock()) {
            // A failure at stripe 3 releases 2, 1 and 0, just those taken here.
            while (i-- > 0) {
                m_stripes[i].unlock();
            }
            return false;
        }
    }
    return true;
}

}  // namespace switchboard
