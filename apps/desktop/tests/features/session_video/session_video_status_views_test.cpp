/*
 * Checks the small status pieces around the session video: the play disc over a paused picture,
 * the text measuring helper, the sync chip and the audio indicator. The pure calculations (disc
 * diameter, text measure, chip look) are checked from tables of cases, and the widgets are then
 * fed states and asked for geometry, tooltips and visible children. Expected texts come partly
 * from the localizations and partly from literal English, so the locale is set before a widget or
 * table is built.
 */
#include "apps/desktop/features/session_video/presentation/session_audio_playback_indicator.h"
#include "apps/desktop/features/session_video/presentation/session_video_sync_status_chip.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/measure_rendered_text.h"
#include "apps/desktop/widgets/video_paused_play_button.h"

#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The expected values fit 0.3 of the shorter side, held between 32 and 64: 160 gives 48, 50 gives
// 15 and is raised to 32, and 1080 gives 324 and is cut to 64. An empty space still gets the lower
// limit.
TEST(VideoPausedPlayButton, TheDiscIsAThirdOfTheShorterSideWithinItsLimits)
{
    struct Case {
        QSizeF space;
        double diameter;
    };
    for (const Case &c : {Case {{100, 50}, 32}, Case {{160, 300}, 48}, Case {{1920, 1080}, 64}, Case {{0, 0}, 32}})
        EXPECT_DOUBLE_EQ(VideoPausedPlayButton::diameterFor(c.space), c.diameter) << c.space.width() << "x" << c.space.height();
}

TEST(VideoPausedPlayButton, FillsItsParentPressesOnlyOnTheDiscAndNamesItsAction)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    QWidget stage;
    stage.resize(400, 200);
    int pressed = 0;
    auto *button = new VideoPausedPlayButton([&] { ++pressed; }, localization.l10n(), &stage);
    stage.setAttribute(Qt::WA_DontShowOnScreen);
    stage.show();
    // Resizing the parent after the button exists shows that the button follows its parent's size
    // and does not keep the 400 by 200 it started with.
    stage.resize(640, 360);
    EXPECT_EQ(button->geometry(), QRect(0, 0, 640, 360));
    // The disc is centred at its largest size: (640 - 64) / 2 = 288 and (360 - 64) / 2 = 148.
    EXPECT_EQ(button->disc(), QRectF(288, 148, 64, 64));
    EXPECT_EQ(button->toolTip(), localization.l10n().play());
    EXPECT_EQ(button->accessibleName(), localization.l10n().play());
    button->setShowsPause(true);
    EXPECT_EQ(button->toolTip(), localization.l10n().pause());

    // Sends the press straight to the button and returns whether it was accepted. Qt passes an
    // unaccepted mouse press on to the parent, so false means that a click beside the disc is left
    // to what lies behind the button.
    const auto press = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(press({320, 180}));
    // The centre is (320, 180), so this point is 30 away on both axes, about 42.4 in a straight
    // line, and beyond the radius of 32.
    EXPECT_FALSE(press({290, 150})); // a corner of the disc's square is not the disc
    EXPECT_FALSE(press({10, 10}));
    EXPECT_EQ(pressed, 1);
}

