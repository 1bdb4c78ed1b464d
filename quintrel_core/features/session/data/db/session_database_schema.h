#pragma once

#include "quintrel_core/platform/log_bridge.h"

#include <stdexcept>
#include <vector>

namespace quintrel {

class SqliteConnection;

// The file was written by a newer build; it is left untouched.
class SessionDatabaseSchemaTooNewError : public std::runtime_error {
public:
    explicit SessionDatabaseSchemaTooNewError(qint64 storedVersion);
    qint64 storedVersion() const { return m_storedVersion; }

private:
    qint64 m_storedVersion;
};

// Brings a connection to schema version 25 before it serves anything else.
class SessionDatabaseSchema {
public:
    static constexpr qint64 schemaVersion = 25;
    static constexpr qint64 gpsTimeCalibrationEraStartMs = 1791936000000;
    static constexpr qint64 multiCameraEraStartMs = 1784073600000;

    // Creates, upgrades or refuses the file, then turns on foreign keys and write-ahead logging.
    // The records it wants logged are appended to log (it may run off the UI thread).
    static void open(SqliteConnection &db, std::vector<LogRecord> &log);

    static qint64 forgetCloudHashesOfRowsMissingGpsTimeCalibration(SqliteConnection &db);
    static qint64 forgetCloudHashesOfRowsMissingCameras(SqliteConnection &db);
};

} // namespace quintrel
