#pragma once

#include <array>
#include <cstddef>

#include "common/Thread.h"

// The server's global mutexes, each guarding one structure of the live state.
//
// Lock order: RegistryMutex may be held while SiteMapMutex is taken (an agent's entry and its
// site-map properties change together); no other two of these are ever held at once, nor any of
// them together with a mutex of another part of the server. None is held while anything is
// written to a socket or the database is used: sends only queue bytes on the connection, whose
// own loop writes them.
namespace switchboard {

// The site connection map: site to connection name to properties (LiveRegistry.h).
extern msdk::Mutex SiteMapMutex;
// The connection registry: name to connection (ConnectionRegistry.h).
extern msdk::Mutex RegistryMutex QM_ACQUIRED_BEFORE(SiteMapMutex);
// The visitor records (LiveRegistry.h) are kept in stripes by key, each behind a mutex of its
// own, so that the requests of different visitors do not wait for each other. Taking this mutex
// takes every stripe's, in order, and so holds the whole map; code that holds one stripe's mutex
// takes no other of these mutexes.
class QM_CAPABILITY("mutex") StripedMutex final : public msdk::Mutex {
public:
    static constexpr size_t kStripes = 16;

    void lock() override QM_ACQUIRE();
    void unlock() override QM_RELEASE();
    bool try_lock() override QM_TRY_ACQUIRE(true);

    msdk::Mutex& Stripe(size_t index) { return m_stripes[index]; }

private:
    std::array<msdk::Mutex, kStripes> m_stripes;
};
extern StripedMutex VisitorMapMutex;
// The applet connections of chat pages (AppletRegistry.h).
extern msdk::Mutex AppletMapMutex;
// The site-settings cache (SiteData.h).
extern msdk::Mutex SettingsCacheMutex;

}  // namespace switchboard
