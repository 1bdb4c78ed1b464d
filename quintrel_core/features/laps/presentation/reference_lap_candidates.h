#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

class CommunityProfileRepository;
class DataShareRepository;
class RuntimeTrackCatalog;

// Which laps of other sessions, own or shared by friends, a lap can be compared with. Every
// candidate is judged against the analysed session and lap. Nothing here writes.

struct ReferenceLapPick {
    SessionLapSummary lap;
    SessionRecordingSummary session;
    bool operator==(const ReferenceLapPick &) const = default;
};

// One friend who shares at least one compatible session with a selectable lap.
struct FriendReferenceSessions {
    QString uid;
    std::optional<CommunityProfile> profile; // none when it could not be found
    QList<SessionRecordingSummary> sessions; // newest first
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSource;
    SessionLapSummary fastestLap;
    SessionRecordingSummary fastestSession;

    // The profile's trimmed display name, else the uid. Shown as plain text.
    QString displayName() const;
};

// a is on b's track layout.
bool isReferenceCompatibleSession(const SessionRecordingSummary &a, const SessionRecordingSummary &b, const RuntimeTrackCatalog &catalog);

// The candidate's timed laps of positive duration that end within the session, in lap order,
// the analysed lap itself left out.
QList<SessionLapSummary> selectableReferenceLaps(
    const SessionRecordingSummary &candidate, const SessionRecordingSummary &analysed, const SessionLapSummary &analysedLap);

// The shortest lap; the first of equals.
std::optional<SessionLapSummary> fastestReferenceLap(const QList<SessionLapSummary> &laps);

// The shortest selectable lap across the candidates; among equal times the earlier session.
std::optional<ReferenceLapPick> fastestSelectableReferenceLap(
    const QList<SessionRecordingSummary> &candidates, const SessionRecordingSummary &analysed, const SessionLapSummary &analysedLap);

using ReferenceSessionLoader = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;

// The compatible own sessions with a selectable lap, newest first; the loader's failure fails it.
QCoro::Task<QList<SessionRecordingSummary>> loadOwnedReferenceSessions(SessionRecordingSummary analysed, bool includeAnalysedSession,
    SessionLapSummary analysedLap, ReferenceSessionLoader loadSessions, const RuntimeTrackCatalog &catalog);

// One entry per friend who shares a compatible session with a selectable lap, fastest friend
// first. Each friend is read on its own; a friend's failure leaves that friend out, and only
// when every sharer fails does the load fail. ownerUid: the friend who owns the analysed session.
QCoro::Task<std::vector<FriendReferenceSessions>> loadFriendReferenceSessions(SessionRecordingSummary analysed,
    DataShareRepository &shares, std::optional<QString> ownerUid, SessionLapSummary analysedLap, CommunityProfileRepository &profiles,
    const RuntimeTrackCatalog &catalog);

// Every sharer failed to read.
class FriendReferenceSessionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quintrel
