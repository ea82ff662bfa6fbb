#include "switchboard/registry/Mutexes.h"

namespace switchboard {

msdk::Mutex SiteMapMutex;
msdk::Mutex RegistryMutex;
msdk::Mutex VisitorMapMutex;
msdk::Mutex AppletMapMutex;
msdk::Mutex SettingsCacheMutex;

}  // namespace switchboard
