#pragma once

#include <QtCore/QString>

namespace quintrel {

// The application or format a session came from; the id is stored with imported sessions.
enum class ImportSourceApp { raceChrono, trackAddict, harrysLapTimer, gpx, vbo, nmea, aim, unknown };

QString importSourceAppId(ImportSourceApp app);
QString importSourceAppLabel(ImportSourceApp app);
// Exact, case-sensitive match on the id; unknown when none matches.
ImportSourceApp importSourceAppFromId(const QString &id);

} // namespace quintrel
