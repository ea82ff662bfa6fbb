#pragma once

#include <functional>

namespace platform::service {

// Runs a server in the foreground, as systemd's Type=simple expects, with SIGTERM and SIGINT as
// the service manager's stop and shutdown controls.
//
// Call it before any other thread is started: it blocks SIGTERM and SIGINT in the calling
// thread, so that every thread started from then on inherits the block and the signals reach
// only a signal thread of its own, which waits for them with sigwait. The signals stay blocked in
// the calling thread after the return, so that a late one cannot kill the process on its way out.
//
// run is the server's whole life: it starts the server and returns when the server has ended
// (the main thread spends its time in it). stop is called on the signal thread for the first
// SIGTERM or SIGINT, possibly while run is still starting up; it must make run return. Further
// signals are absorbed. When run ends by itself, stop is not called from here.
//
// Returns run's result (whether the server ran, rather than failing to start) once run has returned
// and the signal thread has ended, so that stop is no longer running. False, without calling run,
// when the signal thread cannot be started.
bool RunInForeground(const std::function<bool()>& run, const std::function<void()>& stop);

}  // namespace platform::service
