// The activity feed with 2,000 events (every page loaded, as a sort needs) sorted by best lap
// and scrolled, and a 50-row leaderboard built and sorted, each against the plain grid of the
// same rows in the same run. Goals: sort_ratio and scroll_ratio <= 1.5, board_ratio <= 2. The line
// before the last gives the same figures in this thread's CPU time.
#include "apps/desktop/features/community/presentation/feed_pane.h"
#include "apps/desktop/features/community/presentation/leaderboards_pane.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"

#include "quintrel_core/features/community/domain/activity_feed_repository.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/features/community/domain/leaderboard_repository.h"
#include "quintrel_core/features/community/presentation/feed_view_model.h"
#include "quintrel_core/features/community/presentation/friends_view_model.h"
#include "quintrel_core/features/community/presentation/leaderboard_view_model.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include "bench/support/median.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cstdio>
#include <random>
#include <time.h>

namespace quintrel {
namespace {

// Fills in-memory repositories with fixed data, loads the feed and leaderboard view models from
// them, and times each pane beside a bare grid fed with the same rows. The models' coroutines are
// driven to their end by run, which turns this thread's event loop, while StepTimer adds one wall
// and one CPU sample per step. Order matters: the feed is loaded before its pane is built, the
// grid copies the pane's rows after the sort loop, and a track is selected before the board loop
// reads the entries. Medians of the samples give the printed figures.
constexpr int kEvents = 2000;
// With 2,000 events a full load takes 20 pages, numbered 0 to 19.
constexpr int kPage = 100;
constexpr int kBoard = 50;

using quintrel::bench::median;

// Blocks until the task has finished and returns its value. The wrapper coroutine writes through
// pointers to locals of this call, which stay valid because the function does not return before
// done is set.
template <typename T>
T run(QCoro::Task<T> task)
{
    // Held as an optional so that T needs no default constructor; it is filled before done turns
    // true, so the dereference at the end finds a value.
    std::optional<T> result;
    bool done = false;
    // The lambda must stay free of captures: the closure is a temporary that dies at the end of
    // this statement, while the coroutine may still be suspended. Parameters are kept in the
    // coroutine's own frame instead.
    startDetached([](QCoro::Task<T> t, std::optional<T> *out, bool *finished) -> QCoro::Task<> {
        out->emplace(co_await std::move(t));
        *finished = true;
    }(std::move(task), &result, &done));
    // processEvents returns at once when nothing is pending, so this polls rather than sleeps.
    // Inside a timed step the polling counts towards both the wall and the CPU figure.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::move(*result);
}

// Separate overload because a task without a result leaves nothing to store, and
// std::optional<void> does not exist.
void run(QCoro::Task<> task)
{
    bool done = false;
    startDetached([](QCoro::Task<> t, bool *finished) -> QCoro::Task<> {
        co_await std::move(t);
        *finished = true;
    }(std::move(task), &done));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::vector<ActivityEvent> makeEvents()
{
    // The fixed seed makes the generator yield the same sequence in each run, so the rows to be
    // sorted do not change between runs.
    std::mt19937 random(11);
    std::vector<ActivityEvent> events;
    for (int i = 0; i < kEvents; ++i) {
        ActivityEvent e;
        // The author cycles through friend0 to friend39, the same uids that acceptedFriendUids
        // returns; event 41, for instance, belongs to friend1.
        e.authorUid = QStringLiteral("friend%1").arg(i % 40);
        e.displayName = QStringLiteral("Driver %1").arg(random() % 500);
        e.handle = QStringLiteral("driver_%1").arg(i % 40);
        e.sessionId = QStringLiteral("s%1").arg(i);
        e.trackId = QStringLiteral("ring");
        e.trackName = QStringLiteral("Ring %1").arg(i % 12);
        e.carName = QStringLiteral("Car %1").arg(i % 30);
        e.lapCount = 5 + i % 20;
        // Events 0, 13, 26 and so on keep no best lap, 154 of the 2,000, so the sort also has to
        // place rows without a value. The others get 55,000 to 114,999 ms.
        if (i % 13)
            e.bestLapMs = 55'000 + qint64(random() % 60'000);
        e.gpsNominalSampleRateHz = i % 3 ? 10 : 1;
        // Each event is one minute older than the one before, so the list starts out newest first
        // and a sort by best lap really has to reorder it.
        e.occurredAtMs = 1'800'000'000'000 - qint64(i) * 60'000;
        events.push_back(std::move(e));
    }
    return events;
}

// Serves the events in slices of kPage. The uid list is ignored, so the whole data set comes back
// whoever is asked for.
class PagedFeed final : public ActivityFeedRepository {
public:
    explicit PagedFeed(std::vector<ActivityEvent> events) : m_events(std::move(events)) {}
    QCoro::Task<ActivityFeedPage> loadFeed(QStringList, std::optional<ActivityFeedPageToken> token) override
    {
        // No token means page 0. Otherwise the page number is read back from the first value of
        // the first cursor, where an earlier call stored it, so a token must have that shape.
        const int page = token ? int(token->cursors.at(0)->values.at(0).get<int>()) : 0;
        ActivityFeedPage result;
        // The upper bound is capped at kEvents, so a last page that is not full would still end
        // within the vector.
        for (int i = page * kPage; i < std::min(kEvents, (page + 1) * kPage); ++i)
            result.events.push_back(m_events[size_t(i)]);
        // Page 18 ends at 1,900 and reports more; page 19 ends at 2,000, which is not below
        // kEvents, and reports none. The token below is filled in either way, so hasMore is what
        // marks the end.
        result.hasMore = (page + 1) * kPage < kEvents;
        result.nextPageToken = ActivityFeedPageToken {{CloudQueryCursor {{Json(page + 1)}, QStringLiteral("e/%1").arg(page + 1)}}};
        co_return result;
    }

private:
    std::vector<ActivityEvent> m_events;
};

// Answers at once from memory, so no network wait enters the figures. Changes do nothing, and the
// watch returns an empty subscription without ever calling its listener.
class Friends final : public FriendsRepository {
public:
    QCoro::Task<void> sendRequest(QString) override { co_return; }
    QCoro::Task<void> acceptRequest(QString) override { co_return; }
    QCoro::Task<void> removeFriend(QString) override { co_return; }
    Subscription watchFriends(FriendsListener, ErrorListener) override { return {}; }
    QCoro::Task<std::vector<Friend>> loadFriends() override { co_return std::vector<Friend> {}; }
    QCoro::Task<QStringList> acceptedFriendUids() override
    {
        QStringList uids;
        for (int i = 0; i < 40; ++i)
            uids << QStringLiteral("friend%1").arg(i);
        co_return uids;
    }
};

// Reports friend1 as the one inbound sharer, which matches the author of 50 feed events (1, 41, 81
// and so on). Sessions, telemetry and playback come back empty or null.
class Shares final : public DataShareRepository {
public:
    QCoro::Task<void> setSharing(QString, bool) override { co_return; }
    Subscription watchOutgoingShares(GrantsListener, ErrorListener) override { return {}; }
    QCoro::Task<QStringList> loadInboundSharerUids() override { co_return QStringList {QStringLiteral("friend1")}; }
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString) override { co_return std::vector<SessionRecordingSummary> {}; }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<QByteArray> loadSharedTelemetry(QString, SessionTelemetryStreamSummary) override { co_return QByteArray(); }
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString) override { return nullptr; }
};

