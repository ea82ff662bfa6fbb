/*
 * Supplies defaults for data access: row queries fail unless a derived class overrides them, and
 * the backend is parsed afresh from the stored connection string.
 */
#include "common/QMDataLib.h"

#include "common/StringUtil.h"

CQMDataLib::~CQMDataLib() = default;

bool CQMDataLib::Query(const std::u16string&, const qm::SqlParams&, qm::SqlRows&) {
    return false;
}

bool CQMDataLib::QueryValue(const std::u16string&, const qm::SqlParams&, std::u16string&) {
    return false;
}

void CQMDataLib::SetConnectionString(const std::u16string& connectionString) {
    m_connectionString = connectionString;
}

qm::SqlBackend CQMDataLib::GetBackend() const {
    return qm::ParseConnectionString(qm::ToUtf8(m_connectionString)).backend;
}
