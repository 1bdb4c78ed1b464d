/*
 * Settles which readings of a session count as heart rate. A non-empty series already bound under
 * the heart rate id wins and is only range-filtered; otherwise a single extra channel recognised
 * by unit or name is promoted, if its readings look the part. Sessions are treated as immutable:
 * each change is made on a copy, and the pointer passed in comes back when there is nothing to
 * change.
 */
#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"

#include "quintrel_core/features/session_import/domain/import_channel_mapping_apply.h"

#include <QtCore/QSet>

namespace quintrel {

namespace {

const QString kHeartRate = QStringLiteral("heart_rate");

// Zeros are left out of the total, so a sensor dropping to zero does not disqualify the channel.
// With 100 readings of which 20 are zero, 80 count and at least 72 must have been kept.
bool readsLikeHeartRate(const QList<double> &readings, qint64 kept)
{
    // Without this an all-zero channel with nothing kept would pass, as 0 >= 0.9 * 0 holds.
    if (kept == 0)
        return false;
    qint64 nonZero = 0;
    for (double v : readings)
        nonZero += v != 0.0 ? 1 : 0; // NaN counts as non-zero
    return double(kept) >= 0.9 * double(nonZero);
}

// Filters a bound series in place. If no reading survives, the series is removed rather than left
// empty, and the warning still carries the number rejected.
ParsedImportSessionPtr withPlausibleHeartRate(const ParsedImportSessionPtr &session, qsizetype seriesIndex)
{
    const ParsedImportExtraChannel &series = session->canonicalSeries[seriesIndex];
    PlausibleReadings kept = filterToPlausibleRange(ImportChannelTarget::heartRate, series.elapsedMs, series.values);
    if (kept.rejected == 0)
        return session;
    auto result = std::make_shared<ParsedImportSession>(*session);
    if (kept.values.isEmpty())
        result->canonicalSeries.removeAt(seriesIndex);
    else
        result->canonicalSeries[seriesIndex] = {series.id, series.unit, std::move(kept.elapsedMs), std::move(kept.values)};
    result->warnings.append(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, kept.rejected));
    return result;
}

} // namespace

bool isRecognisedHeartRateChannel(const ParsedImportExtraChannel &channel)
{
    // The unit decides first, so a channel in bpm is accepted whatever its id.
    const QString unit = channel.unit.trimmed().toLower();
    if (unit == QLatin1String("bpm") || unit == QLatin1String("beats/min"))
        return true;
    QString id = channel.id;
    // Both suffixes are four characters long, which chop(4) relies on. At most one is cut:
    // "driver_hr_bpm" becomes "driver_hr" and is found below.
    for (const char *suffix : {"_bpm", "_hrm"}) {
        if (id.endsWith(QLatin1String(suffix))) {
            id.chop(4);
            break;
        }
    }
    static const QSet<QString> names{"heart_rate", "heartrate", "heart", "hr", "bpm", "pulse", "hrm",
                                     "heart_rate_monitor", "driver_heart_rate", "driver_hr"};
    return names.contains(id);
}

ParsedImportSessionPtr bindRecognisedHeartRate(const ParsedImportSessionPtr &session)
{
    for (qsizetype i = 0; i < session->canonicalSeries.size(); ++i) {
        const auto &series = session->canonicalSeries[i];
        // The search ends at the first bound series with values; extra channels are not considered
        // even if filtering then removes it.
        if (series.id == kHeartRate && !series.values.isEmpty())
            return withPlausibleHeartRate(session, i);
    }
    qsizetype candidate = -1;
    int candidates = 0;
    for (qsizetype i = 0; i < session->extraChannels.size(); ++i) {
        const auto &channel = session->extraChannels[i];
        if (!channel.values.isEmpty() && isRecognisedHeartRateChannel(channel)) {
            candidate = i;
            ++candidates;
        }
    }
    // With two or more candidates there is no telling which is meant, so none is promoted and all
    // stay extra channels.
    if (candidates != 1)
        return session;
    const ParsedImportExtraChannel channel = session->extraChannels[candidate];
    PlausibleReadings kept = filterToPlausibleRange(ImportChannelTarget::heartRate, channel.elapsedMs, channel.values);
    if (!readsLikeHeartRate(channel.values, qint64(kept.values.size())))
        return session;
    auto result = std::make_shared<ParsedImportSession>(*session);
    if (kept.rejected > 0)
        result->warnings.append(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, kept.rejected));
    // The channel moves rather than being copied, so the same readings do not appear both as heart
    // rate and as an extra.
    result->extraChannels.removeAt(candidate);
    result->canonicalSeries.append(ParsedImportExtraChannel{kHeartRate, QStringLiteral("bpm"),
                                                            std::move(kept.elapsedMs), std::move(kept.values)});
    bool labelled = false;
    // An existing label is overwritten, otherwise one is appended, so heart rate is labelled with
    // the id of the channel it came from.
    for (auto &[key, value] : result->channelSourceLabels) {
        if (key == kHeartRate) {
            value = channel.id;
            labelled = true;
        }
    }
    if (!labelled)
        result->channelSourceLabels.append({kHeartRate, channel.id});
    return result;
}

} // namespace quintrel