// Describes a user without a profile: lookups give nullopt, and saveProfile returns a default
// profile without keeping its arguments.
class Profiles final : public CommunityProfileRepository {
public:
    QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString) override { co_return std::nullopt; }
    Subscription watchMyProfile(ProfileListener, ErrorListener) override { return {}; }
    QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> isHandleAvailable(QString) override { co_return true; }
    QCoro::Task<CommunityProfile> saveProfile(QString, QString, bool, bool) override { co_return CommunityProfile {}; }
    QCoro::Task<void> setLeaderboardOptIn(bool) override { co_return; }
    QCoro::Task<void> setActivityFeedOptIn(bool) override { co_return; }
};

// Supplies the global board only; the friends' board and the user's own entries are empty.
class Board final : public LeaderboardRepository {
public:
    QCoro::Task<std::vector<LeaderboardEntry>> loadGlobalLeaderboard(QString trackId, QString layoutId) override
    {
        std::vector<LeaderboardEntry> rows;
        // Times rise by 137 ms per row, from 60,000 for u0 to 66,713 for u49, so the rows already
        // arrive fastest first and no two tie. Every fourth row, starting with u0, has no car.
        for (int i = 0; i < kBoard; ++i)
            rows.push_back({QStringLiteral("u%1").arg(i), QStringLiteral("Driver %1").arg(i), trackId, layoutId, 60'000 + i * 137,
                i % 4 ? std::optional<QString>(QStringLiteral("Car %1").arg(i % 9)) : std::nullopt, i % 2 ? 10 : 1});
        co_return rows;
    }
    QCoro::Task<std::vector<LeaderboardEntry>> loadFriendsLeaderboard(QString, QString, QStringList) override { co_return std::vector<LeaderboardEntry> {}; }
    QCoro::Task<std::vector<LeaderboardEntry>> loadMyEntries(QString) override { co_return std::vector<LeaderboardEntry> {}; }
    QCoro::Task<QSet<QString>> loadMyTrackKeys(QString) override { co_return QSet<QString> {}; }
    QCoro::Task<void> requestBackfill(QString) override { co_return; }
    // Answers that a backfill was already attempted.
    QCoro::Task<bool> hasAttemptedBackfill(QString) override { co_return true; }
    Subscription watchBackfillSettled(QString, SettledListener, ErrorListener) override { return {}; }
    void invalidateCachedBoards() override {}
};

