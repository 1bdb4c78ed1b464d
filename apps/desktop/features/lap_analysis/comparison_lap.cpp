/*
 * Names the origins of comparison laps and builds the key that gives a lap its identity. The
 * constructor stores its arguments, then derives the key once from the origin, the session id and
 * the lap's number and start. Equality and hashing use that key alone.
 */
#include "apps/desktop/features/lap_analysis/comparison_lap.h"

namespace quintrel {

QString enumName(ComparisonLapOrigin origin)
{
    switch (origin) {
    case ComparisonLapOrigin::thisSession:
        return QStringLiteral("thisSession");
    case ComparisonLapOrigin::ownSession:
        return QStringLiteral("ownSession");
    case ComparisonLapOrigin::friendSession:
        return QStringLiteral("friendSession");
    case ComparisonLapOrigin::optimalLap:
        return QStringLiteral("optimalLap");
    case ComparisonLapOrigin::optimalLapToday:
        return QStringLiteral("optimalLapToday");
    case ComparisonLapOrigin::videoOptimalToday:
        break;
    }
    // Shared exit for the last origin and for a value outside the enum.
    return QStringLiteral("videoOptimalToday");
}

QString nameOf(ComparisonLapOrigin origin) { return QStringLiteral("ComparisonLapOrigin.") + enumName(origin); }

bool isOptimalOrigin(ComparisonLapOrigin origin)
{
    return origin == ComparisonLapOrigin::optimalLap || origin == ComparisonLapOrigin::optimalLapToday
        || origin == ComparisonLapOrigin::videoOptimalToday;
}

ComparisonLap::ComparisonLap(SessionRecordingSummaryPtr session, SessionLapSummary lap, ComparisonLapOrigin origin,
                             std::optional<QString> ownerUid, std::optional<QString> ownerDisplayName)
    : m_session(std::move(session))
    , m_lap(std::move(lap))
    , m_origin(origin)
    , m_ownerUid(std::move(ownerUid))
    , m_ownerDisplayName(std::move(ownerDisplayName))
{
    // Lap 3 starting at 61000 ms gives "3-61000". The members are read here because the parameters
    // have been moved from.
    const QString lapPart = QString::number(m_lap.number) + u'-' + QString::number(m_lap.startedAtMs);
    switch (m_origin) {
    case ComparisonLapOrigin::thisSession:
        m_key = lapPart;
        break;
    // Stitched laps are keyed by session alone, so one rebuilt with other times keeps its key.
    case ComparisonLapOrigin::optimalLap:
        m_key = QStringLiteral("optimal/") + m_session->id;
        break;
    case ComparisonLapOrigin::optimalLapToday:
        m_key = QStringLiteral("optimal-today/") + m_session->id;
        break;
    case ComparisonLapOrigin::videoOptimalToday:
        m_key = QStringLiteral("video-optimal-today/") + m_session->id;
        break;
    case ComparisonLapOrigin::ownSession:
    case ComparisonLapOrigin::friendSession:
        // With no owner, lap 3 of session s1 becomes "own/s1/3-61000".
        m_key = m_ownerUid.value_or(QStringLiteral("own")) + u'/' + m_session->id + u'/' + lapPart;
        break;
    }
}

} // namespace quintrel
