/*
 * Keeps connections in a map by name, where the plain operations are single locked steps around
 * the Locked ones. What leaves the table moves into a local declared before the lock, so its last
 * reference goes after the mutex is released, even when an exception ends the call.
 */
#include "switchboard/registry/NamedConnections.h"

#include "common/QMClientSocket.h"

namespace switchboard {

NamedConnections::Entry NamedConnections::PutLocked(const std::string& name, Entry entry) {
    // A new name gets an empty entry here, so the swap then hands back an empty one.
    Entry& stored = m_entries[name];
    std::swap(stored, entry);
    return entry;
}

bool NamedConnections::RemoveLocked(const std::string& name, const CQMClientSocket* connection,
                                    Entry& removed) {
    auto it = m_entries.find(name);
    // The caller's pointer is only compared, not dereferenced.
    if (it == m_entries.end() || it->second.Connection.get() != connection) {
        return false;
    }
    removed = std::move(it->second);
    m_entries.erase(it);
    return true;
}

const NamedConnections::Entry* NamedConnections::FindLocked(const std::string& name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

void NamedConnections::Put(const std::string& name, Entry entry) {
    Entry previous;
    CMutexLock lock(&m_mutex);
    previous = PutLocked(name, std::move(entry));
    lock.Unlock();
}

bool NamedConnections::Remove(const std::string& name, const CQMClientSocket* connection) {
    Entry removed;
    CMutexLock lock(&m_mutex);
    const bool found = RemoveLocked(name, connection, removed);
    lock.Unlock();
    return found;
}

ConnectionPtr NamedConnections::Find(const std::string& name) const {
    CMutexLock lock(&m_mutex);
    const Entry* entry = FindLocked(name);
    // The shared pointer is copied before the lock ends, so a removal right afterwards cannot
    // delete the connection under the caller.
    return entry != nullptr ? entry->Connection : nullptr;
}

std::vector<ConnectionPtr> NamedConnections::FindAll(const std::vector<std::string>& names) const {
    std::vector<ConnectionPtr> found;
    found.reserve(names.size());
    CMutexLock lock(&m_mutex);
    for (const std::string& name : names) {
        // A name given twice yields its connection twice.
        if (const Entry* entry = FindLocked(name); entry != nullptr && entry->Connection) {
            found.push_back(entry->Connection);
        }
    }
    return found;
}

void NamedConnections::Clear() {
    std::map<std::string, Entry> removed;
    CMutexLock lock(&m_mutex);
    removed.swap(m_entries);
    lock.Unlock();
}

}  // namespace switchboard