class Units final : public UnitPreferences {
public:
    QCoro::Task<SpeedUnit> loadSpeedUnit() override { co_return SpeedUnit::kmh; }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit {}; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit {}; }
};

// Wall time and this thread's CPU time of one step; the CPU figures hold on a loaded machine.
class StepTimer {
public:
    StepTimer() { restart(); }
    // Starts a new step and drops whatever ran since the last one, which keeps setup between two
    // measured steps out of the samples.
    void restart()
    {
        m_wall.start();
        m_cpu = cpuNs();
    }
    // Adds one sample to each list, then restarts, so consecutive steps can be timed back to back
    // without a call in between.
    void lap(std::vector<double> &wallMs, std::vector<double> &cpuMs)
    {
        wallMs.push_back(m_wall.nsecsElapsed() / 1e6);
        cpuMs.push_back((cpuNs() - m_cpu) / 1e6);
        restart();
    }

private:
    static qint64 cpuNs()
    {
        timespec ts;
        // This clock counts only the calling thread, so work done on other threads is left out and
        // shows up in the wall figure alone.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // Widened before the multiplication so that the product is formed in 64 bits: 2 s and 5 ns
        // give 2,000,000,005.
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    QElapsedTimer m_wall;
    qint64 m_cpu = 0;
};

} // namespace
} // namespace quintrel

