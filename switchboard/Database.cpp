/*
 * Builds a CSqlServerDL on the configured connection string. Callers must test the result, because
 * it is null both when the string is empty and when memory for the object runs out.
 */
#include "switchboard/Database.h"

#include <new>

#include "common/Log.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "switchboard/ServerSettings.h"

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

}  // namespace switchboard
