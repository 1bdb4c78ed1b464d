/*
 * GoogleTest cases drive a DesktopImportDefaultsPage as a user would: they find its controls by
 * object name, click them or send keys, then read what an in-memory repository received. Data also
 * runs the other way, when a value published on the repository's stream must reach the controls.
 * The page reacts through the event loop, so each action is followed by importDefaultsSettle()
 * before anything is checked.
 */
#include "apps/desktop/features/settings/presentation/desktop_import_defaults_page.h"

#include "quintrel_core/features/media_import/domain/media_import_defaults_repository.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// save() stores the value and records it, but publishes nothing on the stream. A control that
// shows a saved value therefore did not learn it from watch().
class RecordingDefaultsRepository final : public MediaImportDefaultsRepository {
public:
    MediaImportDefaults current() override { return value; }
    BroadcastStream<MediaImportDefaults> &watch() override { return stream; }
    QCoro::Task<void> save(MediaImportDefaults defaults) override
    {
        saved.push_back(defaults);
        value = defaults;
        co_return;
    }
    MediaImportDefaults value;
    std::vector<MediaImportDefaults> saved;
    BroadcastStream<MediaImportDefaults> stream;
};

void importDefaultsSettle()
{
    // One pass may queue work for the next, such as a layout after a resize, so there are ten,
    // each limited to 5 ms.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(DesktopImportDefaultsPage, SaysWhetherTheDefaultsFollowTheAccount)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"de"));
    RecordingDefaultsRepository repository;
    for (const bool syncing : {true, false}) {
        DesktopImportDefaultsPage page(repository, localization, [] {}, syncing);
        importDefaultsSettle();
        auto *description = page.findChild<QLabel *>("desktop-settings-import-defaults-description");
        ASSERT_NE(description, nullptr);
        // The expected text comes from the same localization object as the page's, so the check
        // does not depend on the German wording.
        EXPECT_EQ(description->text(), syncing ? localization.l10n().settingsImportDefaultsDescription()
                                                : localization.l10n().settingsImportDefaultsDescriptionLocal());
    }
}

TEST(DesktopImportDefaultsPage, EachControlSavesItsFieldAndOutsideChangesShow)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    RecordingDefaultsRepository repository;
    DesktopImportDefaultsPage page(repository, localization, [] {}, true);
    page.resize(900, 700);
    page.show();
    importDefaultsSettle();
    // The subtitle gets the height its wrapped lines need.
    for (const int width : {900, 520}) {
        page.resize(width, 700);
        importDefaultsSettle();
        auto *description = page.findChild<QLabel *>("desktop-settings-import-defaults-description");
        ASSERT_NE(description, nullptr);
        // The label may be taller than its text needs but never shorter; the height is asked for
        // at the width the label really got.
        EXPECT_GE(description->height(), description->heightForWidth(description->width())) << width;
    }
    page.resize(900, 700);
    importDefaultsSettle();

    // Settling between the clicks lets the first save land before the second. The second must
    // carry the left field along, since a save replaces the whole record.
    page.findChild<QPushButton *>("desktop-settings-import-rumble-left")->click();
    importDefaultsSettle();
    page.findChild<QPushButton *>("desktop-settings-import-rumble-right")->click();
    importDefaultsSettle();
    ASSERT_EQ(repository.saved.size(), 2u);
    EXPECT_TRUE(repository.saved.back().clipSoundRumbleCutLeft);
    EXPECT_TRUE(repository.saved.back().clipSoundRumbleCutRight); // both chips together
    EXPECT_TRUE(page.findChild<QPushButton *>("desktop-settings-import-rumble-left")->isChecked());

    // Another device turns blending on: the row shows it without reopening.
    MediaImportDefaults remote = repository.value;
    remote.clipSoundBlend = true;
    // The stored value changes before the publish, so current() and the stream agree for a reader
    // of either.
    repository.value = remote;
    repository.stream.publish(remote);
    importDefaultsSettle();
    EXPECT_TRUE(page.findChild<QCheckBox *>("desktop-settings-import-blend-switch")->isChecked());
    // Showing a published value must not save it back, so the count stays at the two clicks.
    EXPECT_EQ(repository.saved.size(), 2u);
}

// Space on the focused switch or chip saves its field, and the same control stays, focused and
// showing the new value, however often the keyboard user presses it.
TEST(DesktopImportDefaultsPage, AToggledControlStaysTheFocusedControl)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    RecordingDefaultsRepository repository;
    DesktopImportDefaultsPage page(repository, localization, [] {}, true);
    page.resize(900, 700);
    page.show();
    page.activateWindow();
    // QApplication::focusWidget() is null unless a window of the application is active, and the
    // keys below are sent to it.
    QApplication::setActiveWindow(&page);
    importDefaultsSettle();
    struct Case {
        const char *key;
        bool MediaImportDefaults::*field;
    };
    for (const Case &c : {Case {"desktop-settings-import-blend-switch", &MediaImportDefaults::clipSoundBlend},
             Case {"desktop-settings-import-rumble-left", &MediaImportDefaults::clipSoundRumbleCutLeft}}) {
        SCOPED_TRACE(c.key);
        // A QPointer turns null when its widget is destroyed, so a control that was replaced fails
        // the check after settling instead of leaving a dangling pointer.
        QPointer<QAbstractButton> control = page.findChild<QAbstractButton *>(QString::fromLatin1(c.key));
        ASSERT_TRUE(control);
        control->setFocus(Qt::TabFocusReason);
        for (const bool expected : {true, false, true}) {
            const std::size_t savesBefore = repository.saved.size();
            // A Qt button is only pressed down by the Space key press and toggles on the release,
            // so both events are needed for one save.
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
                QApplication::sendEvent(QApplication::focusWidget(), &space);
            }
            importDefaultsSettle();
            ASSERT_TRUE(control);
            EXPECT_EQ(page.findChild<QAbstractButton *>(QString::fromLatin1(c.key)), control.data());
            EXPECT_EQ(QApplication::focusWidget(), control.data());
            EXPECT_EQ(control->isChecked(), expected);
            ASSERT_EQ(repository.saved.size(), savesBefore + 1);
            EXPECT_EQ(repository.saved.back().*c.field, expected);
        }
    }
}

} // namespace
} // namespace quintrel
