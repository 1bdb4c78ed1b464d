/*
 * Turns a channel id and a moment of a session into a label and a formatted value. readAt first
 * tries the id as a recorded lap channel, read from the caller's GPS sample or from a cached
 * series of vehicle readings, and falls back to the CAN-bus channels when the id is not one or the
 * session has no finite reading for it. The records method makes the same choices without a time,
 * so it is true exactly when readAt would give a reading. Both share the lazy series and the
 * locked id cache, which const methods fill on demand.
 */
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/platform/log_bridge.h"

#include <cmath>

namespace quintrel {

namespace {

// Stands for a value that is missing or not finite at the asked time, as opposed to a channel that
// gives no reading at all.
const QString kUnknownChannelValue = QStringLiteral("--");

// Keeps only ASCII letters and digits in lower case, so "Oil_Temp 2" and "oilTemp2" both give
// "oiltemp2". Text with none of these gives an empty key, which callers must not treat as a match.
QString looseChannelKey(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text.toLower())
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}

// Largest index whose time is at or before t; none before the first time.
std::optional<size_t> lastAtOrBefore(const std::vector<qint64> &times, qint64 t)
{
    // This test also guarantees that upper_bound lands past the first element, so the subtraction
    // below cannot wrap around.
    if (times.empty() || t < times.front())
        return std::nullopt;
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    // With times 10, 20, 20, 30 and t = 20, upper_bound stops at index 3 and the result is 2, the
    // last of the equal times.
    return static_cast<size_t>(it - times.begin()) - 1;
}

} // namespace

const SessionOverlayChannelReader &SessionOverlayChannelReader::of(const SessionPlaybackData &data)
{
    return data.channelReader();
}

QString SessionOverlayChannelReader::compactNumber(double value)
{
    const double magnitude = std::abs(value);
    // The bound keeps the cast to an integer in range; infinity fails it and goes on to the
    // general formatting.
    if (value == std::trunc(value) && magnitude < 1e9)
        return QString::number(static_cast<qint64>(value));
    // The decimals follow the size before rounding: 123.4 gives "123", 12.34 gives "12.3", 1.234
    // gives "1.23", and 99.96 gives "100.0".
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
    return QString::number(value, 'f', decimals);
}

// Every ASCII capital starts a new word, so a run of capitals is split letter by letter:
// "engineRPM" reads "engine r p m". The final trim drops the space that a leading capital would
// add.
QString SessionOverlayChannelReader::labelFromName(const QString &name)
{
    QString out;
    for (const QChar c : name) {
        if (c >= u'A' && c <= u'Z') {
            out.append(u' ');
            out.append(c.toLower());
        } else {
            out.append(c);
        }
    }
    return out.trimmed();
}

// One finite reading anywhere in the session is enough. GPS channels stop at the first such row,
// while the others reuse the series that readAt needs anyway.
bool SessionOverlayChannelReader::recordsField(RecordedLapChannel channel) const
{
    if (!recordedLapChannelFromGps(channel))
        return !obdSeriesOf(channel).timesMs.empty();
    return m_gpsReads[static_cast<size_t>(channel)].get([&] {
        for (const auto &row : m_data.gpsSamples())
            if (const auto v = readRecordedLapChannelGps(channel, row); v && std::isfinite(*v))
                return true;
        return false;
    });
}

// Collects the finite readings of one channel with their times as two parallel arrays. The first
// pass only counts, so each array is allocated once. The samples must be in time order, because
// lastAtOrBefore does a binary search on the result.
const SessionOverlayChannelReader::Series &SessionOverlayChannelReader::obdSeriesOf(RecordedLapChannel channel) const
{
    return m_obdSeries[static_cast<size_t>(channel)].get([&] {
        const auto &samples = m_data.obdSamples();
        size_t count = 0;
        for (const auto &s : samples)
            if (const auto v = readRecordedLapChannel(channel, s); v && std::isfinite(*v))
                ++count;
        Series series;
        series.timesMs.reserve(count);
        series.values.reserve(count);
        for (const auto &s : samples)
            if (const auto v = readRecordedLapChannel(channel, s); v && std::isfinite(*v)) {
                series.timesMs.push_back(s.elapsedMs());
                series.values.push_back(*v);
            }
        return series;
    });
}

// Finds the CAN-bus id meant by a key, trying an exact id, then an id equal in loose form, then a
// label equal in loose form. Misses are cached too, so an unknown key is searched for once.
std::optional<QString> SessionOverlayChannelReader::extraIdOf(const QString &key) const
{
    // The lock covers the search as well as the insert, so two threads cannot change the hash at
    // once or resolve the same key twice.
    const std::lock_guard lock(m_extraMutex);
    if (const auto it = m_extraIds.constFind(key); it != m_extraIds.constEnd())
        return *it;
    const auto match = [&]() -> std::optional<QString> {
        const QStringList &ids = m_data.canBusChannels().channelNames;
        if (ids.contains(key))
            return key;
        const QString loose = looseChannelKey(key);
        if (loose.isEmpty())
            return std::nullopt;
        for (const auto &id : ids)
            if (looseChannelKey(id) == loose)
                return id;
        // Among loose ids the first match wins, but two different ids with the same label give no
        // match. The same id listed twice does not count as a conflict.
        std::optional<QString> byLabel;
        for (const auto &id : ids)
            if (looseChannelKey(overlayExtraChannelLabel(id)) == loose) {
                if (byLabel && *byLabel != id)
                    return std::nullopt; // ambiguous
                byLabel = id;
            }
        return byLabel;
    }();
    m_extraIds.insert(key, match);
    return match;
}

