/*
 * Hands the configured caps to the socket and buffer classes as process-wide values, then raises
 * the soft descriptor limit if it is too low for the configured connections. StartServer calls it
 * right after reading the settings, before it starts any thread.
 */
#include "switchboard/process/ConnectionLimits.h"

#include <sys/resource.h>

#include <algorithm>

#include "common/BufferBudget.h"
#include "common/FrameReader.h"
#include "common/Log.h"
#include "common/QMSocketCB.h"

namespace switchboard {

namespace {

// Descriptors beyond two per connection (socket and wake descriptor): pipes, the database, logs.
constexpr rlim_t kSpareDescriptors = 256;

}  // namespace

void ApplyConnectionLimits(const ServerSettings& settings) {
    CFrameReader::SetDefaultLimits(settings.MaxLineLength, settings.MaxPayloadLength);
    CQMSocketCB::SetDefaultOutputLimits(settings.MaxQueuedOutput,
                                        static_cast<int>(settings.SendTimeout * 1000));
    qm::BufferBudget::SetLimit(settings.MaxBufferedBytes);
    rlimit limit;
    // A waiting sign-in is counted as one descriptor. The default settings give 1000 * 2 + 4096 +
    // 256 = 6352.
    const rlim_t wanted = static_cast<rlim_t>(settings.MaxConnections) * 2 +
                          settings.MaxPendingSignIns + kSpareDescriptors;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        // The soft limit can go no higher than the hard one: with a hard limit of 4096 it becomes
        // 4096, and the warning below follows.
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < wanted) {
            FILE_LOG(logWARNING) << "Only " << limit.rlim_cur << " file descriptors are allowed; "
                                 << settings.MaxConnections << " connections (MaxConnections) and "
                                 << settings.MaxPendingSignIns
                                 << " waiting for their sign-in (MaxPendingSignIns) need about "
                                 << wanted;
        }
    }
}

}  // namespace switchboard
