#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class FriendsRepository;
class LeaderboardRepository;
class RuntimeTrackCatalog;
class UnitPreferences;

enum class LeaderboardScope { global, friends };

// The state behind the leaderboards pane: the track layout and scope looked at, the board's
// rows and the member's own track keys. Once per model it asks the backend to build the
// member's rows from older sessions and reloads when that has settled. UI thread only; logs to
// "community_leaderboard"; no operation throws. The repositories, units and catalogue must
// outlive it; operations still running when it goes finish without touching it.
class LeaderboardViewModel final : public ChangeNotifier {
public:
    LeaderboardViewModel(FriendsRepository &friends, LeaderboardRepository &leaderboards, QString myUid, UnitPreferences &units,
        RuntimeTrackCatalog &catalog, TrackListLoader loadCatalog = loadSharedTrackCatalog);
    ~LeaderboardViewModel() override;

    QCoro::Task<> initialize();
    QCoro::Task<> load();
    QCoro::Task<> setScope(LeaderboardScope scope);
    QCoro::Task<> selectTrack(TestTrack track);
    // Fills the runtime catalogue when it is empty.
    QCoro::Task<> ensureTrackCatalog();
    QCoro::Task<> refreshSpeedUnit();

    LeaderboardScope scope() const { return m_scope; }
    const std::optional<TestTrack> &selectedTrack() const { return m_selectedTrack; }
    const std::vector<LeaderboardEntry> &entries() const { return m_entries; }
    const QSet<QString> &myTrackKeys() const { return m_myTrackKeys; }
    bool isLoading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }
    const QString &myUid() const { return m_myUid; }
    SpeedUnit speedUnit() const { return m_speedUnit; }
    bool canQuery() const;
    bool canUseFriendsScope() const { return !m_myUid.isEmpty(); }
    // Catalogue layouts with a layout id, custom tracks left out, in catalogue order.
    std::vector<TestTrack> selectableTracks() const;

    void dispose() override;

private:
    // Disposal drops the token too, so an expired one means disposed or destroyed.
    static bool gone(const std::weak_ptr<bool> &alive) { return alive.expired(); }
    QCoro::Task<> loadTrackKeys();
    void resolveSelectedTrack();
    static QCoro::Task<> requestBackfill(LeaderboardViewModel *model, std::weak_ptr<bool> alive);
    void watchBackfill();

    FriendsRepository &m_friends;
    LeaderboardRepository &m_leaderboards;
    UnitPreferences &m_units;
    RuntimeTrackCatalog &m_catalog;
    TrackListLoader m_loadCatalog;
    QString m_myUid;
    LeaderboardScope m_scope = LeaderboardScope::global;
    std::optional<TestTrack> m_selectedTrack;
    std::vector<LeaderboardEntry> m_entries;
    QSet<QString> m_myTrackKeys;
    SpeedUnit m_speedUnit = SpeedUnit::mph;
    bool m_loading = false;
    bool m_loadFailed = false;
    qint64 m_loadGeneration = 0;
    qint64 m_unitGeneration = 0;
    bool m_backfillRequested = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Subscription m_backfillWatch;
};

} // namespace quintrel
