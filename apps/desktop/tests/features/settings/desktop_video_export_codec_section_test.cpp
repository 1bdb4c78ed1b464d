/*
 * Checks the H.265 export switch through its three probe outcomes that matter here: no encoder, a
 * probe that throws, and a save that is refused. A fixture wires the section to a fake preferences
 * store and a log recorder, the tests run load() to completion, and then compare the switch, the
 * description, the stored value and the log. The switch stays disabled until load() has run, so
 * clicks come after it.
 */
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"

#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;
using quintrel::testing::runTask;

// The order of the members matters: the store is built on the preferences, and the section on the
// texts and the store. Destruction runs in reverse, so the section goes first.
struct CodecFixture {
    LoggingTestScope logging;
    FakePreferencesStore preferences;
    PreferencesVideoExportCodecStore store {preferences};
    std::unique_ptr<AppLocalizations> l10n;
    std::unique_ptr<DesktopVideoExportCodecSection> section;

    CodecFixture(const char *language, DesktopVideoExportCodecSection::Probe probe)
        : l10n(lookupAppLocalizations(AppLocale {language, {}, {}}))
        , section(std::make_unique<DesktopVideoExportCodecSection>(*l10n, store, std::move(probe)))
    {
    }
    // Matches the whole message and only within the settings scope; the same text logged under
    // another scope does not count.
    bool logged(const QString &message)
    {
        for (const auto &entry : logging.entries())
            if (entry.scope == "settings" && entry.message == message)
                return true;
        return false;
    }
};

TEST(DesktopVideoExportCodecSectionView, UnsupportedEncoderDisablesTheSwitchButKeepsTheWish)
{
    CodecFixture f("en", []() -> QCoro::Task<bool> { co_return false; });
    // The wish is stored after the section was built, so the section can only learn of it from
    // load().
    f.preferences.setBool(PreferencesVideoExportCodecStore::key, true);
    EXPECT_FALSE(f.section->hevcSwitch()->isEnabled()); // before the load
    EXPECT_FALSE(f.section->hevcSwitch()->isChecked());
    runTask(f.section->load());
    EXPECT_FALSE(f.section->hevcSwitch()->isChecked());
    EXPECT_FALSE(f.section->hevcSwitch()->isEnabled());
    EXPECT_EQ(f.section->description()->text(), "This device cannot encode H.265. Exports use H.264.");
    EXPECT_EQ(f.preferences.getBool(PreferencesVideoExportCodecStore::key), true);
    EXPECT_TRUE(f.logged("H.265 is preferred but this computer has no H.265 encoder right now; exports use H.264."));
}

TEST(DesktopVideoExportCodecSectionView, ClicksSaveAndAFailedSaveFlipsBack)
{
    // The co_return is not reached, but it makes the lambda a coroutine, so the exception travels
    // in the task and surfaces where the task is awaited.
    CodecFixture f("ar", []() -> QCoro::Task<bool> { throw std::runtime_error("no engine"); co_return true; });
    f.section->setLayoutDirection(Qt::RightToLeft);
    runTask(f.section->load());
    EXPECT_TRUE(f.logged("Could not ask the export engine for H.265 support."));
    QCheckBox *toggle = f.section->hevcSwitch();
    ASSERT_TRUE(toggle->isEnabled()); // unknown support leaves it usable
    EXPECT_EQ(f.section->description()->text(), f.l10n->videoExportHevcDescription());
    toggle->click();
    // The click starts the save without the test awaiting it, so pending events are run before the
    // result is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(f.preferences.getBool(PreferencesVideoExportCodecStore::key), true);
    EXPECT_TRUE(f.logged("Export codec preference changed."));

    // Laid out as every setting row: the switch at the row's top, 24 px from the texts, at the end
    // edge (the left one, right to left).
    f.section->resize(420, 80);
    f.section->grab().save(QDir::current().filePath("desktop_settings_video_export_ar.png"));
    const QRect knob = toggle->geometry();
    EXPECT_EQ(knob.top(), DesktopSettingRow::kPadding);
    EXPECT_EQ(knob.left(), 0);
    // QRect::right() is the last pixel inside, hence the + 1: a switch covering pixels 0 to 39
    // needs the texts at 64 or further.
    EXPECT_GE(f.section->description()->geometry().left() - (knob.right() + 1), 24);

    f.preferences.setRefuseWrites(true);
    // The switch is on from the first click, so this one asks for off, and the refused write must
    // bring it back to on.
    toggle->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(toggle->isChecked()); // back to the previous position
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(f.logged("Could not save the export codec preference."));
}

} // namespace
} // namespace quintrel
