/*
 * Maps each source application to its id and label through one table, read by position when going
 * from the application and by search when going from the id.
 */
#include "quintrel_core/features/session_import/domain/import_source_app.h"

#include <array>

namespace quintrel {

namespace {
struct AppText {
    ImportSourceApp app;
    const char *id;
    const char *label;
};
// Rows must stand in the enumeration's order, since the enumerator's value is the index: gpx is 3,
// so kApps[3] must be its row. A new enumerator needs its row at the matching place.
constexpr std::array<AppText, 8> kApps{{
    {ImportSourceApp::raceChrono, "racechrono", "RaceChrono"},
    {ImportSourceApp::trackAddict, "trackaddict", "TrackAddict"},
    {ImportSourceApp::harrysLapTimer, "harrys_laptimer", "Harry's LapTimer"},
    {ImportSourceApp::gpx, "gpx", "GPX"},
    {ImportSourceApp::vbo, "vbo", "VBO"},
    {ImportSourceApp::nmea, "nmea", "NMEA"},
    {ImportSourceApp::aim, "aim", "AiM CSV"},
    {ImportSourceApp::unknown, "unknown", "Unknown"},
}};
} // namespace

QString importSourceAppId(ImportSourceApp app)
{
    return QString::fromLatin1(kApps[static_cast<size_t>(app)].id);
}

QString importSourceAppLabel(ImportSourceApp app)
{
    return QString::fromUtf8(kApps[static_cast<size_t>(app)].label);
}

ImportSourceApp importSourceAppFromId(const QString &id)
{
    for (const auto &entry : kApps) {
        if (id == QLatin1String(entry.id))
            return entry.app;
    }
    return ImportSourceApp::unknown;
}

} // namespace quintrel
