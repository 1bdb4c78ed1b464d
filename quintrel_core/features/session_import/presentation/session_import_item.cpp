/*
 * Works out when an imported log started and names the kinds of duplicate match; a start set in
 * review takes precedence over the one in the file.
 */
#include "quintrel_core/features/session_import/presentation/session_import_item.h"

#include "quintrel_core/features/session_import/domain/import_clock.h"

namespace quintrel {

std::optional<QDateTime> SessionImportItem::startedAt() const
{
    if (startedAtOverride)
        return startedAtOverride;
    // Tested before the dereference below; without a start here, canImport() stays false while no
    // override is set.
    if (!session->metadata.startedAt)
        return std::nullopt;
    return importedSessionClock(session->durationMs(), session->metadata.utcOffsetMinutes, *session->metadata.startedAt)
        .startedAt;
}

std::optional<QDateTime> SessionImportItem::fileTimeOn(const QDate &day) const
{
    if (!session->metadata.utcTimeOfDay)
        return std::nullopt;
    return localTimeOnDay(day, *session->metadata.utcTimeOfDay);
}

QString importDuplicateMatchName(ImportDuplicateMatch match)
{
    switch (match) {
    case ImportDuplicateMatch::fingerprint:
        return QStringLiteral("fingerprint");
    case ImportDuplicateMatch::legacy:
        return QStringLiteral("legacy");
    case ImportDuplicateMatch::batch:
        return QStringLiteral("batch");
    }
    // Reached only by a value without a case above; the result is then a null string.
    return {};
}

} // namespace quintrel
