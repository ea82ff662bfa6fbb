#include "switchboard/persistence/Database.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include "common/Log.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "switchboard/process/ServerSettings.h"

namespace switchboard {

std::unique_ptr<CQMDataLib> NewDataLib() {
    const std::string& connection = Settings().ConnectionString;
    if (connection.empty()) {
        FILE_LOG(logDEBUG) << "No ConnectionString is configured: the database cannot be reached";
        return nullptr;
    }
    try {
        return std::make_unique<CSqlServerDL>(qm::FromUtf8(connection));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CQMDataLib* UseOrMakeDataLib(CQMDataLib* db, std::unique_ptr<CQMDataLib>& own) {
    if (db != nullptr) {
        return db;
    }
    own = NewDataLib();
    return own.get();
}

std::u16string SqlNumber(long long value) {
    return qm::FromUtf8(std::to_string(value));
}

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
    if (end == nullptr || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(value);
}

}  // namespace switchboard
