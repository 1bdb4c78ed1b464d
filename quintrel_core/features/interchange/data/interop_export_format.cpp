/*
 * Maps each interchange format to its file extension and its fixed button name. Neither switch has
 * a default, so a value that matches no enumerator drops through to the final return and gives an
 * empty string.
 */
#include "quintrel_core/features/interchange/data/interop_export_format.h"

namespace quintrel {

QString extension(InteropExportFormat format)
{
    switch (format) {
    case InteropExportFormat::vbo:
        return QStringLiteral("vbo");
    case InteropExportFormat::raceRenderCsv:
        return QStringLiteral("csv");
    case InteropExportFormat::gpx:
        return QStringLiteral("gpx");
    }
    return {};
}

QString label(InteropExportFormat format)
{
    switch (format) {
    case InteropExportFormat::vbo:
        return QStringLiteral("VBO");
    case InteropExportFormat::raceRenderCsv:
        return QStringLiteral("RaceRender CSV");
    case InteropExportFormat::gpx:
        return QStringLiteral("GPX");
    }
    return {};
}

} // namespace quintrel
