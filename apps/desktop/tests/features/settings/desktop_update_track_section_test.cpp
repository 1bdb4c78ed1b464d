/*
 * Drives the beta switch of the update settings against an in-memory preferences store and an
 * update backend that does nothing, once in English and once in Arabic. Each pass changes the
 * track while writes are accepted, then refuses writes and asks for the way back, which must leave
 * the switch and the updater where they were and produce one message. The updater and the store
 * live across both passes, so expectations are written relative to the position found at the start
 * of a pass.
 */
#include "apps/desktop/features/settings/presentation/desktop_update_track_section.h"

#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"

#include "quintrel_core/features/updater/data/desktop_update_track_store.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QCheckBox>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;
using quintrel::testing::runTask;

// Drops the listener and finishes each request at once, so nothing calls back into the updater
// during the test.
class SilentUpdateFramework final : public UpdateFrameworkBackend {
    void addListener(UpdateFrameworkListener *) override { }
    QCoro::Task<> setScheduledCheckInterval(qint64) override { co_return; }
    QCoro::Task<> setFeedUrl(QString) override { co_return; }
    QCoro::Task<> checkForUpdates(bool) override { co_return; }
};

TEST(DesktopUpdateTrackSectionView, SwitchesTrackAndUndoesAChangeThatCannotBeStored)
{
    LoggingTestScope logging;
    SilentUpdateFramework framework;
    auto updater = DesktopUpdater::forHost(framework, {}, DesktopUpdateTrack::stable, QStringLiteral("https://updates.quintrel.test/feeds"));
    ASSERT_TRUE(updater);
    FakePreferencesStore preferences;
    DesktopUpdateTrackStore store(preferences);
    QStringList messages;
    for (const char *language : {"en", "ar"}) {
        const auto l10n = lookupAppLocalizations(AppLocale {language, {}, {}});
        messages.clear();
        // The previous pass ended with writes refused, so they have to be accepted again before
        // the first change.
        preferences.setRefuseWrites(false);
        DesktopUpdateTrackSection section(*l10n, *updater, store, [&](const QString &m) { messages << m; });
        QCheckBox *toggle = section.betaSwitch();
        // A settings row like every other: its title, description and the switch at its end.
        auto *row = section.findChild<DesktopSettingRow *>();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->control(), toggle);
        const bool wasBeta = toggle->isChecked();
        // Not armed yet: applied at once, no message.
        runTask(section.setBeta(!wasBeta));
        EXPECT_EQ(toggle->isChecked(), !wasBeta);
        EXPECT_EQ(store.read(), wasBeta ? DesktopUpdateTrack::stable : DesktopUpdateTrack::beta);
        EXPECT_TRUE(messages.isEmpty());

        preferences.setRefuseWrites(true);
        // Starting from stable, the first call went to beta; this one asks for stable, cannot
        // store it, and everything stays on beta.
        runTask(section.setBeta(wasBeta));
        EXPECT_EQ(toggle->isChecked(), !wasBeta); // the updater went back, so did the switch
        EXPECT_EQ(updater->track(), wasBeta ? DesktopUpdateTrack::stable : DesktopUpdateTrack::beta);
        EXPECT_TRUE(toggle->isEnabled());
        EXPECT_EQ(messages, QStringList {l10n->updateTrackChangeFailed()});
    }
}

} // namespace
} // namespace quintrel
