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
    return std::any_of(samples.begin(), samples.end(), [](const ParsedImportSample &s) { return s.hasGps(); });
}

bool ParsedImportSession::hasObd() const
{
    if (std::any_of(samples.begin(), samples.end(), [](const ParsedImportSample &s) { return s.hasEngineField(); }))
        return true;
    return std::any_of(canonicalSeries.begin(), canonicalSeries.end(), [](const ParsedImportExtraChannel &c) {
        return !c.values.isEmpty() && c.id != QLatin1String("heart_rate");
    });
}

const ParsedImportExtraChannel *ParsedImportSession::canonicalSeriesFor(const QString &id) const
{
    for (const auto &series : canonicalSeries) {
        if (series.id == id && !series.values.isEmpty())
            return &series;
    }
    return nullptr;
}

} // namespace quintrel
