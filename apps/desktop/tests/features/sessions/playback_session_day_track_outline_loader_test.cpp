/*
 * Covers the outline of a day's track from loading to painting. The loader tests run its task to
 * completion over in-memory GPS streams and a catalogue callback, and separate a failure that only
 * costs the corner names from one that fails the load. The hero tests then pass outlines straight
 * to the widget and check its state, message, corner-name toggle and painted labels. The last test
 * applies the theme to the shared application and puts the earlier look back afterwards.
 */
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"

#include "apps/desktop/features/sessions/presentation/session_day_track_hero.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"
#include "apps/desktop/tests/support/icon_font.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// The date and track come from the first session, so the list must not be empty. Both are read
// before the vector is moved into the day.
SessionDayVenueGroup dayOf(std::vector<SessionRecordingSummary> sessions)
{
    SessionDayVenueGroup day;
    day.date = sessions.front().startedAt.date();
    day.trackId = sessions.front().trackId;
    day.sessions = std::move(sessions);
    return day;
}

TEST(PlaybackSessionDayTrackOutlineLoader, OutlinesTheDaysBestLapWithItsCornersAndFailsOnUnreadableSamples)
{
    LoggingTestScope scope;
    LoopSession loop{{{70, 70, 70, 70}, {76, 70, 70, 70}}};
    LapAnalysisStreams streams;
    // The day's best lap is in the second session.
    LoopSession slower{{{60, 60, 60, 60}}};
    // The rows are stored under the same ids the summaries get below; a differing id would leave
    // that session without its samples.
    streams.gps.insert(QStringLiteral("slow"), slower.gps->rows());
    streams.gps.insert(QStringLiteral("fast"), loop.gps->rows());
    TestTrack track = loopTrack();
    TrackNamedCorner hairpin;
    hairpin.name = QStringLiteral("Hairpin");
    track.namedCorners = {hairpin};
    bool catalogueFails = false;
    // The callback captures the flag and the track by reference, so setting the flag later changes
    // what the next load sees without building a new loader. As this is a coroutine, the exception
    // is kept in the task and surfaces when the task is awaited.
    PlaybackSessionDayTrackOutlineLoader loader(streams, [&]() -> QCoro::Task<std::vector<TestTrack>> {
        if (catalogueFails)
            throw std::runtime_error("catalogue unreadable");
        co_return std::vector<TestTrack>{track};
    });
    const SessionDayVenueGroup day = dayOf({loopSummary(QStringLiteral("slow"), slower), loopSummary(QStringLiteral("fast"), loop)});

    const SessionDayTrackOutline outline = runTask(loader.load(day));
    EXPECT_GE(outline.outline.size(), 4u);
    EXPECT_EQ(outline.outline.front(), outline.outline.back()); // closed
    ASSERT_EQ(outline.namedCorners.size(), 1u);
    EXPECT_EQ(outline.namedCorners[0].name, "Hairpin");

    // No corner names is no failure.
    catalogueFails = true;
    // The loader keeps the outline and drops only the names, so a broken catalogue leaves a log
    // line as its trace.
    EXPECT_TRUE(runTask(loader.load(day)).namedCorners.empty());
    EXPECT_TRUE(hasLogLine(scope, "Track catalogue unavailable; the day hero has no corner names."));

    // A day without timed laps reads nothing.
    SessionRecordingSummary untimed = loopSummary(QStringLiteral("fast"), loop);
    untimed.laps.clear();
    // The counter is taken just before the load, since the loads above have already read GPS rows.
    // The session keeps its id, for which rows exist, so only the missing laps can explain an
    // unchanged count.
    const int reads = streams.gpsReads;
    EXPECT_EQ(runTask(loader.load(dayOf({untimed}))), SessionDayTrackOutline{});
    EXPECT_EQ(streams.gpsReads, reads);

    // The catalogue still fails here too, but the load above showed that this alone does not
    // throw. The exception must therefore come from the samples of the session with the best lap.
    streams.failures.insert(QStringLiteral("fast"), std::make_exception_ptr(std::runtime_error("gps.csv unreadable")));
    EXPECT_THROW(runTask(loader.load(day)), std::runtime_error);
}