QString SessionOverlayChannelReader::format(std::optional<double> value, const QString &unit, const QString &name) const
{
    if (!value || !std::isfinite(*value))
        return kUnknownChannelValue;
    return m_data.displayUnits()
        .formatChannelValue(unit.isEmpty() ? std::nullopt : std::optional<QString>(unit), name, &compactNumber, *value)
        .textWithUnit();
}

// No value at time t still gives a reading with the placeholder text; nothing is returned only
// when the id is unknown or has no stored values.
std::optional<OverlayChannelReading> SessionOverlayChannelReader::readExtra(const std::optional<QString> &id,
                                                                            const QString &label, qint64 t) const
{
    if (!id)
        return std::nullopt;
    const auto &can = m_data.canBusChannels();
    const auto times = can.timesMsByChannel.constFind(*id);
    const auto values = can.valuesByChannel.constFind(*id);
    if (times == can.timesMsByChannel.constEnd() || values == can.valuesByChannel.constEnd() || values->isEmpty())
        return std::nullopt;
    std::optional<double> value;
    if (!times->isEmpty() && t >= times->front()) {
        const auto it = std::upper_bound(times->begin(), times->end(), t);
        // Before the first time the value stays empty. The size test below covers a channel with
        // more times than values.
        const qsizetype index = (it - times->begin()) - 1;
        if (index < values->size())
            value = (*values)[index];
    }
    return OverlayChannelReading{label, format(value, can.unitByChannel.value(*id), *id)};
}

// The label map is keyed by the channel's enum name, not by its trace id. A known channel that
// falls back to CAN-bus data keeps the label chosen here.
std::optional<OverlayChannelReading> SessionOverlayChannelReader::readAt(const QString &channelId,
                                                                         const std::optional<SessionGpsSample> &gps,
                                                                         qint64 t,
                                                                         const QHash<QString, QString> &labels) const
{
    const auto channel = recordedChannelForTraceId(channelId);
    if (!channel)
        return readExtra(extraIdOf(channelId), overlayExtraChannelLabel(channelId), t);
    const QString name = enumName(*channel);
    const QString label = labels.contains(name) ? labels.value(name) : labelFromName(name);
    if (!recordsField(*channel))
        return readExtra(extraIdOf(name), label, t);
    std::optional<double> value;
    if (recordedLapChannelFromGps(*channel)) {
        if (gps)
            value = readRecordedLapChannelGps(*channel, *gps);
    } else {
        const auto &series = obdSeriesOf(*channel);
        // The last reading is held however old it is, with no interpolation and no limit on the
        // gap.
        if (const auto index = lastAtOrBefore(series.timesMs, t))
            value = series.values[*index];
    }
    return OverlayChannelReading{label, format(value, recordedLapChannelUnit(*channel), name)};
}

bool SessionOverlayChannelReader::records(const QString &channelId) const
{
    const auto channel = recordedChannelForTraceId(channelId);
    if (channel && recordsField(*channel))
        return true;
    const auto id = extraIdOf(channel ? enumName(*channel) : channelId);
    if (!id)
        return false;
    const auto &can = m_data.canBusChannels();
    // These tests mirror the ones in readExtra and must change together with them.
    return can.timesMsByChannel.contains(*id) && !can.valuesByChannel.value(*id).isEmpty();
}

std::vector<OverlayChannelOption> recordedOverlayChannelOptions()
{
    std::vector<OverlayChannelOption> out;
    // Lists every recorded channel, whether or not a session has data for it. The cast needs the
    // enum values to run from 0 without gaps.
    for (int i = 0; i < kRecordedLapChannelCount; ++i)
        out.push_back({recordedTraceSeriesId(static_cast<RecordedLapChannel>(i))});
    return out;
}

// The session and scope are taken by value so they live as long as the coroutine; the repository
// is a reference and must outlive the task.
QCoro::Task<SessionCanBusChannelData> loadCanBusChannelsOrEmpty(SessionStreamSource &repository,
                                                                SessionRecordingSummary session, QString scope)
{
    std::exception_ptr failure;
    try {
        co_return co_await repository.loadCanBusChannels(session);
    } catch (...) {
        // The exception is kept so that reporting happens after the handler has ended.
        failure = std::current_exception();
    }
    logbridge::reportable(scope, failure, QStringLiteral("extra_channels_load_failed"),
                          QStringLiteral("extra_channels_load_failed"), Json{{"session", toStd(session.id)}});
    co_return SessionCanBusChannelData{};
}

} // namespace quintrel