TEST(MeasureRenderedText, ReportsTheLaidOutWidthAndWhetherTheLinesOverflow)
{
    RenderedTextContext context;
    context.font.setPixelSize(14);
    const QString sentence = QStringLiteral("Align the video with the data before you export it");
    const RenderedTextMeasure oneLine = measureRenderedText(context, sentence, 1);
    EXPECT_FALSE(oneLine.exceedsMaxLines); // unbounded, a text without breaks fits one line
    EXPECT_GT(oneLine.width, 200);

    struct Case {
        const char *name;
        QString text;
        int maxLines;
        double maxWidth;
        bool exceeds;
    };
    // The widths derive from the measured single line, so the cases hold for whatever font is
    // installed. Two lines of a third of the width hold at most two thirds of the sentence and
    // must overflow, while three lines of half the width plus 30 leave room for what word wrapping
    // wastes.
    const QList<Case> cases {
        {"wraps past the lines", sentence, 2, oneLine.width / 3, true},
        {"wraps within the lines", sentence, 3, oneLine.width / 2 + 30, false},
        {"line breaks count", QStringLiteral("one\ntwo"), 1, 1e4, true},
        {"line breaks within", QStringLiteral("one\ntwo"), 2, 1e4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedTextMeasure measured = measureRenderedText(context, c.text, c.maxLines, QFont(), c.maxWidth);
        EXPECT_EQ(measured.exceedsMaxLines, c.exceeds);
        EXPECT_LE(measured.width, c.maxWidth);
    }
    // The style's own size wins over the context's.
    QFont larger;
    larger.setPixelSize(28);
    // Doubling the pixel size should about double the width; the factor 1.5 leaves room for glyph
    // widths that do not scale exactly.
    EXPECT_GT(measureRenderedText(context, sentence, 1, larger).width, oneLine.width * 1.5);
    // Right to left lays out the same width.
    context.direction = Qt::RightToLeft;
    EXPECT_NEAR(measureRenderedText(context, sentence, 1).width, oneLine.width, 0.5);
}

TEST(SessionVideoSyncStatusChip, UnsavedEditsWinOverARunningSyncAndLargeTextMakesItAnIcon)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    const QColor amber(245, 166, 35);
    struct Case {
        const char *name;
        SessionVideoSyncStatus status;
        bool unsaved;
        bool running;
        bool found;
        double scale;
        SessionVideoSyncChipLook expected;
    };
    const QColor manual = sessionVideoSyncStatusColor(SessionVideoSyncStatus::manual);
    const QColor teal = DesktopColors::of(DesktopColors::primary);
    const QString hint = l10n.videoSyncMethodFoundApplyHint();
    // The rows fix the order of precedence: unsaved edits beat a running sync, which beats a found
    // match, which beats the plain status. Of the two closing flags, the first is true just for
    // the running sync and the second at scale 1.5, while 1.2 still keeps the label. In the icon
    // form the label is no longer visible, so the tooltip starts with it.
    const QList<Case> cases {
        {"at rest", SessionVideoSyncStatus::manual, false, false, false, 1.0,
            {sessionVideoSyncStatusLabel(SessionVideoSyncStatus::manual, l10n), "Sync", manual, false, false}},
        {"unsaved wins", SessionVideoSyncStatus::autoGps, true, true, true, 1.0,
            {"Unsaved alignment", "Sync", amber, false, false}},
        {"running", SessionVideoSyncStatus::unsynced, false, true, true, 1.2,
            {"Sync in progress", "Sync", DesktopColors::of(DesktopColors::onSurfaceVariant), true, false}},
        {"match waiting", SessionVideoSyncStatus::unsynced, false, false, true, 1.0,
            {"Found — needs Apply", hint, teal, false, false}},
        {"match waiting, large text", SessionVideoSyncStatus::unsynced, false, false, true, 1.5,
            {"Found — needs Apply", "Found — needs Apply · " + hint, teal, false, true}},
        {"large text", SessionVideoSyncStatus::manual, true, false, false, 1.5,
            {"Unsaved alignment", "Unsaved alignment · Sync", amber, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionVideoSyncChipLook(c.status, c.unsaved, c.running, c.found, c.scale, l10n), c.expected);
    }

    int pressed = 0;
    QWidget header;
    auto *chip = new SessionVideoSyncStatusChip([&] { ++pressed; }, &header);
    // The chip is given the expected look directly, so this half checks the widget apart from the
    // function that chooses the look.
    chip->present(cases[2].expected);
    EXPECT_NE(chip->findChild<QWidget *>("desktop-session-sync-status-progress"), nullptr);
    EXPECT_EQ(chip->height(), 30);
    chip->present(cases.back().expected);
    // No events are processed in between, so the progress child must be gone by the time present
    // returns.
    EXPECT_EQ(chip->findChild<QWidget *>("desktop-session-sync-status-progress"), nullptr);
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Unsaved alignment · Sync"));
    EXPECT_EQ(chip->width(), 30); // the icon form
    chip->click();
    EXPECT_EQ(pressed, 1);
}

TEST(SessionAudioPlaybackIndicator, ShowsPreparingOrTheReasonAndFollowsTheStatusAndTheLanguage)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    SessionAudioPlaybackStatusNotifier status;
    QWidget header;
    // isVisible is true only while the parent is shown too, so the header has to be shown, but it
    // need not appear on a screen.
    header.setAttribute(Qt::WA_DontShowOnScreen);
    auto *indicator = new SessionAudioPlaybackIndicator(localization, status, &header);
    header.show();
    // The labels are told apart by their order among the children: the icon first, the text
    // second. Adding or reordering labels in the indicator breaks these two lines.
    const auto *text = indicator->findChildren<QLabel *>().at(1);
    const auto *icon = indicator->findChildren<QLabel *>().at(0);

    struct Case {
        SessionAudioPlaybackStatus status;
        QString tooltip;
        bool shown;
        bool preparing;
    };
    const AppLocalizations &l10n = localization.l10n();
    const QList<Case> cases {
        {SessionAudioPlaybackStatus::preparing, {}, true, true},
        {SessionAudioPlaybackStatus::incomplete, l10n.sessionAudioMissing(), true, false},
        {SessionAudioPlaybackStatus::limited, l10n.sessionAudioPreviewLimited(), true, false},
        {SessionAudioPlaybackStatus::failed, l10n.sessionAudioError(), true, false},
        {SessionAudioPlaybackStatus::ready, {}, false, false},
        {SessionAudioPlaybackStatus::legacy, {}, false, false},
    };
    // One indicator goes through the statuses in turn, so each row also proves that the row before
    // was cleared: ready follows failed and must lose its tooltip and icon.
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.status));
        status.setValue(c.status);
        EXPECT_EQ(indicator->isVisible(), c.shown);
        EXPECT_EQ(indicator->toolTip(), c.tooltip);
        EXPECT_EQ(text->isVisible(), c.preparing);
        EXPECT_EQ(icon->isVisible(), !c.tooltip.isEmpty());
        EXPECT_EQ(text->text(), c.preparing ? l10n.preparing() : QString());
    }

    status.setValue(SessionAudioPlaybackStatus::limited);
    localization.setLocale(AppLocale::fromString(u"de"));
    // The status was not set again, so the new language alone has to refresh the tooltip.
    EXPECT_EQ(indicator->toolTip(), localization.l10n().sessionAudioPreviewLimited());
    // Keeps the check above from passing just because both languages share one text.
    EXPECT_NE(indicator->toolTip(), cases[2].tooltip);
}

} // namespace
} // namespace quintrel
