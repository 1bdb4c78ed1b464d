#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"
#include "quintrel_core/features/session_import/domain/import_channel_mapping.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QList>

#include <utility>

namespace quintrel {

struct PlausibleReadings {
    qint64 rejected = 0;
    QList<qint64> elapsedMs;
    QList<double> values;
};

// Keeps the readings plausible for the target; readings past the shorter list are ignored.
PlausibleReadings filterToPlausibleRange(ImportChannelTarget target, const QList<qint64> &elapsedMs,
                                         const QList<double> &values);

// The session that is actually imported under the mapping; the empty mapping returns the input.
ParsedImportSessionPtr applyImportChannelMapping(const ParsedImportSessionPtr &session,
                                                 const ImportChannelMapping &mapping);

using ImportOutOfRangeCounts = QList<std::pair<ImportChannelTarget, qint64>>;
// Per target, how many readings the mapping would reject, without building anything.
ImportOutOfRangeCounts mappedReadingsOutOfRange(const ParsedImportSession &session,
                                                const ImportChannelInventory &inventory,
                                                const ImportChannelMapping &mapping);
QList<ImportWarning> previewImportChannelMappingWarnings(const ImportChannelInventory &inventory,
                                                         const ImportChannelMapping &mapping,
                                                         const ImportOutOfRangeCounts &outOfRange);

} // namespace quintrel