// Each status shows its spinner or icon above its message; the painted outline shows neither.
TEST(SessionDayTrackHero, EachStatusShowsItsSpinnerOrIconAboveItsMessage)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const std::vector<TrackOutlinePoint> square{{51.0, 0.0}, {51.0, 0.002}, {51.001, 0.002}, {51.001, 0.0}};
    // The outline and the failed flag together pick the state: no outline means loading, or an
    // error once the flag is set. With an outline the number of points decides, so two points give
    // the empty state and four the painted one.
    struct Case {
        std::optional<SessionDayTrackOutline> outline;
        bool failed;
        const char *key;
        const char *mark; // the spinner, or the icon's element key
        const char *message;
    };
    const Case cases[] = {
        {std::nullopt, false, "session-day-track-hero-loading", "session-day-track-hero-spinner", "Loading"},
        {std::nullopt, true, "session-day-track-hero-error", "session-day-track-hero-icon-warning", "Unavailable"},
        {SessionDayTrackOutline{{}, {square.begin(), square.begin() + 2}}, false, "session-day-track-hero-empty",
            "session-day-track-hero-icon-route", "No GPS route points"},
        {SessionDayTrackOutline{{}, square}, false, "session-day-track-hero", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        SessionDayTrackHero hero(c.outline, c.failed, localization.l10n());
        hero.resize(280, 160);
        hero.show();
        EXPECT_EQ(hero.objectName(), c.key);
        auto *message = hero.findChild<QLabel *>("session-day-track-hero-message");
        // The painted state has neither mark nor message, so it must leave the loop here: the
        // checks below would stop the test on the missing widgets.
        if (!c.mark) {
            EXPECT_EQ(message, nullptr);
            EXPECT_TRUE(hero.findChildren<QLabel *>().isEmpty());
            EXPECT_EQ(hero.findChild<DesktopSpinner *>(), nullptr);
            continue;
        }
        QWidget *mark = hero.findChild<QWidget *>(c.mark);
        ASSERT_NE(mark, nullptr);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), c.message);
        EXPECT_EQ(mark->width(), QString(c.mark).contains("spinner") ? 16 : 18);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A mark 18 high
        // with its top at 50 has its bottom at 67; a message with its top at 76 then gives 76 - 67
        // - 1 = 8.
        EXPECT_EQ(message->geometry().top() - mark->geometry().bottom() - 1, 8);
        EXPECT_EQ(hero.accessibleDescription(), c.message);
    }
}

TEST(SessionDayTrackHero, PaintsFromFourPointsAndTogglesCornerNamesWhenTheCatalogueHasThem)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    TrackNamedCorner hairpin;
    hairpin.name = QStringLiteral("Hairpin");
    hairpin.latitude = 51.0;
    hairpin.longitude = 0.0;
    // The copy differs in having a turn number, and that wins over the name: "Seven" with turn 7
    // is labelled "T7", while the corner without a number keeps its name.
    TrackNamedCorner seven = hairpin;
    seven.name = QStringLiteral("Seven");
    seven.turn = QStringLiteral("7");
    seven.latitude = 51.001;
    seven.longitude = 0.002;
    EXPECT_EQ(sessionDayCornerLabel(hairpin), "Hairpin");
    EXPECT_EQ(sessionDayCornerLabel(seven), "T7");

    const std::vector<TrackOutlinePoint> square{{51.0, 0.0}, {51.0, 0.002}, {51.001, 0.002}, {51.001, 0.0}};
    // One point below the minimum, the hero counts as empty even though it has a named corner, and
    // it offers no toggle for names it could not place.
    SessionDayTrackHero three(SessionDayTrackOutline{{hairpin}, {square.begin(), square.begin() + 3}}, false, l10n);
    EXPECT_EQ(three.state(), SessionDayTrackHero::State::empty);
    EXPECT_EQ(three.findChild<QToolButton *>("session-day-track-hero-corner-names"), nullptr);
    SessionDayTrackHero bare(SessionDayTrackOutline{{}, square}, false, l10n);
    EXPECT_EQ(bare.state(), SessionDayTrackHero::State::ready);
    EXPECT_EQ(bare.findChild<QToolButton *>("session-day-track-hero-corner-names"), nullptr);

    SessionDayTrackHero hero(SessionDayTrackOutline{{hairpin, seven}, square}, false, l10n);
    auto *toggle = hero.findChild<QToolButton *>("session-day-track-hero-corner-names");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(hero.showsCornerNames());
    // The tooltip names what the next click will do, not the present state, so it reads "Show"
    // while the names are hidden.
    EXPECT_EQ(toggle->toolTip(), "Show corner names");
    toggle->click();
    EXPECT_TRUE(hero.showsCornerNames());
    EXPECT_EQ(toggle->toolTip(), "Hide corner names");

    QImage card(280, 160, QImage::Format_ARGB32_Premultiplied);
    card.fill(Qt::black);
    QPainter painter(&card);
    // The painter returns the labels it really drew, which lets the test check them without
    // reading pixels.
    EXPECT_EQ(paintSessionDayTrackOutline(painter, card.size(), square, {hairpin, seven}), (QStringList{"Hairpin", "T7"}));
    // A card too small for any label keeps the outline and leaves the labels out.
    EXPECT_TRUE(paintSessionDayTrackOutline(painter, QSizeF(30, 30), square, {hairpin}).isEmpty());
    // Here the card has room enough, so the missing label comes from the three-point outline
    // alone.
    EXPECT_TRUE(paintSessionDayTrackOutline(painter, card.size(), {square.begin(), square.begin() + 3}, {hairpin}).isEmpty());
}

