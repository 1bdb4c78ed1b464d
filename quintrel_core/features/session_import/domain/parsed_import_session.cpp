/*
 * Answers questions about a filled session by scanning its lists from the front and stopping at
 * the first match; nothing is cached, so each call walks the data again.
 */
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <algorithm>

namespace quintrel {

std::optional<QString> channelSourceLabel(const ChannelSourceLabels &labels, const QString &fieldId)
{
    for (const auto &[key, value] : labels) {
        if (key == fieldId)
            return value;
    }
    return std::nullopt;
}

bool ParsedImportSession::hasGps() const
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (samples.hasGps(i))
            return true;
    }
    return false;
}

bool ParsedImportSession::hasObd() const
{
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (samples.hasEngineField(i))
            return true;
    }
    // Without an engine field in the samples, a canonical series still counts, unless it is empty
    // or holds heart rate.
    return std::any_of(canonicalSeries.begin(), canonicalSeries.end(), [](const ParsedImportExtraChannel &c) {
        return !c.values.isEmpty() && c.id != QLatin1String("heart_rate");
    });
}

// The pointer leads into canonicalSeries, so it must not outlive the session or a change to that
// list.
const ParsedImportExtraChannel *ParsedImportSession::canonicalSeriesFor(const QString &id) const
{
    for (const auto &series : canonicalSeries) {
        if (series.id == id && !series.values.isEmpty())
            return &series;
    }
    return nullptr;
}

} // namespace quintrel
