#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Whether an existing session database opens as a database, checked before any store
// touches it; a missing file is fine (it is created on first use). Gives the reason when
// it does not open. Changes nothing in the file.
std::optional<QString> sessionDatabaseOpenFailure(const QString &databaseFile);

} // namespace quintrel