// Under the theme the corner-name toggle shows its icon: a text button's padding in its small box
// left the icon no room, and the button showed as an empty square.
TEST(SessionDayTrackHero, TheCornerNameToggleShowsItsIconUnderTheTheme)
{
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    // The theme is applied to the one application object that other tests in the process share, so
    // the style sheet, palette and fonts are noted first and set again at the end.
    const QString sheet = qApp->styleSheet();
    const QPalette palette = qApp->palette();
    const QFont base = QApplication::font();
    const QFont push = QApplication::font("QPushButton");
    const QFont tool = QApplication::font("QToolButton");
    applyDesktopTheme(*qApp);
    {
        // The inner block destroys the hero and its localization before the old look is restored,
        // so no widget of this test is restyled on the way out.
        LocalizationService localization;
        localization.setLocale(AppLocale::fromString(u"en"));
        TrackNamedCorner hairpin;
        hairpin.name = QStringLiteral("Hairpin");
        hairpin.latitude = 51.0;
        hairpin.longitude = 0.0;
        const std::vector<TrackOutlinePoint> square{{51.0, 0.0}, {51.0, 0.002}, {51.001, 0.002}, {51.001, 0.0}};
        SessionDayTrackHero hero(SessionDayTrackOutline{{hairpin}, square}, false, localization.l10n());
        hero.resize(320, 160);
        hero.show();
        auto *toggle = hero.findChild<QToolButton *>("session-day-track-hero-corner-names");
        ASSERT_NE(toggle, nullptr);
        const QImage shot = toggle->grab().toImage();
        // The corner pixel serves as the background colour, and each pixel that differs from it
        // counts as ink. An empty square would stay near zero; the limit of 30 is low against the
        // 484 pixels of a 22 by 22 button.
        const QColor ground = shot.pixelColor(0, 0);
        int inked = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                inked += shot.pixelColor(x, y) != ground;
        EXPECT_GT(inked, 30);
        EXPECT_EQ(toggle->size(), QSize(22, 22));
        // A label's outline while the names are hidden, the filled label while they show.
        const auto iconIs = [&](const char *name) {
            // The comparison is by image, so the icon must match in glyph, colour and size: the
            // expected one is drawn at 18 px in the surface text colour.
            const QColor ink = DesktopColors::of(DesktopColors::onSurface);
            return toggle->icon().pixmap(18, 18).toImage() == desktopIconPixmap(QString::fromLatin1(name), ink, 18).toImage();
        };
        EXPECT_TRUE(iconIs("label_outline"));
        EXPECT_FALSE(iconIs("label"));
        toggle->click();
        EXPECT_TRUE(iconIs("label"));
    }
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
    // The base font has to come first: setting it without a class name clears the fonts Qt holds
    // for single widget classes, so the two button fonts are put back after it.
    QApplication::setFont(base);
    QApplication::setFont(push, "QPushButton");
    QApplication::setFont(tool, "QToolButton");
}

} // namespace
} // namespace quintrel
