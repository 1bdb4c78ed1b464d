#include "apps/desktop/tests/features/community/community_screens_fixture.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

TEST(FeedTrackLabel, NamesTheTrackByItsIdWithoutANameAndAddsTheLayout)
{
    ActivityEvent layout;
    layout.trackId = QStringLiteral("ring");
    layout.layoutName = QStringLiteral("GP");
    EXPECT_EQ(feedTrackLabel(layout), QStringLiteral("ring — GP"));
}

class CommunityFeedPaneTest : public CommunityScreensTest {
protected:
    // 45 events of Bob, who shares with Alice; every fifth has no best lap, and the newest was
    // logged at a low GPS rate. None of their sessions exists any more.
    void SetUp() override
    {
        befriend(QStringLiteral("alice"), QStringLiteral("bob"));
        testing::runTask(install(QStringLiteral("bob")).repositories.dataShareRepository->setSharing(QStringLiteral("alice"), true));
        for (int i = 0; i < 45; ++i)
            feedEvent(QStringLiteral("bob"), i, i % 5 ? std::optional<qint64>(60'000 + (i * 7919) % 5000) : std::nullopt,
                1'800'000'000'000 - qint64(i) * 60'000, i == 0 ? std::optional<qint64>(1) : std::nullopt);
        Install &in = install(QStringLiteral("alice"), {}, [this](CommunityRepositories &repos) {
            feed = std::make_shared<FailingFeed>(repos.activityFeedRepository);
            repos.activityFeedRepository = feed;
            shares = std::make_shared<GatedShares>(repos.dataShareRepository);
            repos.dataShareRepository = shares;
        });
        model = std::make_unique<FeedViewModel>(*in.repositories.activityFeedRepository, *in.repositories.dataShareRepository,
            *in.repositories.friendsRepository);
    }
    void TearDown() override
    {
        pane.reset();
        model->dispose();
    }
    FeedPane &makePane(QSize size)
    {
        FeedPane::Inputs inputs;
        inputs.viewModel = model.get();
        inputs.onOpen = [this](const OpenSharedSession &open) { opened << open.session.id; };
        pane = std::make_unique<FeedPane>(inputs, context());
        pane->resize(size);
        pane->show();
        return *pane;
    }
    QStringList bestLaps() const
    {
        QStringList laps;
        for (const auto &e : pane->rows())
            laps << (e.bestLapMs ? QString::number(*e.bestLapMs) : QStringLiteral("-"));
        return laps;
    }

    std::shared_ptr<FailingFeed> feed;
    std::shared_ptr<GatedShares> shares;
    std::unique_ptr<FeedViewModel> model;
    std::unique_ptr<FeedPane> pane;
    QStringList opened;
};

TEST_F(CommunityFeedPaneTest, AShortFirstPageLoadsTheNextAndASortDrainsEveryPageFirst)
{
    FeedPane &p = makePane({1000, 1400});
    // 20 rows do not fill 1400 pixels: the next page comes without scrolling, then it stops.
    ASSERT_TRUE(waitUntil([&] { return model->events()->size() == 40 && !model->isLoadingMore(); }));
    drainPostedEvents();
    EXPECT_EQ(model->events()->size(), 40u);
    EXPECT_TRUE(model->hasMore());
    EXPECT_TRUE(p.isWide());

    feed->gate.hold();
    clickAt(find(&p, "community-feed-header-bestLap"));
    EXPECT_TRUE(p.isSorting());
    EXPECT_TRUE(find(&p, "community-feed-sort-loading")->isVisible());
    // Another click while the drain runs changes nothing.
    clickAt(find(&p, "community-feed-header-date"));
    feed->gate.release();
    ASSERT_TRUE(waitUntil([&] { return !p.isSorting(); }));
    EXPECT_EQ(model->events()->size(), 45u);
    EXPECT_EQ(p.sort(), (DesktopGridSort<FeedColumn> {FeedColumn::bestLap, true}));
    QStringList laps = bestLaps();
    EXPECT_EQ(laps.mid(36), QStringList(9, QStringLiteral("-")));
    EXPECT_TRUE(std::is_sorted(laps.begin(), laps.begin() + 36, [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); }));
    clickAt(find(&p, "community-feed-header-bestLap"));
    laps = bestLaps();
    EXPECT_EQ(laps.mid(36), QStringList(9, QStringLiteral("-")));
    EXPECT_TRUE(std::is_sorted(laps.begin(), laps.begin() + 36, [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); }));

    // A refresh loads only the first page again, so it is shown newest first.
    testing::runTask(model->refresh());
    EXPECT_EQ(p.sort(), (DesktopGridSort<FeedColumn> {FeedColumn::date, false}));

    // A drain that fails keeps the old sort and says so.
    ASSERT_TRUE(waitUntil([&] { return !model->isLoadingMore() && model->events()->size() == 40; }));
    feed->failLaterPages = true;
    testing::runTask(p.changeSort(FeedColumn::track));
    EXPECT_EQ(p.sort(), (DesktopGridSort<FeedColumn> {FeedColumn::date, false}));
    EXPECT_EQ(messages.back(), QStringLiteral("Couldn't load the activity feed"));
    EXPECT_EQ(model->events()->size(), 40u);
}

