#pragma once

#include <string>

namespace qmupdate {

// Where updates come from and whose signature makes them genuine. The program that ships holds
// the maker's web host and the release key from the time it was built (ReleaseSource.cpp.in);
// the program the tests run takes both from its environment (TestingSource.cpp).
struct CUpdateSource {
    // Host, and port when not 443, of the web host; always reached over HTTPS.
    std::string host;
    // The Ed25519 public key (PEM) whose detached signature every archive must carry.
    std::string publicKeyPem;
    // A file of trusted certificate authorities; empty: the system's.
    std::string caFile;

    std::string ArchiveAddress() const { return "https://" + host + "/qmupdate.dat"; }
    std::string SignatureAddress() const { return ArchiveAddress() + ".sig"; }
    // Named by the failure message: the full setup program.
    std::string SetupAddress() const { return "https://" + host + "/QuillmereSetup.exe"; }
};

// The program's own source; each program links exactly one definition.
CUpdateSource GetUpdateSource();

}  // namespace qmupdate
