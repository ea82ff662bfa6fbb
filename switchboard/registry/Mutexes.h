#pragma once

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
// The visitor records (LiveRegistry.h).
extern msdk::Mutex VisitorMapMutex;
// The applet connections of chat pages (AppletRegistry.h).
extern msdk::Mutex AppletMapMutex;
// The site-settings cache (SiteData.h).
extern msdk::Mutex SettingsCacheMutex;

}  // namespace switchboard
