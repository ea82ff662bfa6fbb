#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Thread.h"

class CQMClientSocket;

namespace switchboard {

using ConnectionPtr = std::shared_ptr<CQMClientSocket>;

// Connections filed under names, behind one mutex. An entry holds its connection, and so does
// whoever found it for as long as it keeps the pointer; a connection goes when the last of them
// lets go. An entry that leaves the table is handed back to the caller, or let go here after the
// mutex is released, so that a last holder never deletes a connection inside it.
//
// The operations without "Locked" take the mutex for one step; the others are for a caller that
// holds Mutex() across several steps.
class NamedConnections {
public:
    struct Entry {
        ConnectionPtr Connection;
        // The address of the connection's peer when it was filed.
        std::string PeerAddress;
    };

    explicit NamedConnections(msdk::Mutex& mutex) : m_mutex(mutex) {}
    NamedConnections(const NamedConnections&) = delete;
    NamedConnections& operator=(const NamedConnections&) = delete;

    msdk::Mutex& Mutex() const QM_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

    // Files the entry under the name; the entry it replaces, if any, comes back.
    Entry PutLocked(const std::string& name, Entry entry) QM_REQUIRES(m_mutex);
    // Removes the name's entry only while it holds this connection, so that a replaced
    // connection never removes its successor; the removed entry comes back in removed.
    bool RemoveLocked(const std::string& name, const CQMClientSocket* connection, Entry& removed)
        QM_REQUIRES(m_mutex);
    // The name's entry, or null.
    const Entry* FindLocked(const std::string& name) const QM_REQUIRES(m_mutex);

    void Put(const std::string& name, Entry entry) QM_EXCLUDES(m_mutex);
    bool Remove(const std::string& name, const CQMClientSocket* connection) QM_EXCLUDES(m_mutex);
    ConnectionPtr Find(const std::string& name) const QM_EXCLUDES(m_mutex);
    // The connections of those names that have one, in the order of the names.
    std::vector<ConnectionPtr> FindAll(const std::vector<std::string>& names) const
        QM_EXCLUDES(m_mutex);
    void Clear() QM_EXCLUDES(m_mutex);

private:
    msdk::Mutex& m_mutex;
    std::map<std::string, Entry> m_entries QM_GUARDED_BY(m_mutex);
};

}  // namespace switchboard
