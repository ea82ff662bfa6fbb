/*
 * Handles the line commands of a chat page's connection: USR registers it under a key, and PNG and
 * QNG keep it alive. The key is shared between OnCommand and OnClose under one mutex.
 */
#include "switchboard/connections/JavaConnection.h"

#include <vector>

#include "common/StringUtil.h"
#include "switchboard/registry/AppletRegistry.h"

namespace switchboard {

void CJavaConnection::OnClose(int code) {
    std::string key;
    {
        CMutexLock lock(&m_keyMutex);
        // Swapping empties the member, so a second call finds no key and does not unregister
        // again.
        key.swap(m_strKey);
    }
    if (!key.empty()) {
        UnregisterAppletConnection(key, this);
    }
    CQMClientSocket::OnClose(code);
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
        if (tokens.size() < 4) {
            return false;
        }
        CMutexLock lock(&m_keyMutex);
        // Checked under the lock that OnClose also takes: a close that comes later waits, then
        // finds the new key and unregisters it.
        if (IsClosing()) {
            return false;
        }
        const std::string peer = GetConn() != nullptr ? GetConn()->GetPeerAddress() : "";
        if (!RegisterAppletConnection(tokens[2], shared_from_this(), peer, m_strKey)) {
            return false;
        }
        m_strKey = tokens[2];
        return SendTokens({"USR", tokens[1]});
    }
    if (tokens[0] == "PNG") {
        return SendLine("QNG\r\n");
    }
    if (tokens[0] == "QNG") {
        // Resets the count that OnIdle hands to PingOrClose.
        m_nMissedPings = 0;
        return true;
    }
    return false;
}

}  // namespace switchboard
