/*
 * Builds ready-made laps and a session for tests, and pins the process time zone while a test
 * depends on local time. Callers take the sample session and overwrite the fields they examine.
 * The zone guard changes the environment of the whole process, so it has to stay in scope until
 * the last local-time check has run.
 */
#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

namespace quintrel::testing {

inline SessionLapSummary lap(int number, qint64 durationMs, SessionLapType type = SessionLapType::timed,
                             bool isBest = false, std::optional<QList<int>> missed = std::nullopt)
{
    // The lap starts at 0 and ends at its duration, so several laps built this way overlap in
    // time.
    return SessionLapSummary{number, 0, durationMs, durationMs, type, isBest, std::move(missed)};
}

inline SessionRecordingSummary sampleSession()
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("session-1");
    s.carId = QStringLiteral("car-1");
    s.carName = QStringLiteral("Hatch");
    s.trackId = QStringLiteral("track-1");
    s.trackName = QStringLiteral("Ring");
    s.weatherCondition = QStringLiteral("dry");
    s.startedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    s.stoppedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC);
    s.telemetrySampleCount = 1200;
    return s;
}

// Runs the body with TZ set to a fixed zone and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone) : previous_(qgetenv("TZ")), hadPrevious_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // A TZ that was set but empty reads the same as an unset one in previous_, so the flag
        // decides between restoring and removing.
        if (hadPrevious_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray previous_;
    bool hadPrevious_;
};

} // namespace quintrel::testing
