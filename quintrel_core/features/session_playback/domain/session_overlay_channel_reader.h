#pragma once

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/session_playback/domain/lazy_value.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace quintrel {

class SessionPlaybackData;
class SessionStreamSource;
struct SessionCanBusChannelData;
struct SessionRecordingSummary;

struct OverlayChannelReading {
    QString label;
    QString value;
    bool operator==(const OverlayChannelReading &) const = default;
};

struct OverlayChannelOption {
    QString channelId;
    bool operator==(const OverlayChannelOption &) const = default;
};

// Reads a recorded lap channel or a CAN-bus channel of one session by its channel id. One
// reader per playback data (SessionPlaybackData::channelReader), so every frame of an export
// shares its series; its caches only grow.
class SessionOverlayChannelReader {
public:
    explicit SessionOverlayChannelReader(const SessionPlaybackData &data) : m_data(data) {}

    static const SessionOverlayChannelReader &of(const SessionPlaybackData &data);

    std::optional<OverlayChannelReading> readAt(const QString &channelId, const std::optional<SessionGpsSample> &gps,
                                                qint64 telemetryMs, const QHash<QString, QString> &recordedChannelLabels) const;
    bool records(const QString &channelId) const;

    // Whole numbers below 1e9 without decimals; else 0, 1 or 2 decimals by magnitude.
    static QString compactNumber(double value);
    // "coolantTemperature" reads "coolant temperature".
    static QString labelFromName(const QString &name);

private:
    struct Series {
        std::vector<qint64> timesMs;
        std::vector<double> values;
    };

    bool recordsField(RecordedLapChannel channel) const;
    const Series &obdSeriesOf(RecordedLapChannel channel) const;
    std::optional<QString> extraIdOf(const QString &key) const;
    std::optional<OverlayChannelReading> readExtra(const std::optional<QString> &id, const QString &label, qint64 t) const;
    QString format(std::optional<double> value, const QString &unit, const QString &name) const;

    const SessionPlaybackData &m_data;
    std::array<LazyValue<bool>, kRecordedLapChannelCount> m_gpsReads;
    std::array<LazyValue<Series>, kRecordedLapChannelCount> m_obdSeries;
    mutable std::mutex m_extraMutex;
    mutable QHash<QString, std::optional<QString>> m_extraIds;
};

std::vector<OverlayChannelOption> recordedOverlayChannelOptions();

// The session's CAN-bus channels, or none when loading fails (reported under the scope).
QCoro::Task<SessionCanBusChannelData> loadCanBusChannelsOrEmpty(SessionStreamSource &repository,
                                                                SessionRecordingSummary session, QString scope);

} // namespace quintrel
