/*
 * Builds the database's tables and indexes by running the built-in script for the connection's
 * backend, one statement at a time inside one transaction, and logs which step failed.
 */
#include "common/DatabaseSchema.h"

#include "common/Log.h"
#include "common/QMDataLib.h"
#include "common/SqlScript.h"
#include "common/StringUtil.h"

namespace qm {

bool CreateSchema(CQMDataLib& db) {
    const std::string script = SchemaScript(db.GetBackend());
    if (script.empty()) {
        FILE_LOG(logERROR) << "No database schema for this connection string's provider";
        return false;
    }
    if (!db.BeginTransaction()) {
        FILE_LOG(logERROR) << "Cannot open the database to create its schema";
        return false;
    }
    for (const std::string& statement : SplitSqlStatements(script)) {
        if (!db.Execute(FromUtf8(statement))) {
            FILE_LOG(logERROR) << "Creating the database schema failed at: " << statement;
            // Rolling back here undoes the statements that already ran, so a failure halfway
            // leaves no partial schema.
            db.AbortTransaction();
            return false;
        }
    }
    if (!db.CommitTransaction()) {
        FILE_LOG(logERROR) << "Creating the database schema failed at its commit";
        return false;
    }
    return true;
}

}  // namespace qm
