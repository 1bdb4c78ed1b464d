/*
 * Checks the text that the track and intro elements of a session video draw: which widget supplies
 * it, how names, dates and times are joined, and how the clock labels span a clip. The helpers
 * build a one-off layout from a list of widgets and resolve it against a fixed source and fixed
 * date formats, so the expected strings can be written out in full. The last test covers the two
 * small conversions for wall-clock times and drawn text.
 */
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

// Plain ISO texts: the layout rules under test do not depend on a locale.
class IsoTrackTextFormats final : public SessionVideoTrackTextFormats {
public:
    // The "wd " mark shows in the expected text whether the resolver asked for the weekday.
    QString shortDate(const QDateTime &v, bool weekday) const override
    {
        return (weekday ? QStringLiteral("wd ") : QString()) + v.toString(QStringLiteral("yyyy-MM-dd"));
    }
    QString longDate(const QDateTime &v, bool weekday) const override { return QStringLiteral("long ") + shortDate(v, weekday); }
    // The narrow no-break space stands where real locale formats may put one; the expected "15:07
    // H" shows that it is drawn as a plain space.
    QString time(const QDateTime &v) const override { return v.toString(QStringLiteral("HH:mm")) + QChar(0x202F) + QStringLiteral("h"); }
    QString clock(const QDateTime &v) const override { return v.toString(QStringLiteral("HH:mm:ss")); }
};

SessionVideoLayoutWidget trackTextWidget(OverlayWidgetType type, bool visible = true)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement{});
    widget.visible = visible;
    return widget;
}

SessionVideoTrackTextSource trackTextSource(bool showsTime = true)
{
    // The blank first name must count as no name, and the padding around the car name must be
    // trimmed away.
    return {QStringLiteral("   "), QStringLiteral("gp"), QStringLiteral("  my car "), QDateTime(QDate(2026, 1, 5), QTime(15, 7), Qt::UTC),
            showsTime};
}

std::optional<SessionVideoTrackOverlayText> resolveTrackText(const QList<SessionVideoLayoutWidget> &widgets,
                                                            const SessionVideoTrackTextSource &source,
                                                            std::optional<std::pair<qint64, qint64>> span = std::nullopt)
{
    SessionVideoLayoutDocument layout(QStringLiteral("layout"));
    layout.widgets = widgets;
    return resolveSessionVideoTrackOverlayText({}, layout, source, std::make_shared<IsoTrackTextFormats>(), span);
}

} // namespace

TEST(SessionVideoTrackText, ElementChoiceNamesAndTimes)
{
    // A layout whose one widget is hidden yields no text at all, not an empty one.
    EXPECT_FALSE(resolveTrackText({trackTextWidget(OverlayWidgetType::introTitle, false)}, trackTextSource()));

    auto first = trackTextWidget(OverlayWidgetType::trackDate);
    first.trackDateConfig.showCar = true;
    auto second = trackTextWidget(OverlayWidgetType::trackDate);
    // Two visible widgets of one type: the date still appears in the result, so the first in
    // layout order decides and this one is ignored.
    second.trackDateConfig.showDate = false;
    auto intro = trackTextWidget(OverlayWidgetType::introTitle);
    intro.introTitleConfig.showCar = true;
    // The intro title still prints the start time in its date line under this mode.
    intro.introTitleConfig.timeMode = OverlayTrackTimeMode::liveClock;
    const auto text = resolveTrackText({first, second, intro}, trackTextSource());
    ASSERT_TRUE(text && text->trackDate && text->introTitle);
    EXPECT_EQ(text->trackDate->trackName, QString());
    EXPECT_EQ(text->trackDate->carName, QStringLiteral("MY CAR"));
    EXPECT_EQ(text->trackDate->date, QStringLiteral("WD 2026-01-05"));
    EXPECT_EQ(text->trackDate->startTime, QStringLiteral("15:07 H"));
    EXPECT_EQ(text->introTitle->subtitle, QStringLiteral("GP · MY CAR"));
    EXPECT_EQ(text->introTitle->dateLine, QStringLiteral("LONG WD 2026-01-05 · 15:07 H"));

    // When the source shows no time, the start time, the clock and the last part of the date line
    // all drop out together.
    const auto noTime = resolveTrackText({first, intro}, trackTextSource(false));
    EXPECT_FALSE(noTime->trackDate->startTime);
    EXPECT_FALSE(noTime->trackDate->clock);
    EXPECT_EQ(noTime->introTitle->dateLine, QStringLiteral("LONG WD 2026-01-05"));
}

TEST(SessionVideoTrackText, ClockLabelsCoverTheSpanAtMostOneDay)
{
    auto live = trackTextWidget(OverlayWidgetType::trackDate);
    live.trackDateConfig.timeMode = OverlayTrackTimeMode::liveClock;
    struct Case {
        qint64 from;
        qint64 to;
        qint64 count;
        qint64 first;
    };
    // Labels go by whole seconds: 500 to 2700 ms touches seconds 0, 1 and 2, hence three. A span
    // that ends before it starts keeps one label, at second 5. Thirty hours are cut to the 86,400
    // seconds of a day.
    for (const auto c : {Case{500, 2700, 3, 0}, Case{5000, 1000, 1, 5}, Case{0, 30LL * 3600 * 1000, 86'400, 0}}) {
        const auto clock = resolveTrackText({live}, trackTextSource(), std::pair{c.from, c.to})->trackDate->clock;
        ASSERT_TRUE(clock);
        EXPECT_EQ(clock->count(), c.count);
        EXPECT_EQ(clock->firstSecond(), c.first);
    }
    const auto clock = *resolveTrackText({live}, trackTextSource(), std::pair{500, 2700})->trackDate->clock;
    // Positions outside the span are held to its ends, here second 0 and second 2.
    EXPECT_EQ(clock.labelAt(-5000), QStringLiteral("15:07:00"));
    EXPECT_EQ(clock.labelAt(99'000), QStringLiteral("15:07:02"));

    const auto liveClock = *resolveTrackText({live}, trackTextSource())->trackDate->clock;
    // Without a span the labels reach one day to each side of the start, both ends included: 2 *
    // 86,400 + 1.
    EXPECT_EQ(liveClock.count(), 172'801);
    EXPECT_EQ(liveClock.labelAt(-86'400'000), QStringLiteral("15:07:00"));
    EXPECT_EQ(liveClock.labelAt(3'661'000), QStringLiteral("16:08:01"));
    EXPECT_EQ(liveClock.labelAt(86'400'000), QStringLiteral("15:07:00"));
}

TEST(SessionVideoTrackText, WallClockReadingUsesTheRecordedOffset)
{
    const QDateTime utc(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);
    // The offset is in minutes, so 120 moves 10:00 to 12:00. The result is marked UTC to keep
    // later formatting from shifting it again.
    EXPECT_EQ(trackWallClockReading(utc, 120), QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
    const QDateTime local(QDate(2026, 6, 1), QTime(9, 30, 5, 250), Qt::LocalTime);
    // With no recorded offset the local digits are kept as they read, milliseconds included,
    // whatever zone the machine is in.
    EXPECT_EQ(trackWallClockReading(local, std::nullopt), QDateTime(QDate(2026, 6, 1), QTime(9, 30, 5, 250), Qt::UTC));
    EXPECT_EQ(trackTextDrawnForm(QStringLiteral("3:07") + QChar(0x202F) + QStringLiteral("pm")), QStringLiteral("3:07 PM"));
}
