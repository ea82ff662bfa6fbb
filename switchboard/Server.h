#pragma once

namespace switchboard {

// Reads app.ini, probes the database, opens the geolocation database and starts the server's
// threads; returns when the TCP acceptor has ended.
void StartServer();
// Makes both acceptors leave their loops and waits for them; safe to call twice.
void StopServer();

}  // namespace switchboard
