#pragma once

namespace switchboard {

// Reads app.ini, probes the database, opens the geolocation database, sets up the pipe and starts
// the server's threads; returns when the TCP acceptor has ended. False when the server could not
// start (each reason is logged at ERROR): no app.ini, no connection string, no site in the
// database, a pipe that cannot be served (another server holds it), a port that cannot be
// listened on. A stop during the start is no failure.
bool StartServer();
// Makes both acceptors leave their loops and waits for them; safe to call twice.
void StopServer();

}  // namespace switchboard
