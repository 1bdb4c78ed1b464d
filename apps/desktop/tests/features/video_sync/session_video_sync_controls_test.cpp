/*
 * These tests drive the session video sync controls from the outside: a test fills a state struct,
 * hands it over whole with setState, then looks up child widgets by object name and checks text,
 * enabled state, visibility and geometry. Plain helper functions for the offset text, the audio
 * status and the one-row rule are checked directly, without a widget. ControlsFixture supplies a
 * shown widget and a log of fired callbacks, so a click can be traced to the action it reached.
 * The layout tests let pending events run after a change of direction or size, because positions
 * are only settled after that.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_sync_controls.h"

#include "apps/desktop/tests/features/video_sync/video_sync_test_support.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "apps/desktop/tests/support/icon_font.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::named;

// Whether an offset is whole is decided after it is reduced to hundredths. So -999 us, under a
// thousandth of a second, reads "+0s" and loses its minus sign, while 1500000 us keeps its
// trailing zero as "+1.50s".
TEST(SessionVideoSyncStatus, OffsetReadsInSecondsWithTwoDecimalsUnlessWhole)
{
    const auto l10n = testing::englishCatalogue();
    const struct {
        qint64 us;
        const char *text;
    } cases[] = {{1234000, "Telemetry +1.23s"}, {60000000, "Telemetry +60s"}, {1500000, "Telemetry +1.50s"},
                 {-2000000, "Telemetry -2s"},   {0, "Telemetry +0s"},         {-999, "Telemetry +0s"},
                 {-1500999, "Telemetry -1.50s"}};
    for (const auto &c : cases)
        EXPECT_EQ(formatSessionVideoSyncOffset(c.us, *l10n), QString::fromUtf8(c.text)) << c.us;
}

// The stored source is matched exactly, including case: "manual" gives the manual status but
// "Manual" falls through to unsynced, as do "phoneClock" and a missing source.
TEST(SessionVideoSyncStatus, AudioTracksTakeTheirStatusFromTheStoredSource)
{
    using S = SessionVideoSyncStatus;
    const struct {
        std::optional<QString> source;
        S status;
    } cases[] = {{QStringLiteral("chirp"), S::autoChirp},        {QStringLiteral("soundMatch"), S::autoChirp},
                 {QStringLiteral("rpm"), S::autoRpm},            {QStringLiteral("goproGps"), S::autoGps},
                 {QStringLiteral("captureWindow"), S::estimated}, {QStringLiteral("recordingClock"), S::estimated},
                 {QStringLiteral("loudness"), S::estimated},     {QStringLiteral("manual"), S::manual},
                 {QStringLiteral("phoneClock"), S::unsynced},    {QStringLiteral("Manual"), S::unsynced},
                 {std::nullopt, S::unsynced}};
    for (const auto &c : cases)
        EXPECT_EQ(sessionAudioSyncStatus(c.source), c.status) << c.source.value_or(QStringLiteral("none")).toStdString();
    // This text is the enumerator's qualified name, not a translated label, so renaming the
    // enumerator changes it.
    EXPECT_EQ(sessionVideoSyncStatusText(S::autoGps), QStringLiteral("SessionVideoSyncStatus.autoGps"));
}

// The callbacks built by full() capture this fixture, so it has to stay in place for as long as
// the controls hold them.
struct ControlsFixture {
    ControlsFixture()
    {
        controls.resize(900, 60);
        // The widget must be shown, since isVisible() is false for children of a hidden window and
        // the visibility checks would then mean nothing.
        controls.show();
    }

    // Every callback is set, so no action is left out. The unsaved, saving and auto-sync flags
    // stay at their defaults for each test to switch on.
    SessionVideoSyncControlsState full()
    {
        SessionVideoSyncControlsState state;
        state.status = SessionVideoSyncStatus::manual;
        state.offsetUs = 1234000;
        state.onSave = [this] { fired << QStringLiteral("save"); };
        state.onCancel = [this] { fired << QStringLiteral("cancel"); };
        state.onOpenDetails = [this] { fired << QStringLiteral("details"); };
        state.onAutoSync = [this] { fired << QStringLiteral("auto"); };
        state.onNudgeEarlier = [this] { fired << QStringLiteral("earlier"); };
        state.onNudgeLater = [this] { fired << QStringLiteral("later"); };
        return state;
    }

    // The nudge buttons are QToolButtons and need the explicit type. With the default type the
    // lookup finds nothing and returns null.
    template <typename W = QPushButton>
    W *button(const char *name) const
    {
        return named<W>(controls, name);
    }

    // Declared before the controls because they are built from *l10n; the reverse order of
    // destruction also keeps the catalogue alive until they are gone.
    std::unique_ptr<AppLocalizations> l10n = testing::englishCatalogue();
    SessionVideoSyncControls controls {*l10n};
    QStringList fired;
};

TEST(SessionVideoSyncControls, SaveAndCancelNeedAnUnsavedChangeAndNoSaveUnderWay)
{
    ControlsFixture f;
    auto state = f.full();
    f.controls.setState(state);
    EXPECT_EQ(named<QLabel>(f.controls, "sync-status-label")->text(), QStringLiteral("Manual"));
    EXPECT_EQ(named<QLabel>(f.controls, "sync-status-offset")->text(), QStringLiteral("Telemetry +1.23s"));
    // All callbacks are present here, so Save and Cancel are disabled purely because nothing has
    // changed. Nudging is what creates a change, so it stays enabled.
    EXPECT_FALSE(f.button("sync-save")->isEnabled());
    EXPECT_FALSE(f.button("sync-cancel")->isEnabled());
    EXPECT_TRUE(f.button<QToolButton>("sync-nudge-earlier")->isEnabled());

    state.hasUnsavedChanges = true;
    f.controls.setState(state);
    EXPECT_TRUE(f.button("sync-save")->isEnabled());
    EXPECT_TRUE(f.button("sync-cancel")->isEnabled());
    // click() does nothing on a disabled button, so a complete log also proves that each of these
    // was enabled.
    for (const char *name : {"sync-status-header", "sync-auto", "sync-cancel", "sync-save"})
        f.button(name)->click();
    f.button<QToolButton>("sync-nudge-earlier")->click();
    f.button<QToolButton>("sync-nudge-later")->click();
    // Each action appears exactly once although setState has run twice, so a new state replaces
    // the earlier callbacks instead of adding to them.
    EXPECT_EQ(f.fired, (QStringList {"details", "auto", "cancel", "save", "earlier", "later"}));
    testing::keepWidgetShot(f.controls, QStringLiteral("sync_controls_unsaved"));

    // While saving: the ring stands in for Save's label and nothing can be nudged or saved again.
    state.isSaving = true;
    f.controls.setState(state);
    EXPECT_FALSE(f.button("sync-save")->isEnabled());
    EXPECT_TRUE(f.button("sync-save")->text().isEmpty());
    // hasUnsavedChanges is still true here, so it is the save under way that blocks Cancel.
    EXPECT_FALSE(f.button("sync-cancel")->isEnabled());
    EXPECT_FALSE(f.button<QToolButton>("sync-nudge-earlier")->isEnabled());
    EXPECT_FALSE(f.button<QToolButton>("sync-nudge-later")->isEnabled());
    EXPECT_TRUE(f.button("sync-save")->findChild<DesktopSpinner *>()->isVisible());

    // A running auto-sync blocks its own button, and Save's label returns as soon as isSaving is
    // cleared.
    state.isSaving = false;
    state.isAutoSyncRunning = true;
    f.controls.setState(state);
    EXPECT_FALSE(f.button("sync-auto")->isEnabled());
    EXPECT_EQ(f.button("sync-save")->text(), QStringLiteral("Save"));
}

// A missing callback hides its button, unlike a missing change, which only disables it. Save has
// an empty callback and no unsaved change, and still has to be visible.
TEST(SessionVideoSyncControls, ActionsWithoutCallbacksAreLeftOut)
{
    ControlsFixture f;
    SessionVideoSyncControlsState state;
    state.onSave = [] {};
    state.onOpenDetails = [] {};
    f.controls.setState(state);
    for (const char *name : {"sync-auto", "sync-cancel"})
        EXPECT_FALSE(f.button(name)->isVisible()) << name;
    EXPECT_FALSE(f.button<QToolButton>("sync-nudge-earlier")->isVisible());
    EXPECT_TRUE(f.button("sync-save")->isVisible());
    EXPECT_EQ(named<QLabel>(f.controls, "sync-status-label")->text(), QStringLiteral("Not synced"));
}

TEST(SessionVideoSyncControls, StatusStandsAboveTheActionsWhenTheRowIsTooNarrow)
{
    // The arguments are the available width and the width of the actions. With 200 for the
    // actions, 14 + 200 + 8 + 148 = 370 just fits and 369 does not, so the status needs at least
    // 148. A third argument of 1.31 rules out one row even at a width of 2000.
    EXPECT_TRUE(sessionVideoSyncControlsFitOneRow(14 + 200 + 8 + 148, 200, 1.0));
    EXPECT_FALSE(sessionVideoSyncControlsFitOneRow(14 + 200 + 8 + 147, 200, 1.0));
    EXPECT_FALSE(sessionVideoSyncControlsFitOneRow(2000, 200, 1.31));

    ControlsFixture f;
    f.controls.setState(f.full());
    EXPECT_TRUE(f.controls.isOneRow());
    // Built from the measured actions width so that the result does not depend on the fonts
    // installed. It leaves 100 for the status, less than the 148 it needs.
    const int narrow = int(f.controls.measureActionsWidth()) + 14 + 8 + 100;
    f.controls.resize(narrow, 120);
    EXPECT_FALSE(f.controls.isOneRow());
    // mapTo brings Save's top edge into the coordinates of the controls, however deeply the button
    // is nested.
    EXPECT_LE(f.button("sync-status-header")->geometry().bottom(), f.button("sync-save")->mapTo(&f.controls, QPoint(0, 0)).y());
    testing::keepWidgetShot(f.controls, QStringLiteral("sync_controls_narrow"));
}

// Whether an icon's chevron points right: its tip, on the middle row, lies right of its arms.
bool chevronPointsRight(const QIcon &icon)
{
    // A high-density screen can return a larger pixmap than asked for. Scaling back to 20 by 20
    // keeps the sampled rows at 10 and 5.
    const QImage image = icon.pixmap(QSize(20, 20)).toImage().scaled(20, 20);
    // Gives the leftmost column that is more than half opaque, or -1 for an empty row.
    const auto firstInk = [&image](int y) {
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                return x;
        return -1;
    };
    // In a right-pointing chevron the middle row starts further right than the row through the
    // upper arm. A blank image compares -1 with -1 and so counts as pointing left.
    return firstInk(image.height() / 2) > firstInk(image.height() / 4);
}

TEST(SessionVideoSyncControls, TheNudgeChevronsPointOutwardsInEitherDirection)
{
    // Without the font a blank icon would pass the checks for a left-pointing chevron, so the test
    // stops here instead.
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    ControlsFixture f;
    f.controls.setState(f.full());
    auto *earlier = f.button<QToolButton>("sync-nudge-earlier");
    auto *later = f.button<QToolButton>("sync-nudge-later");
    EXPECT_LT(earlier->x(), later->x());
    EXPECT_FALSE(chevronPointsRight(earlier->icon()));
    EXPECT_TRUE(chevronPointsRight(later->icon()));

    f.controls.setLayoutDirection(Qt::RightToLeft);
    // The change of direction only takes effect through posted events and a fresh layout pass;
    // measuring earlier would read the old positions.
    QCoreApplication::processEvents();
    f.controls.layout()->activate();
    EXPECT_GT(earlier->mapTo(&f.controls, QPoint()).x(), later->mapTo(&f.controls, QPoint()).x());
    EXPECT_TRUE(chevronPointsRight(earlier->icon())) << "earlier stands at the right and points there";
    EXPECT_FALSE(chevronPointsRight(later->icon()));
}

// Beside the actions the status may wrap onto two lines: the header grows so neither is cut,
// and no word of either label is squeezed below its own width ("Telemetry" read "Telemet").
TEST(SessionVideoSyncControls, TheStatusHeaderWrapsItsLabelsWithoutCuttingAWord)
{
    const struct {
        const char *language;
        SessionVideoSyncStatus status;
        qint64 offsetUs;
        int width;
    } cases[] = {
        {"de", SessionVideoSyncStatus::unverified, 1'500'000, 620},
        {"en", SessionVideoSyncStatus::manual, -5'290'000, 520},
        {"en", SessionVideoSyncStatus::autoChirp, -5'290'000, 560},
        {"en", SessionVideoSyncStatus::manual, -5'290'000, 900},
        {"fr", SessionVideoSyncStatus::estimated, -5'290'000, 560},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " at " + std::to_string(c.width));
        // Declared before the controls, which use its catalogue, so that it is destroyed after
        // them.
        LocalizationService localization;
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(c.language)));
        SessionVideoSyncControls controls(localization.l10n());
        // The theme's buttons, on this widget only.
        controls.setStyleSheet(DesktopTheme::styleSheet());
        SessionVideoSyncControlsState state;
        state.status = c.status;
        state.offsetUs = c.offsetUs;
        state.hasUnsavedChanges = true;
        // Every action gets a callback so that no button is hidden and the status has to share the
        // row with all of them.
        for (std::function<void()> *action : {&state.onSave, &state.onCancel, &state.onAutoSync, &state.onOpenDetails,
                 &state.onNudgeEarlier, &state.onNudgeLater})
            *action = [] {};
        controls.setState(state);
        controls.setAttribute(Qt::WA_DontShowOnScreen);
        controls.resize(c.width, 60);
        controls.show();
        QCoreApplication::processEvents();
        // The height hint is read only after the width has been laid out, because wrapped labels
        // need more height at a narrower width. A second round of events then applies the new
        // height.
        controls.resize(c.width, controls.sizeHint().height());
        QCoreApplication::processEvents();
        auto *header = named<QPushButton>(controls, "sync-status-header");
        for (const char *key : {"sync-status-label", "sync-status-offset"}) {
            auto *label = named<QLabel>(controls, key);
            SCOPED_TRACE(key);
            // The minimum size hint of a wrapping label leaves room for its longest word, so a
            // narrower label would cut one.
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_LE(label->geometry().right(), header->width());
            EXPECT_LE(label->geometry().bottom(), header->height());
            EXPECT_LE(header->geometry().bottom(), controls.height());
        }
    }
}

} // namespace
} // namespace quintrel