// Bob's events tie on their name and often on their lap count and GPS tier: in both directions the
// ties keep the feed's own order.
TEST_F(CommunityFeedPaneTest, EachColumnSortsBothWaysAndTiesKeepTheFeedsOrder)
{
    FeedPane &p = makePane({1000, 800});
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->isLoadingMore(); }));
    testing::runTask(p.changeSort(FeedColumn::laps));
    ASSERT_EQ(p.rows().size(), 45u);
    const std::vector<ActivityEvent> feedOrder = *model->events();
    struct Case {
        FeedColumn column;
        std::function<QString(const ActivityEvent &)> key;
    };
    const Case cases[] = {
        {FeedColumn::laps, [](const ActivityEvent &e) { return QStringLiteral("%1").arg(e.lapCount, 4, 10, QLatin1Char('0')); }},
        {FeedColumn::driver, [](const ActivityEvent &e) { return e.displayName.toLower(); }},
        {FeedColumn::gps, [](const ActivityEvent &e) { return QString::number(int(e.gpsQualityTier())); }},
        {FeedColumn::date, [](const ActivityEvent &e) { return QString::number(e.occurredAtMs); }},
    };
    for (const Case &c : cases) {
        for (int click = 0; click < 2; ++click) {
            if (click || p.sort().column != c.column)
                testing::runTask(p.changeSort(c.column));
            ASSERT_EQ(p.sort().column, c.column);
            std::vector<ActivityEvent> expected = feedOrder;
            const bool up = p.sort().ascending;
            std::stable_sort(expected.begin(), expected.end(),
                [&](const ActivityEvent &a, const ActivityEvent &b) { return up ? c.key(a) < c.key(b) : c.key(b) < c.key(a); });
            QStringList shown, wanted;
            for (const ActivityEvent &e : p.rows())
                shown << e.id();
            for (const ActivityEvent &e : expected)
                wanted << e.id();
            EXPECT_EQ(shown, wanted) << int(c.column) << " ascending " << up;
        }
    }
}

// In every language, switched while the pane is shown, each header title is drawn whole with room
// for its sort arrow, no column is narrower than its designed width, and the figures stay whole.
TEST_F(CommunityFeedPaneTest, EveryLanguageShowsEachHeaderWholeInColumnsAtLeastTheirOwnWidth)
{
    FeedPane &p = makePane({1000, 800});
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->isLoading(); }));
    drainPostedEvents();
    ASSERT_TRUE(p.isWide());
    const std::pair<const char *, int> designed[] = {
        {"driver", 190}, {"laps", 54}, {"bestLap", 92}, {"gps", 94}, {"date", 128}};
    for (const AppLocale &locale : supportedAppLocales()) {
        localization.setLocale(locale);
        drainPostedEvents();
        const std::string language = locale.toString().toStdString();
        for (const auto &[column, width] : designed) {
            auto *cell = find<DesktopGridHeaderCell>(&p, QStringLiteral("community-feed-header-") + QLatin1String(column));
            ASSERT_NE(cell, nullptr) << column;
            EXPECT_GE(cell->width(), cell->sizeHint().width()) << language << " " << column << " " << cell->label().toStdString();
            EXPECT_GE(cell->width(), width) << language << " " << column;
        }
        p.list()->viewport()->grab(); // lays the first rows out
        bool sawBest = false, sawGps = false;
        for (int row : {0, 1}) {
            for (const QStaticText &text : p.placedTextsForTesting(row)) {
                sawBest = sawBest || text.text().contains(QStringLiteral("1:0"));
                sawGps = sawGps || text.text() == localization.l10n().communityLeaderboardGpsBasicBadge();
                EXPECT_FALSE(text.text().contains(QChar(0x2026))) << language << " " << text.text().toStdString();
            }
        }
        EXPECT_TRUE(sawBest) << language;
        EXPECT_TRUE(sawGps) << language;
        // At the narrowest wide width the widened columns still fit beside the track, or the cards show.
        p.resize(748, 800);
        if (p.isWide()) {
            QWidget *track = find(&p, "community-feed-header-track"), *date = find(&p, "community-feed-header-date");
            EXPECT_GE(track->width(), 40) << language;
            EXPECT_LE(date->geometry().right(), date->parentWidget()->width()) << language;
        }
        p.resize(1000, 800);
    }
}

TEST_F(CommunityFeedPaneTest, AFailedFirstPageOffersRetryAndNarrowPanesShowCardsWithoutAHeader)
{
    feed->failFirstPage = true;
    FeedPane &p = makePane({747, 600});
    ASSERT_TRUE(waitUntil([&] { return model->loadFailed(); }));
    drainPostedEvents();
    auto *message = find<QLabel>(&p, "community-feed-message");
    EXPECT_EQ(message->text(), QStringLiteral("Couldn't load the activity feed"));
    // Every line of the message has its room: none cut off above or below.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    auto *retry = find<QPushButton>(&p, "community-feed-retry");
    ASSERT_TRUE(retry->isVisible());
    feed->failFirstPage = false;
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty(); }));
    drainPostedEvents();
    EXPECT_FALSE(p.isWide());
    EXPECT_FALSE(find(&p, "community-feed-header-date")->isVisible());
    p.resize(748, 600);
    EXPECT_TRUE(p.isWide());
    EXPECT_TRUE(find(&p, "community-feed-header-date")->isVisible());
    // Scrolling near the end asks for the next page.
    const size_t before = model->events()->size();
    p.list()->verticalScrollBar()->setValue(p.list()->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return model->events()->size() > before && !model->isLoadingMore(); }));
}