int main(int argc, char **argv)
{
    // Must come before QApplication is constructed, since that is when Qt picks its platform
    // plugin. A value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace quintrel;
    applyDesktopTheme(app);
    LocalizationService localization;
    localization.setLocale(AppLocale {"en", {}, {}});
    CommunityScreenContext context;
    // The context holds a plain pointer, so localization has to outlive the panes; being declared
    // earlier, it is destroyed after them.
    context.localization = &localization;
    context.textScale = 1.0;

    const std::vector<ActivityEvent> events = makeEvents();
    PagedFeed feedRepository(events);
    Friends friends;
    Shares shares;
    Profiles profiles;
    FeedViewModel feed(feedRepository, shares, friends);
    run(feed.refresh());
    run(feed.loadAllRemaining());
    FeedPane::Inputs inputs;
    inputs.viewModel = &feed;
    FeedPane pane(inputs, context);
    pane.resize(1280, 800);
    pane.show();
    // Lets the events posted by show() run now, so that the first timed sort does not pay for
    // them.
    QApplication::processEvents();

    // Sorting: the pane's sort and redraw against the bare stable sort of the same rows.
    std::vector<double> gridSort, feedSort, gridSortCpu, feedSortCpu;
    // Dereferences both laps without a check, so it may only be given rows that have one; noBest
    // exists to tell the sort which rows do not.
    const std::function<int(FeedColumn, const ActivityEvent &, const ActivityEvent &)> byBest
        = [](FeedColumn, const ActivityEvent &a, const ActivityEvent &b) {
              return *a.bestLapMs < *b.bestLapMs ? -1 : (*a.bestLapMs > *b.bestLapMs ? 1 : 0);
          };
    const std::function<bool(FeedColumn, const ActivityEvent &)> noBest = [](FeedColumn, const ActivityEvent &e) { return !e.bestLapMs; };
    // Grid and pane alternate within one loop, so a slowdown of the machine tends to touch both
    // sides of the ratio. The flag i % 2 == 0 flips the grid's direction on each pass.
    for (int i = 0; i < 9; ++i) {
        StepTimer t;
        const auto sorted = sortDesktopGridRows(*feed.events(), DesktopGridSort<FeedColumn> {FeedColumn::bestLap, i % 2 == 0}, byBest, noBest);
        t.lap(gridSort, gridSortCpu);
        // run returns only when the pane's coroutine has ended, so the sample holds the complete
        // change and not just its start.
        run(pane.changeSort(FeedColumn::bestLap));
        t.lap(feedSort, feedSortCpu);
    }

    DesktopDataGrid grid(DesktopDataGrid::Options {.tableId = "bench", .trailingWidth = 20, .rowHeight = 52});
    grid.setTextScale(1.0);
    grid.model().setColumns({{"driver", "Driver", 1, 190}, {"track", "Track", 3}, {"laps", "Laps", 1, 54, {}, false, true},
        {"best", "Best", 1, 92, {}, false, true}, {"gps", "GPS", 1, 94}, {"date", "Date", 1, 128, {}, false, true}});
    std::vector<DesktopGridEntry> entries;
    // Reads the pane's rows after the nine sorts, so both widgets scroll the same rows in the same
    // order. The texts follow the six columns; a missing lap and the GPS cell become empty
    // strings.
    for (const ActivityEvent &e : pane.rows())
        entries.push_back(DesktopGridEntry::row(e.id(), {e.displayName, feedTrackLabel(e), QString::number(e.lapCount),
            e.bestLapMs ? formatLapDurationMs(*e.bestLapMs) : QString(), QString(), QString::number(e.occurredAtMs)}));
    grid.model().setEntries(std::move(entries));
    grid.resize(1280, 800);
    grid.show();
    QApplication::processEvents();

    QWidget *gridView = grid.body()->viewport();
    QWidget *feedView = pane.list()->viewport();
    // Allocated once at the viewports' sizes, so no frame pays for memory. Premultiplied ARGB is a
    // format Qt's raster engine paints quickly.
    QImage gridFrame(gridView->size(), QImage::Format_ARGB32_Premultiplied);
    QImage feedFrame(feedView->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> gridScroll, feedScroll, gridScrollCpu, feedScrollCpu;
    for (int i = 0; i < 40; ++i) {
        // Moved before the timer exists, so only the drawing is measured. The bar stops at its
        // maximum, and 40 steps add up to at most 3,880.
        grid.body()->verticalScrollBar()->setValue(grid.body()->verticalScrollBar()->value() + 97);
        StepTimer t;
        gridFrame.fill(Qt::black);
        // render paints synchronously into the image, whereas update() would only post an event
        // that could run after the sample was taken.
        gridView->render(&gridFrame);
        t.lap(gridScroll, gridScrollCpu);
        pane.list()->verticalScrollBar()->setValue(pane.list()->verticalScrollBar()->value() + 97);
        // Discards the time of the pane's scroll bar move, to match the grid, whose move also lies
        // outside its sample.
        t.restart();
        feedFrame.fill(Qt::black);
        feedView->render(&feedFrame);
        t.lap(feedScroll, feedScrollCpu);
    }

    // The board: the pane built over a loaded model, sorted by time, drawn once; against a grid
    // of the same 50 rows built, sorted and drawn.
    Units units;
    RuntimeTrackCatalog catalog;
    Board board;
    // The user is u3, who is also a row of the board. The track loader yields an empty list, so
    // the track is built by hand below.
    LeaderboardViewModel leaderboard(friends, board, QStringLiteral("u3"), units, catalog,
        []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack> {}; });
    TestTrack track;
    track.id = QStringLiteral("ring");
    track.name = QStringLiteral("Ring");
    track.layoutId = QStringLiteral("gp");
    // Awaited here, so loading the entries is not part of the timed steps.
    run(leaderboard.selectTrack(track));
    FriendsViewModel friendsModel(friends, shares, QStringLiteral("u3"), profiles);
    std::vector<double> gridBoard, paneBoard, gridBoardCpu, paneBoardCpu;
    for (int i = 0; i < 21; ++i) {
        // Created ahead of the timer, so allocating the image counts for neither side.
        QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
        StepTimer t;
        {
            // The inner scope destroys the grid before the sample is taken, so teardown is
            // included; the pane below is treated alike.
            DesktopDataGrid boardGrid(DesktopDataGrid::Options {.tableId = "board"});
            boardGrid.setTextScale(1.0);
            boardGrid.model().setColumns({{"rank", "Pos", 1, 64}, {"driver", "Driver", 5}, {"car", "Car", 3}, {"time", "Time", 2, {}, {}, false, true}});
            std::vector<DesktopGridEntry> rows;
            for (const LeaderboardEntry &e : leaderboard.entries())
                rows.push_back(DesktopGridEntry::row(e.uid, {QString(), e.displayName, e.carName.value_or(QString()), formatLapDurationMs(e.bestLapMs)}));
            boardGrid.model().setEntries(std::move(rows));
            boardGrid.setSort(QStringLiteral("time"), true);
            boardGrid.resize(1280, 800);
            boardGrid.render(&frame);
        }
        t.lap(gridBoard, gridBoardCpu);
        {
            LeaderboardsPane boardPane(leaderboard, friendsModel, context);
            boardPane.clickHeader(LeaderboardColumn::time);
            boardPane.resize(1280, 800);
            boardPane.render(&frame);
        }
        t.lap(paneBoard, paneBoardCpu);
    }

    {
        // This block has its own scope because the wall figures below reuse the same short names.
        const double gs = median(gridSortCpu), fs = median(feedSortCpu), gf = median(gridScrollCpu), ff = median(feedScrollCpu);
        const double gb = median(gridBoardCpu), pb = median(paneBoardCpu);
        // Each ratio is pane over grid: 2.0 ms for the grid and 2.8 ms for the pane print 1.40.
        std::printf("cpu: grid_sort_ms=%.3f feed_sort_ms=%.3f sort_ratio=%.2f grid_scroll_frame_ms=%.3f feed_scroll_frame_ms=%.3f "
                    "scroll_ratio=%.2f grid_board_ms=%.3f board_build_ms=%.3f board_ratio=%.2f\n",
            gs, fs, fs / gs, gf, ff, ff / gf, gb, pb, pb / gb);
    }
    const double gs = median(gridSort), fs = median(feedSort), gf = median(gridScroll), ff = median(feedScroll);
    const double gb = median(gridBoard), pb = median(paneBoard);
    std::printf("grid_sort_ms=%.3f feed_sort_ms=%.3f sort_ratio=%.2f grid_scroll_frame_ms=%.3f feed_scroll_frame_ms=%.3f "
                "scroll_ratio=%.2f grid_board_ms=%.3f board_build_ms=%.3f board_ratio=%.2f\n",
        gs, fs, fs / gs, gf, ff, ff / gf, gb, pb, pb / gb);
    // The models are disposed in reverse order of construction, while the repositories they were
    // built on still exist.
    friendsModel.dispose();
    leaderboard.dispose();
    feed.dispose();
    return 0;
}
