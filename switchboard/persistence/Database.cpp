/*
 * Hands out database connections and keeps idle ones for reuse. NewDataLib takes one from the
 * stock or makes one, and the deleter of DataLibPtr, DataLibReturn, puts it back or closes it, so
 * callers simply let the pointer go. The remaining helpers convert values to and from the text
 * form that SQL parameters and results use.
 */
#include "switchboard/persistence/Database.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "common/Log.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "common/Thread.h"
#include "switchboard/process/ServerSettings.h"

namespace switchboard {

namespace {

// Open objects waiting to be used again; more than this many idle are closed.
constexpr size_t kMaxIdleDataLibs = 32;

// Held only to move pointers, never with another mutex or while the database is used.
msdk::Mutex g_idleMutex;
// Used as a stack: the connection returned last is handed out first.
std::vector<std::unique_ptr<CSqlServerDL>> g_idle QM_GUARDED_BY(g_idleMutex);

}  // namespace

void DataLibReturn::operator()(CQMDataLib* db) const {
    // The cast requires that whatever a DataLibPtr holds is a CSqlServerDL, as NewDataLib makes
    // it.
    std::unique_ptr<CSqlServerDL> returned(static_cast<CSqlServerDL*>(db));
    if (!returned || returned->HasFailed() || returned->InTransaction() || !returned->IsOpen() ||
        returned->GetConnectionString() != qm::FromUtf8(Settings().ConnectionString)) {
        return;  // closed here, outside the mutex
    }
    CMutexLock lock(&g_idleMutex);
    if (g_idle.size() < kMaxIdleDataLibs) {
        g_idle.push_back(std::move(returned));
    }
    lock.Unlock();
}

DataLibPtr NewDataLib() {
    const std::string& connection = Settings().ConnectionString;
    if (connection.empty()) {
        FILE_LOG(logDEBUG) << "No ConnectionString is configured: the database cannot be reached";
        return nullptr;
    }
    const std::u16string wanted = qm::FromUtf8(connection);
    // Declared outside the locked block so that rejected connections are destroyed only after the
    // mutex is released; the early return unlocks first for the same reason.
    std::vector<std::unique_ptr<CSqlServerDL>> stale;
    {
        CMutexLock lock(&g_idleMutex);
        while (!g_idle.empty()) {
            std::unique_ptr<CSqlServerDL> db = std::move(g_idle.back());
            g_idle.pop_back();
            if (db->GetConnectionString() == wanted && db->IsCurrent()) {
                lock.Unlock();
                return DataLibPtr(db.release());
            }
            stale.push_back(std::move(db));
        }
    }
    try {
        return DataLibPtr(new CSqlServerDL(wanted));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// For a connection kept across uses, which does not pass through the checks of NewDataLib. One
// that is not open passes without being asked IsCurrent.
bool IsStillUsable(CQMDataLib& db) {
    auto& own = static_cast<CSqlServerDL&>(db);
    return !own.HasFailed() &&
           own.GetConnectionString() == qm::FromUtf8(Settings().ConnectionString) &&
           (!own.IsOpen() || own.IsCurrent());
}

// The result is borrowed: it stays valid only as long as the caller's db or own does, and is null
// when no connection could be made.
CQMDataLib* UseOrMakeDataLib(CQMDataLib* db, DataLibPtr& own) {
    if (db != nullptr) {
        return db;
    }
    own = NewDataLib();
    return own.get();
}

std::u16string SqlNumber(long long value) {
    return qm::FromUtf8(std::to_string(value));
}

// An id of -1 means none: -1 becomes NULL, 7 becomes the text 7.
qm::SqlParam SqlIdOrNull(int32_t id) {
    return id == -1 ? qm::SqlNull : qm::SqlParam(SqlNumber(id));
}

std::u16string SqlDateTime(int64_t t) {
    return qm::FromUtf8(qm::FormatDateTime(static_cast<time_t>(t)));
}

int32_t ParseSqlId(const std::u16string& text) {
    const std::string digits = qm::ToUtf8(text);
    if (digits.empty()) {
        return -1;
    }
    char* end = nullptr;
    const long value = strtol(digits.c_str(), &end, 10);
    // The whole text must be a number: 42 gives 42, but 42x stops at the x and gives -1, the same
    // result as empty text.
    if (end == nullptr || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(value);
}

}  // namespace switchboard