// Each shown row that can be opened is a named element over its card, in both forms; a click on
// it reaches the list and opens the session, and rows that cannot be opened have none.
TEST_F(CommunityFeedPaneTest, OpenableRowsAreNamedElementsOverTheirCards)
{
    for (const QSize size : {QSize(400, 700), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        messages.clear();
        FeedPane &p = makePane(size);
        ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->inboundSharerUids().isEmpty() && !model->isLoadingMore(); }));
        drainPostedEvents();
        const ActivityEvent first = p.rows().at(0);
        ASSERT_TRUE(model->canOpenSession(first));
        auto *row = p.findChild<QWidget *>(QStringLiteral("community-feed-row-") + first.id());
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->geometry(), p.list()->rowRect(0));
        // Read as the card's texts, not by its key: the figures with their labels too, the best
        // lap only where there is one.
        for (int at : {0, 1}) {
            const ActivityEvent shown = p.rows().at(size_t(at));
            auto *card = p.findChild<QWidget *>(QStringLiteral("community-feed-row-") + shown.id());
            ASSERT_NE(card, nullptr) << at;
            QString spoken = card->accessibleName();
            spoken.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
            EXPECT_TRUE(spoken.contains(shown.displayName)) << spoken.toStdString();
            EXPECT_TRUE(spoken.contains(QStringLiteral("Laps %1").arg(shown.lapCount))) << spoken.toStdString();
            if (shown.bestLapMs) {
                EXPECT_TRUE(spoken.contains(QStringLiteral("Best lap ") + formatLapDurationMs(*shown.bestLapMs))) << spoken.toStdString();
                EXPECT_LT(spoken.indexOf(QStringLiteral("Laps ")), spoken.indexOf(QStringLiteral("Best lap "))) << spoken.toStdString();
            } else {
                EXPECT_FALSE(spoken.contains(QStringLiteral("Best lap"))) << spoken.toStdString();
            }
            EXPECT_EQ(bool(shown.bestLapMs), at == 1) << "the newest has none, the next has one";
        }
        if (size.width() < 748) {
            EXPECT_FALSE(p.isWide());
            // A card is tall enough for its two lines of track and its figures over their labels.
            EXPECT_GE(p.list()->rowHeight(), 150);
        }
        EXPECT_EQ(p.list()->viewport()->childAt(row->geometry().center()), nullptr) << "the pointer goes to the list";
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &release);
        ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
        EXPECT_EQ(messages.back(), QStringLiteral("This session isn't available right now"));

        // Only rows that open are named, each over its own card.
        for (QWidget *named : p.list()->viewport()->findChildren<QWidget *>()) {
            if (!named->isVisible() || !named->objectName().startsWith(QLatin1String("community-feed-row-")))
                continue;
            const int at = p.list()->rowAt(named->geometry().center());
            ASSERT_GE(at, 0);
            ASSERT_LT(size_t(at), p.rows().size());
            EXPECT_EQ(named->objectName(), QStringLiteral("community-feed-row-") + p.rows().at(at).id());
            EXPECT_TRUE(model->canOpenSession(p.rows().at(at)));
        }
        pane.reset();
        testing::runTask(model->refresh());
    }
}

TEST_F(CommunityFeedPaneTest, AGoneSessionIsReportedAndOnlyTheLatestOpenCounts)
{
    FeedPane &p = makePane({1000, 700});
    ASSERT_TRUE(waitUntil([&] { return !model->events()->empty() && !model->inboundSharerUids().isEmpty() && !model->isLoadingMore(); }));
    drainPostedEvents();
    const ActivityEvent first = p.rows().at(0), second = p.rows().at(1);
    ASSERT_TRUE(model->canOpenSession(first));
    // The second click overtakes the first: one answer, one message.
    shares->gate.hold();
    auto opening = p.open(first);
    EXPECT_EQ(p.openingEventId(), first.id());
    auto overtaking = p.open(second);
    EXPECT_EQ(p.openingEventId(), second.id());
    shares->gate.release();
    testing::runTask(std::move(opening));
    testing::runTask(std::move(overtaking));
    EXPECT_EQ(messages, QStringList {QStringLiteral("This session isn't available right now")});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(p.openingEventId());

    // Leaving Activity while a session loads drops it without a word.
    shares->gate.hold();
    opening = p.open(first);
    p.setActive(false);
    shares->gate.release();
    testing::runTask(std::move(opening));
    EXPECT_EQ(messages.size(), 1);
}

} // namespace
} // namespace quintrel
