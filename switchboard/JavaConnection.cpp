/*
 * Runs the applet's line protocol: USR registers the connection under a key, PNG is answered with
 * QNG, and a received QNG resets the missed-ping count used by OnIdle. Blank and unknown lines
 * return false.
 */
#include "switchboard/JavaConnection.h"

#include <vector>

#include "common/StringUtil.h"
#include "switchboard/AppletRegistry.h"

using namespace switchboard;

CJavaConnection::~CJavaConnection() {
    if (!m_strKey.empty()) {
        UnregisterAppletConnection(m_strKey, this);
    }
}

void CJavaConnection::OnIdle() {
    PingOrClose(m_nMissedPings);
}

bool CJavaConnection::OnCommand(const std::string& line) {
    const std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(line));
    if (tokens.empty()) {
        return false;
    }
    if (tokens[0] == "USR") {
        // Four tokens are required, though the fourth is not read.
        if (tokens.size() < 4) {
            return false;
        }
        // Must precede the assignment to m_strKey, which still holds the previous key to remove.
        RegisterAppletConnection(tokens[2], this, m_strKey);
        m_strKey = tokens[2];
        return SendTokens({"USR", tokens[1]});
    }
    if (tokens[0] == "PNG") {
        return SendLine("QNG\r\n");
    }
    if (tokens[0] == "QNG") {
        m_nMissedPings = 0;
        return true;
    }
    return false;
}
