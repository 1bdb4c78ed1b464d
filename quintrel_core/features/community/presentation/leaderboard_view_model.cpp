/*
 * Drives a leaderboard pane: holds the chosen track layout and scope, loads the matching rows and
 * keeps them with the loading and failure flags. initialize() fetches the speed unit, catalogue
 * and track keys, then matches the selected track to the catalogue and loads. setScope(),
 * selectTrack() and a settled backfill come back through the same load(), where a generation
 * number lets the newest call alone store its result. Work that touches the model after a wait
 * first checks a weak token that expires on disposal.
 */
#include "quintrel_core/features/community/presentation/leaderboard_view_model.h"

#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/domain/leaderboard_repository.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

namespace quintrel {

namespace {

AppLogger &boardLog() { return AppLog::of(QStringLiteral("community_leaderboard")); }

// The failure being handled; call inside a catch block.
Json boardFailureFields() { return Json {{"errorType", toStd(ErrorInfo::current().typeName)}}; }

Json boardFailureFields(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return boardFailureFields();
    }
}

} // namespace

LeaderboardViewModel::LeaderboardViewModel(FriendsRepository &friends, LeaderboardRepository &leaderboards, QString myUid,
    UnitPreferences &units, RuntimeTrackCatalog &catalog, TrackListLoader loadCatalog)
    : m_friends(friends)
    , m_leaderboards(leaderboards)
    , m_units(units)
    , m_catalog(catalog)
    , m_loadCatalog(std::move(loadCatalog))
    , m_myUid(std::move(myUid))
{
}

LeaderboardViewModel::~LeaderboardViewModel() = default;

bool LeaderboardViewModel::canQuery() const
{
    // load() dereferences layoutId on the strength of this check, so the missing and the empty
    // case must both stay covered.
    return m_selectedTrack && m_selectedTrack->layoutId && !m_selectedTrack->layoutId->isEmpty();
}

std::vector<TestTrack> LeaderboardViewModel::selectableTracks() const
{
    std::vector<TestTrack> tracks;
    for (const TestTrack &track : m_catalog.tracks()) {
        if (track.layoutId && !track.layoutId->isEmpty() && !track.id.startsWith(QLatin1String("custom-")))
            tracks.push_back(track);
    }
    return tracks;
}

QCoro::Task<> LeaderboardViewModel::initialize()
{
    const std::weak_ptr<bool> alive = m_alive;
    // The three loads run side by side; each catches its own failure.
    auto unit = refreshSpeedUnit();
    auto catalogue = ensureTrackCatalog();
    auto keys = loadTrackKeys();
    // QCoro tasks start when created, so all three are under way before this first wait. The
    // catalogue must be in before resolveSelectedTrack() searches it, and the track resolved
    // before load() reads its layout.
    co_await unit;
    co_await catalogue;
    co_await keys;
    if (gone(alive))
        co_return;
    resolveSelectedTrack();
    // Not awaited: the board doesn't wait for the backfill, which triggers its own reload on
    // settling.
    requestBackfill(this, alive);
    if (canQuery())
        co_await load();
}

QCoro::Task<> LeaderboardViewModel::refreshSpeedUnit()
{
    const std::weak_ptr<bool> alive = m_alive;
    // Of two overlapping calls, the first holds 1 and the second raises the counter to 2, so the
    // first answer is dropped even if it comes last.
    const qint64 generation = ++m_unitGeneration;
    try {
        const SpeedUnit unit = co_await m_units.loadSpeedUnit();
        if (gone(alive) || generation != m_unitGeneration)
            co_return;
        m_speedUnit = unit;
        notifyListeners();
    } catch (...) {
        boardLog().warning(QStringLiteral("Speed unit load failed; defaulting to mph."), boardFailureFields());
    }
}

QCoro::Task<> LeaderboardViewModel::ensureTrackCatalog()
{
    if (!m_catalog.tracks().empty())
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    try {
        std::vector<TestTrack> tracks = co_await m_loadCatalog();
        if (gone(alive))
            co_return;
        // Looked at again because the catalogue may have been filled during the wait, and that
        // content is kept.
        if (m_catalog.tracks().empty())
            m_catalog.replaceTracks(std::move(tracks));
        notifyListeners();
    } catch (...) {
        boardLog().warning(QStringLiteral("Track catalog load failed."), boardFailureFields());
    }
}

QCoro::Task<> LeaderboardViewModel::loadTrackKeys()
{
    if (m_myUid.isEmpty())
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    try {
        QSet<QString> keys = co_await m_leaderboards.loadMyTrackKeys(m_myUid);
        if (gone(alive))
            co_return;
        m_myTrackKeys = std::move(keys);
        notifyListeners();
    } catch (...) {
        boardLog().warning(QStringLiteral("Loading your-tracks set failed."), boardFailureFields());
    }
}

void LeaderboardViewModel::resolveSelectedTrack()
{
    if (!m_selectedTrack)
        return;
    const TestTrack &seeded = *m_selectedTrack;
    const auto match = m_catalog.trackForLayout(seeded.id, seeded.layoutId);
    if (!match) {
        // Without a match the seeded track is kept. With a layout id of its own it can still be
        // queried, so the warning is for the other case.
        if (!seeded.layoutId || seeded.layoutId->isEmpty())
            boardLog().warning(QStringLiteral("Seeded leaderboard track has no queryable layout and no catalog match; board will open empty"),
                Json {{"trackId", toStd(seeded.id)}});
        return;
    }
    if (match->selectionId() == seeded.selectionId())
        return;
    // Logged before the assignment, because seeded refers into m_selectedTrack and would show the
    // new track afterwards.
    boardLog().info(QStringLiteral("Resolved seeded leaderboard track to its catalog layout"),
        Json {{"trackId", toStd(seeded.id)}, {"seededLayoutId", toStd(seeded.layoutId.value_or(QString()))},
            {"resolvedLayoutId", toStd(match->layoutId.value_or(QString()))}});
    m_selectedTrack = *match;
}

