#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QDate>
#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;
struct ResolvedTrackLayout;

// The session's fastest timed lap; the first of equal ones.
std::optional<SessionLapSummary> bestCountingLap(const SessionRecordingSummary &session);

// Totals of the sessions of one day at one venue.
struct DaySessionSummary {
    int timedLapCount = 0;
    std::chrono::milliseconds timeOnTrack{0};
    int sessionCount = 0;
    int carCount = 0;

    static DaySessionSummary fromSessions(const std::vector<SessionRecordingSummary> &sessions);
    bool operator==(const DaySessionSummary &) const = default;
};

// The sessions of one calendar day at one track layout, in input order.
struct SessionDayVenueGroup {
    QDate date; // the sessions' start as stored: its own year, month and day
    QString trackId;
    QString trackName;
    std::optional<QString> layoutId; // resolved through the catalogue when the sessions name none
    std::optional<QString> layoutName;
    std::vector<SessionRecordingSummary> sessions;

    // "year-month-day-trackId-layoutId", numbers without leading zeros.
    QString key() const;
    // The first of the fastest session bests.
    std::optional<SessionLapSummary> bestLap() const;
    // The session that drove bestLap, or null.
    const SessionRecordingSummary *bestLapSession() const;
    QString displayName() const;

    bool operator==(const SessionDayVenueGroup &) const = default;
};

struct SessionMonthGroup {
    std::vector<SessionDayVenueGroup> days; // in order of their first session

    bool operator==(const SessionMonthGroup &) const = default;
};

// Months and day-venue groups in order of first appearance; nothing is sorted.
std::vector<SessionMonthGroup> groupSessionsByMonth(const std::vector<SessionRecordingSummary> &sessions,
                                                    const RuntimeTrackCatalog &catalog);
std::optional<SessionDayVenueGroup> findDayVenueGroup(const std::vector<SessionRecordingSummary> &sessions,
                                                      const QString &key, const RuntimeTrackCatalog &catalog);

// The layout name the history shows for a session whose layout resolved as given.
std::optional<QString> historyLayoutName(const SessionRecordingSummary &session, const ResolvedTrackLayout &resolved,
                                         const RuntimeTrackCatalog &catalog);

} // namespace quintrel
