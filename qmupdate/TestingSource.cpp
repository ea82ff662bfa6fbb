// The source of the updater that tests run: the host of their own HTTPS server, the public key
// of the pair they made and the certificate authority of their server, each named by the
// environment. Never part of the program that ships.
#include <cstdlib>

#include "qmupdate/UpdateSource.h"
#include "tests/support/TempFolder.h"

namespace qmupdate {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

CUpdateSource GetUpdateSource() {
    CUpdateSource source;
    source.host = Variable("QM_TEST_UPDATE_HOST");
    source.publicKeyPem = qmtest::ReadFileText(Variable("QM_TEST_UPDATE_KEY"));
    source.caFile = Variable("QM_TEST_UPDATE_CA");
    return source;
}

}  // namespace qmupdate