QCoro::Task<> LeaderboardViewModel::requestBackfill(LeaderboardViewModel *model, std::weak_ptr<bool> alive)
{
    if (model->m_myUid.isEmpty() || model->m_backfillRequested)
        co_return;
    // A failed attempt is not repeated by this model.
    model->m_backfillRequested = true;
    LeaderboardRepository &leaderboards = model->m_leaderboards;
    const QString uid = model->m_myUid;
    try {
        // The repository may be gone with a disposed model: nothing is asked of it after that.
        const bool attempted = co_await leaderboards.hasAttemptedBackfill(uid);
        // An earlier attempt also means no watch: watchBackfill() follows just a request made
        // here.
        if (attempted || gone(alive))
            co_return;
        co_await leaderboards.requestBackfill(uid);
    } catch (...) {
        boardLog().warning(QStringLiteral("Leaderboard backfill request failed."), boardFailureFields());
        co_return;
    }
    if (gone(alive))
        co_return;
    model->watchBackfill();
}

void LeaderboardViewModel::watchBackfill()
{
    m_backfillWatch.cancel();
    const std::weak_ptr<bool> alive = m_alive;
    m_backfillWatch = m_leaderboards.watchBackfillSettled(
        m_myUid,
        [this, alive](bool settled) {
            if (!settled || gone(alive))
                return;
            m_backfillWatch.cancel();
            boardLog().info(QStringLiteral("Leaderboard backfill settled; refreshing boards."));
            // Comes before the two reloads, which could otherwise be answered from boards cached
            // before the backfill.
            m_leaderboards.invalidateCachedBoards();
            loadTrackKeys();
            load();
        },
        [](std::exception_ptr failure) {
            boardLog().warning(QStringLiteral("Leaderboard backfill watch failed."), boardFailureFields(failure));
        });
}

QCoro::Task<> LeaderboardViewModel::load()
{
    const std::weak_ptr<bool> alive = m_alive;
    // Raised even when nothing can be queried, so a load still in flight for an earlier track
    // can't fill the cleared board.
    const qint64 generation = ++m_loadGeneration;
    // Track and scope are copied, so a listener or later call that changes the selection doesn't
    // alter this request.
    const std::optional<TestTrack> track = m_selectedTrack;
    const LeaderboardScope scope = m_scope;
    if (!canQuery()) {
        m_entries.clear();
        m_loading = false;
        m_loadFailed = false;
        notifyListeners();
        co_return;
    }
    m_loading = true;
    m_loadFailed = false;
    notifyListeners();

    FriendsRepository &friends = m_friends;
    LeaderboardRepository &leaderboards = m_leaderboards;
    const QString myUid = m_myUid;
    const QString trackId = track->id;
    const QString layoutId = *track->layoutId;
    // Captures the repositories and plain values but not this, since it may resume after the model
    // is gone. The captures of a coroutine lambda live in the closure, so rows has to stay in this
    // frame until the wait below ends.
    auto rows = [&friends, &leaderboards, alive, myUid, trackId, layoutId, scope]() -> QCoro::Task<std::vector<LeaderboardEntry>> {
        if (scope == LeaderboardScope::friends && !myUid.isEmpty()) {
            // The member's own rows always, with or without friends.
            QStringList uids {myUid};
            const QStringList accepted = co_await friends.acceptedFriendUids();
            if (gone(alive))
                co_return std::vector<LeaderboardEntry> {};
            for (const QString &uid : accepted) {
                // The member comes first, then accepted friends without repeats: for member A and
                // accepted [B, A, B] the query gets [A, B].
                if (!uids.contains(uid))
                    uids.append(uid);
            }
            co_return co_await leaderboards.loadFriendsLeaderboard(trackId, layoutId, uids);
        }
        co_return co_await leaderboards.loadGlobalLeaderboard(trackId, layoutId);
    };
    std::optional<std::vector<LeaderboardEntry>> loaded;
    std::optional<Json> failure;
    try {
        loaded = co_await PerformanceMonitor::trace(QStringLiteral("community_leaderboard_load"), rows);
    } catch (...) {
        // The exception can be read just inside the handler, but the warning waits until this load
        // is known to be current.
        failure = boardFailureFields();
    }
    // If load 3 is waiting when selectTrack() starts load 4, load 3 ends here. It leaves m_loading
    // alone, as that now belongs to load 4.
    if (gone(alive) || generation != m_loadGeneration)
        co_return;
    if (loaded) {
        m_entries = std::move(*loaded);
    } else {
        m_loadFailed = true;
        m_entries.clear();
        boardLog().warning(QStringLiteral("Leaderboard load failed."), *failure);
    }
    m_loading = false;
    notifyListeners();
}

QCoro::Task<> LeaderboardViewModel::setScope(LeaderboardScope scope)
{
    // Picking the scope already shown, or friends without a uid, changes nothing and doesn't
    // reload.
    if ((scope == LeaderboardScope::friends && m_myUid.isEmpty()) || scope == m_scope)
        co_return;
    m_scope = scope;
    notifyListeners();
    co_await load();
}

QCoro::Task<> LeaderboardViewModel::selectTrack(TestTrack track)
{
    m_selectedTrack = std::move(track);
    // The old rows go before the load starts, whereas a change of scope keeps them up until the
    // answer comes.
    m_entries.clear();
    m_loadFailed = false;
    notifyListeners();
    co_await load();
}

void LeaderboardViewModel::dispose()
{
    // Expires the token first, so loads still waiting return without touching the model.
    m_alive.reset();
    m_backfillWatch.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel
