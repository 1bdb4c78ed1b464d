/*
 * Tests for the settings page, its row and group layout functions and its language pictures. Most
 * build a SettingsFixture, whose show() wires the page to callbacks that record into the fixture,
 * then change something, run the returned coroutine, let the event loop settle and look widgets up
 * again by object name. A shared promise can hold a language save half way, so the state during
 * the save can be checked as well. The layout direction belongs to the whole application, so tests
 * that change it set it back to left-to-right at their end.
 */
#include "apps/desktop/features/settings/presentation/desktop_agent_access_section.h"
#include "apps/desktop/features/settings/presentation/desktop_language_preference_control.h"
#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"
#include "apps/desktop/features/settings/presentation/desktop_settings_page.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace quintrel {
namespace {

void settingsSettle()
{
    // Handling an event can post others, such as layout requests, so several short passes run
    // instead of one.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(DesktopSettingLayout, RowsStackOnNarrowWidthsOrLargeText)
{
    const struct {
        double width, scale;
        // Each limit is tried from both sides: 543 stacks and 544 does not at scale 1, while at
        // width 900 a scale of 1.3 still fits and 1.31 stacks.
        bool stacks;
    } cases[] = {{543, 1, true}, {544, 1, false}, {900, 1.3, false}, {900, 1.31, true}};
    for (const auto &c : cases)
        EXPECT_EQ(settingControlStacks(c.width, c.scale), c.stacks) << c.width << " " << c.scale;
}

TEST(DesktopSettingLayout, GroupsUseTwoColumnsWhileTheContentKeeps400TimesTheScale)
{
    // In the two-column cases the first three expected numbers add up to the width: 32 + 200 + 640
    // = 872 and 24 + 167 + 640 = 831. At 580 only 580 - 24 - 160 = 396 would be left, less than
    // 400, so the content takes the full 580. At scale 1.7 the content would need 680 and has 640,
    // so it takes the full 872. The last number is 20 where controlWidth is set and 12 elsewhere.
    const struct {
        double width, scale;
        bool controlWidth;
        SettingsGroupLayout layout;
    } cases[] = {
        {872, 1, true, {32, 200, 640, true, 20}},
        {832, 1, false, {32, 160, 640, true, 12}},
        {831, 1, false, {24, 167, 640, true, 12}},
        {580, 1, false, {24, 160, 580, false, 12}},
        {872, 1.7, false, {32, 200, 872, false, 12}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(settingsGroupLayout(c.width, c.scale, c.controlWidth), c.layout) << c.width << " " << c.scale;
}

// Owns what the page points to and records what the page does. Members are destroyed in reverse
// order, so the page, declared last, goes before the localization, preferences and codec store it
// was given.
struct SettingsFixture {
    explicit SettingsFixture(const char *language = "en")
    {
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
    }
    LocalizationService localization;
    FakePreferencesStore preferences;
    // Built from preferences, so it has to be declared after it.
    PreferencesVideoExportCodecStore codecStore{preferences};
    std::vector<AppLanguagePreference> setCalls;
    // While null, a language save runs straight through; when set, the save waits until a test
    // fulfils the promise.
    std::shared_ptr<SharedPromise<bool>> gate;
    // Read after the gate has opened, so a save can first be seen in progress and then fail.
    bool refuse = false;
    std::vector<LogRecord> logs;
    std::unique_ptr<DesktopSettingsPage> page;

    // Call this before find(), which dereferences the page. The caller's function runs after the
    // defaults are filled in and can replace any of them.
    DesktopSettingsPage &show(bool withExport, std::function<void(DesktopSettingsPage::Services &)> more = {})
    {
        logbridge::setSinkForTesting([this](const LogRecord &r) { logs.push_back(r); });
        DesktopSettingsPage::Services s;
        s.localization = &localization;
        // The page starts from the English preference whatever language the fixture was given, so
        // a fixture made with "ar" shows Arabic texts while its stored preference is English.
        s.languagePreference = AppLanguagePreference::english;
        // A lambda's captures live in the closure and not in the coroutine frame, so the closure
        // has to outlive a save that is waiting at the gate.
        s.setLanguage = [this](AppLanguagePreference p) -> QCoro::Task<> {
            // Recorded before any waiting or throwing, so refused saves are counted too.
            setCalls.push_back(p);
            if (gate)
                co_await gate->future();
            if (refuse)
                throw std::runtime_error("refused");
        };
        if (withExport)
            s.codecStore = &codecStore;
        s.resolveVersion = []() -> QCoro::Task<DesktopAppVersion> { co_return DesktopAppVersion{"1.2.3", "42"}; };
        if (more)
            more(s);
        page = std::make_unique<DesktopSettingsPage>(std::move(s));
        page->resize(1000, 800);
        page->show();
        // Lets the version task and the first layout finish, so callers get a page that is ready
        // to be read.
        settingsSettle();
        return *page;
    }
    // The sink holds this fixture's address. The destructor body runs before the members are
    // destroyed, so the sink is gone before the log vector is.
    ~SettingsFixture() { logbridge::setSinkForTesting({}); }
    template <typename T = QWidget>
    T *find(const QString &key) const
    {
        // The search covers all descendants and gives null when nothing has that name and type,
        // which tests use to prove that a group is absent.
        return page->findChild<T *>(key);
    }
};

TEST(DesktopSettingsPage, ShowsOnlyTheGroupsItHasServicesFor)
{
    SettingsFixture f;
    // Without a codec store, agent access or consent object the matching groups are not built at
    // all, rather than built and hidden.
    f.show(false);
    EXPECT_NE(f.find("desktop-settings-language-row"), nullptr);
    EXPECT_NE(f.find("desktop-settings-import-defaults-row"), nullptr);
    EXPECT_NE(f.find("desktop-settings-diagnostic-log-row"), nullptr);
    EXPECT_EQ(f.find("desktop-settings-group-video-export"), nullptr);
    EXPECT_EQ(f.find("desktop-settings-group-updates"), nullptr);
    EXPECT_EQ(f.find("desktop-settings-group-agent-access"), nullptr);
    EXPECT_EQ(f.find("desktop-settings-error-reports-row"), nullptr);
    ASSERT_NE(f.find<QLabel>("desktop-settings-app-version"), nullptr);
    EXPECT_EQ(f.find<QLabel>("desktop-settings-app-version")->text(), "Version 1.2.3 (42)");
    auto *languages = f.find<QComboBox>("desktop-settings-language-field");
    ASSERT_EQ(languages->count(), 15);
    // The current language and the system default read once; the others also in their own name.
    EXPECT_EQ(languages->itemText(1), u"English"_qs);
    EXPECT_EQ(languages->itemText(0), f.localization.l10n().languageSystemDefault());
    // The characters U+2068 and U+2069 isolate the language's own name, so a right-to-left name
    // such as the Arabic one cannot reorder the separator and the text around it.
    EXPECT_EQ(languages->itemText(2), u"German · \u2068Deutsch\u2069"_qs);
    EXPECT_EQ(languages->itemText(10), u"Arabic · \u2068العربية\u2069"_qs);
    // Each item and its picture carry a key by storage value; the closed field names its own.
    EXPECT_EQ(languages->itemData(0, desktopLanguageOptionKeyRole).toString(), "desktop-language-option-system");
    EXPECT_EQ(languages->itemData(2, desktopLanguageOptionKeyRole).toString(), "desktop-language-option-de");
    EXPECT_EQ(languages->itemData(2, desktopLanguageOptionVisualKeyRole).toString(), "desktop-language-option-visual-de");
    EXPECT_EQ(languages->property("selectedVisualKey").toString(),
        QStringLiteral("desktop-language-selected-visual-") + storageValue(f.page->languagePreference()));

    SettingsFixture withExport;
    withExport.show(true);
    EXPECT_NE(withExport.find("desktop-settings-group-video-export"), nullptr);
    // The H.265 row reads like its neighbours: same title and description styles, same indent.
    auto *hevcTitle = withExport.find<QLabel>("desktop-settings-video-export-hevc-title");
    auto *hevcDescription = withExport.find<QLabel>("desktop-settings-video-export-hevc-description");
    auto *importRow = withExport.find<DesktopSettingRow>("desktop-settings-import-defaults-row");
    ASSERT_TRUE(hevcTitle && hevcDescription && importRow);
    // Only direct children count, so labels inside the row's control are left out. They come in
    // the order they were added, here the title and then the description.
    const QList<QLabel *> importTexts = importRow->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_GE(importTexts.size(), 2);
    EXPECT_EQ(hevcTitle->font(), importTexts[0]->font());
    EXPECT_EQ(hevcDescription->font(), importTexts[1]->font());
    // The two titles have different parents, so their positions can be compared only once both are
    // mapped to the page.
    EXPECT_EQ(hevcTitle->mapTo(withExport.page.get(), QPoint()).x(),
        importTexts[0]->mapTo(withExport.page.get(), QPoint()).x());
}

// An agent server that is enabled from the beginning but runs only once start() is called, so a
// test decides when the page hears of it. Switching it or replacing its key does nothing.
class RunningAgentAccess final : public DesktopAgentAccess {
public:
    bool enabled() const override { return true; }
    bool busy() const override { return false; }
    bool startFailed() const override { return false; }
    bool saveFailed() const override { return false; }
    bool running() const override { return isRunning; }
    QString address() const override { return QStringLiteral("http://127.0.0.1:48123/mcp"); }
    QString accessKey() const override { return QStringLiteral("key"); }
    QString claudeCodeCommand() const override { return QStringLiteral("command"); }
    QCoro::Task<> setEnabled(bool) override { co_return; }
    QCoro::Task<> replaceToken() override { co_return; }
    void start()
    {
        // The flag changes before the listeners are told, so a listener that asks running() gets
        // the new answer.
        isRunning = true;
        notifyListeners();
    }

private:
    bool isRunning = false;
};

// Every group holds its rows whole, however wide the window, and no group covers the next:
// each control can be clicked. The agent rows appear after the page is built, as when the
// server starts.
TEST(DesktopSettingsPage, GroupsHoldTheirRowsWholeAtEveryWidth)
{
    for (const int width : {700, 1000, 1440, 1920}) {
        SCOPED_TRACE(width);
        SettingsFixture f;
        RunningAgentAccess agents;
        f.show(true, [&agents](DesktopSettingsPage::Services &s) {
            s.agentAccess = &agents;
            s.linkApproval = [] {
                auto *section = new QWidget;
                auto *column = new QVBoxLayout(section);
                auto *text = new QLabel(QStringLiteral("A long explanation that wraps onto several lines when the column is narrow "
                                                       "enough, as the approval's introduction does."));
                // Wrapping makes the section's height depend on its width, which is the case a
                // group's height has to follow.
                text->setWordWrap(true);
                column->addWidget(text);
                column->addWidget(new QPushButton(QStringLiteral("Approve")));
                return section;
            };
        });
        f.page->resize(width, 900);
        settingsSettle();
        // Started only after the page was laid out at its final width, so the groups have to grow
        // for rows that come late.
        agents.start();
        settingsSettle();
        QList<QWidget *> groups;
        for (QWidget *group : f.page->findChildren<DesktopSettingsGroup *>()) {
            // A hidden group takes no part in the layout, and its old geometry would spoil the
            // comparison.
            if (group->isVisible())
                groups << group;
        }
        ASSERT_GE(groups.size(), 5);
        // findChildren() follows the object tree, not the screen. The position is relative to the
        // parent, so the order holds for groups that share one.
        std::sort(groups.begin(), groups.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        // QRect::bottom() is top + height - 1, so groups without a gap pass: one of height 100 at
        // y 0 ends at 99 and the next starts at 100.
        for (int i = 0; i + 1 < groups.size(); ++i)
            EXPECT_LE(groups[i]->geometry().bottom(), groups[i + 1]->y()) << groups[i]->objectName().toStdString();
        // The agent rows line up with the rows of the other groups, edge to edge.
        auto *agentRow = f.find("desktop-settings-agent-access-row");
        auto *importRow = f.find("desktop-settings-import-defaults-row");
        ASSERT_TRUE(agentRow && importRow);
        const QRect agentOnPage(agentRow->mapTo(f.page.get(), QPoint()), agentRow->size());
        const QRect importOnPage(importRow->mapTo(f.page.get(), QPoint()), importRow->size());
        EXPECT_EQ(agentOnPage.left(), importOnPage.left());
        EXPECT_EQ(agentOnPage.right(), importOnPage.right());
        for (QWidget *group : groups) {
            for (auto *control : group->findChildren<QAbstractButton *>()) {
                if (!control->isVisible())
                    continue;
                // Buttons may sit several widgets deep, so their place is mapped to the group
                // before it is held against the group's height.
                const QRect inGroup(control->mapTo(group, QPoint()), control->size());
                EXPECT_LE(inGroup.bottom(), group->height()) << control->objectName().toStdString() << " spills out of "
                                                             << group->objectName().toStdString();
            }
        }
    }
}

TEST(DesktopSettingsPage, ALanguageChangeSavesOnceAndAFailureKeepsThePreviousLanguage)
{
    SettingsFixture f;
    auto &page = f.show(false);
    // Choosing the language already in use completes without calling the save function.
    quintrel::testing::runTask(page.setLanguagePreference(AppLanguagePreference::english));
    EXPECT_TRUE(f.setCalls.empty());

    // The save stops at the gate first and is refused after it opens, so one attempt shows both
    // the saving state and the failure.
    f.gate = std::make_shared<SharedPromise<bool>>();
    f.refuse = true;
    // A QCoro task runs at once up to its first suspension, so the page is already saving when the
    // call returns.
    auto saving = page.setLanguagePreference(AppLanguagePreference::german);
    EXPECT_TRUE(page.isSavingLanguage());
    EXPECT_FALSE(f.find<QComboBox>("desktop-settings-language-field")->isEnabled());
    // isVisibleTo() asks whether the widget would show if the page did, so the answer does not
    // hang on the window itself.
    EXPECT_TRUE(f.find("desktop-settings-language-saving")->isVisibleTo(f.page.get()));
    // The progress indicator stands in the field, where its arrow was, at the end edge.
    auto *savingField = f.find<QComboBox>("desktop-settings-language-field");
    QWidget *indicator = f.find("desktop-settings-language-saving");
    EXPECT_EQ(indicator->parentWidget(), savingField);
    EXPECT_TRUE(savingField->rect().contains(indicator->geometry()));
    // In a left-to-right layout the end edge is the right one, so the indicator's centre lies in
    // the right half.
    EXPECT_GT(indicator->geometry().center().x(), savingField->width() / 2);
    EXPECT_EQ(f.find<DesktopLanguagePreferenceControl>("desktop-settings-language-selector")->accessibleDescription(),
        f.localization.l10n().savingStatus());
    // A second choice during a save is dropped, not queued: this task finishes while the gate is
    // still shut, and French never appears in setCalls.
    quintrel::testing::runTask(page.setLanguagePreference(AppLanguagePreference::french));
    // The gate has to open before the task is run to its end, or the task would have nothing to
    // wake it.
    f.gate->setValue(true);
    quintrel::testing::runTask(std::move(saving));
    settingsSettle();
    EXPECT_EQ(f.setCalls, std::vector<AppLanguagePreference>{AppLanguagePreference::german});
    // The refused choice is undone in the page and in the field, where index 1 is English.
    EXPECT_EQ(page.languagePreference(), AppLanguagePreference::english);
    auto *error = f.find<QLabel>("desktop-settings-language-save-error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), f.localization.l10n().languagePreferenceSaveFailed());
    EXPECT_EQ(f.find<QComboBox>("desktop-settings-language-field")->currentIndex(), 1);
    bool warned = false;
    // The failure must also be logged, with the refused language given by its storage value.
    for (const auto &r : f.logs)
        warned |= r.message == "Could not save the desktop display language." && r.fields["language"] == "de";
    EXPECT_TRUE(warned);

    // With nothing to wait for and no refusal, the same choice now goes through. The error label
    // stays in the page but is hidden.
    f.refuse = false;
    f.gate.reset();
    quintrel::testing::runTask(page.setLanguagePreference(AppLanguagePreference::german));
    settingsSettle();
    EXPECT_EQ(page.languagePreference(), AppLanguagePreference::german);
    EXPECT_FALSE(f.find<QLabel>("desktop-settings-language-save-error")->isVisibleTo(f.page.get()));
}

// The list scrolled down to the diagnostics and a control focused: an answer on error reports
// given elsewhere and the version arriving change their own rows in the same widgets; a
// language save keeps the list where it was and gives the focus back to the language field,
// whether it failed or put in a new catalogue.
TEST(DesktopSettingsPage, ChangesKeepTheWidgetsTheScrollAndTheFocus)
{
    SettingsFixture f;
    FakePreferencesStore consentPreferences;
    auto consent = ErrorReportConsent::load(consentPreferences);
    // Held open by the test, so the version arrives long after the page was built and scrolled.
    auto version = std::make_shared<SharedPromise<DesktopAppVersion>>();
    auto &page = f.show(true, [&](DesktopSettingsPage::Services &s) {
        s.consent = consent.get();
        s.resolveVersion = [version]() -> QCoro::Task<DesktopAppVersion> { co_return co_await version->future(); };
        // Replaces the fixture's save function with one that has the same gate and refusal but
        // also switches the catalogue on success, so every text of the page changes under the
        // user.
        s.setLanguage = [&f](AppLanguagePreference p) -> QCoro::Task<> {
            f.setCalls.push_back(p);
            if (f.gate)
                co_await f.gate->future();
            if (f.refuse)
                throw std::runtime_error("refused");
            f.localization.setLocale(AppLocale::fromString(storageValue(p)));
        };
    });
    // Small enough that the list has to scroll.
    page.resize(700, 300);
    page.window()->activateWindow();
    // Without an active window QApplication::focusWidget() is null and the focus checks below
    // would mean nothing.
    QApplication::setActiveWindow(page.window());
    settingsSettle();
    auto *list = f.find<QScrollArea>("desktop-settings-list");
    ASSERT_NE(list, nullptr);
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    // A place 40 short of the end differs from both ends, so a list that jumps to the top or the
    // bottom is noticed.
    bar->setValue(bar->maximum() - 40);
    const int scrolled = bar->value();
    auto *share = f.find<QCheckBox>("desktop-settings-error-reports-switch");
    auto *logRow = f.find("desktop-settings-diagnostic-log-row");
    ASSERT_TRUE(share && logRow);
    share->setFocus();
    QList<QWidget *> rows;
    for (const char *key : {"desktop-settings-language-row", "desktop-settings-import-defaults-row", "desktop-settings-error-reports-row",
             "desktop-settings-diagnostic-log-row", "desktop-settings-app-version"})
        rows << f.find(QString::fromLatin1(key));
    ASSERT_FALSE(rows.contains(nullptr));
    // Looks each row up again by name and compares addresses, so a row rebuilt with the same name
    // and content does not pass for the old one. The scroll position is checked along with it.
    const auto same = [&](const char *after) {
        QList<QWidget *> now;
        for (QWidget *row : rows)
            now << f.find(row->objectName());
        EXPECT_EQ(now, rows) << after;
        EXPECT_EQ(bar->value(), scrolled) << after;
    };

    // The answer is given to the consent object directly and not through the switch, so the page
    // has to hear of it by itself.
    quintrel::testing::runTask(consent->setGranted(true, ErrorReportConsentSource::prompt));
    settingsSettle();
    EXPECT_TRUE(share->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), share);
    same("consent");
    version->setValue(DesktopAppVersion {"1.2.3", "42"});
    settingsSettle();
    EXPECT_EQ(f.find<QLabel>("desktop-settings-app-version")->text(), "Version 1.2.3 (42)");
    same("version");

    auto *field = f.find<QComboBox>("desktop-settings-language-field");
    field->setFocus();
    // No gate is set here, so the save fails without ever waiting.
    f.refuse = true;
    quintrel::testing::runTask(page.setLanguagePreference(AppLanguagePreference::german));
    settingsSettle();
    EXPECT_EQ(f.find<QComboBox>("desktop-settings-language-field"), field);
    EXPECT_EQ(QApplication::focusWidget(), field);
    same("failed save");

    f.refuse = false;
    // The gate keeps this save open long enough to see where the focus goes meanwhile.
    f.gate = std::make_shared<SharedPromise<bool>>();
    auto saving = page.setLanguagePreference(AppLanguagePreference::german);
    settingsSettle();
    auto *selector = f.find("desktop-settings-language-selector");
    // The field is disabled during a save and a disabled widget cannot keep the focus, so the
    // selector around it holds the keyboard until the save ends.
    EXPECT_EQ(QApplication::focusWidget(), selector);
    f.gate->setValue(true);
    quintrel::testing::runTask(std::move(saving));
    settingsSettle();
    EXPECT_EQ(f.localization.locale()->languageCode, "de");
    auto *german = f.find<QComboBox>("desktop-settings-language-field");
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), german);
    EXPECT_EQ(f.find<QScrollArea>("desktop-settings-list")->verticalScrollBar()->value(), scrolled);
    // What held the keyboard during the save is no stop of Tab's afterwards.
    const auto press = [](Qt::Key key) {
        // Tab moves the focus on the key press, so no release is sent. Backtab is Tab with Shift
        // held and carries that modifier.
        QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    };
    // Going one stop back and one forward has to end on the field again. If the selector were
    // still a stop, Backtab would land on it.
    press(Qt::Key_Backtab);
    EXPECT_NE(QApplication::focusWidget(), selector);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), german);
}

// Every text a widget of the page shows or says: its text, tooltip, accessible name and
// description, and a drop-down's items.
QStringList settingsWidgetTexts(const QWidget *w)
{
    // The casts are tried one after the other because a widget can match by its base class: a
    // check box gives its text as a button.
    QStringList texts;
    if (auto *label = qobject_cast<const QLabel *>(w))
        texts << label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        texts << button->text();
    if (auto *box = qobject_cast<const QComboBox *>(w))
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
    texts << w->toolTip() << w->accessibleName() << w->accessibleDescription();
    // Unset texts come back empty. Left in, an empty string would count as a text that stayed the
    // same in every language.
    texts.removeAll(QString());
    return texts;
}

// A language change while the list is scrolled and the language field has the keyboard: the
// page keeps every widget it had, the list's place and the focus, and each widget says its
// text in the new language, mirrored for Arabic.
TEST(DesktopSettingsPage, ALanguageChangeRetranslatesTheSameWidgetsInPlace)
{
    SettingsFixture f;
    FakePreferencesStore consentPreferences;
    auto consent = ErrorReportConsent::load(consentPreferences);
    RunningAgentAccess agents;
    auto &page = f.show(true, [&](DesktopSettingsPage::Services &s) {
        s.consent = consent.get();
        s.agentAccess = &agents;
        s.setLanguage = [&f](AppLanguagePreference p) -> QCoro::Task<> {
            f.setCalls.push_back(p);
            // The direction is switched before the locale, so whatever reacts to the new locale
            // already finds it in place.
            QApplication::setLayoutDirection(p == AppLanguagePreference::arabic ? Qt::RightToLeft : Qt::LeftToRight);
            f.localization.setLocale(AppLocale::fromString(storageValue(p)));
            co_return;
        };
    });
    // The agent rows have to exist before the list of widgets is taken below, or their arrival
    // would look like a rebuild.
    agents.start();
    // Wide enough that the language row keeps its field beside its title.
    page.resize(1100, 300);
    page.window()->activateWindow();
    QApplication::setActiveWindow(page.window());
    settingsSettle();
    auto *list = f.find<QScrollArea>("desktop-settings-list");
    ASSERT_NE(list, nullptr);
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    // Half way down, the position can be lost in either direction when translated texts change the
    // heights above it.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    auto *field = f.find<QComboBox>("desktop-settings-language-field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    settingsSettle();
    ASSERT_EQ(QApplication::focusWidget(), field);

    const QList<QWidget *> widgets = page.findChildren<QWidget *>();
    // The English texts of each widget, kept by address. They can be looked up later because the
    // page must keep the same widgets.
    std::map<const QWidget *, QStringList> english;
    for (const QWidget *w : widgets)
        english[w] = settingsWidgetTexts(w);
    // Texts that are not words of a language.
    const QStringList unworded {QStringLiteral("Version 1.2.3 (42)")};

    // The changes follow one another on one page, so Japanese after Arabic also shows that the
    // mirrored layout turns back.
    for (const AppLanguagePreference language :
        {AppLanguagePreference::german, AppLanguagePreference::arabic, AppLanguagePreference::japanese}) {
        SCOPED_TRACE(storageValue(language).toStdString());
        quintrel::testing::runTask(page.setLanguagePreference(language));
        settingsSettle();
        const AppLocalizations &l10n = f.localization.l10n();
        ASSERT_EQ(page.languagePreference(), language);

        // The lists are equal only if the same widgets stand in the same order, so one added,
        // removed or replaced widget fails this.
        EXPECT_EQ(page.findChildren<QWidget *>(), widgets) << "the page built widgets again";
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(QApplication::focusWidget(), field);

        EXPECT_EQ(f.find<QLabel>("desktop-settings-title")->text(), l10n.navSettings());
        EXPECT_EQ(f.find("desktop-settings-language-selector")->accessibleName(), l10n.language());
        // Item i of the field belongs to entry i of the preference list, and its label is built
        // again from the current catalogue.
        for (int i = 0; i < field->count(); ++i)
            EXPECT_EQ(field->itemText(i), desktopLanguageOptionLabel(kAppLanguagePreferences[std::size_t(i)], l10n));
        EXPECT_EQ(f.find("desktop-settings-diagnostic-log-row")->accessibleName(), l10n.diagnosticLog());
        EXPECT_EQ(f.find("desktop-settings-agent-access-switch")->accessibleName(), l10n.agentAccessEnable());
        EXPECT_EQ(f.find<QPushButton>("desktop-settings-agent-access-replace-key")->text(), l10n.agentAccessReplaceKeyAction());
        EXPECT_EQ(f.find<QLabel>("error-report-consent-save-failed")->text(), l10n.errorReportConsentSaveFailed());
        EXPECT_EQ(f.find<QLabel>("desktop-settings-app-version")->text(), l10n.appVersionLabel(u"1.2.3"_qs, u"42"_qs));
        QStringList groupTitles;
        // Only a direct child is taken as a group's title, so a label deeper inside its rows
        // cannot stand in for it.
        for (auto *group : page.findChildren<DesktopSettingsGroup *>())
            if (auto *title = group->findChild<QLabel *>("desktop-settings-group-title", Qt::FindDirectChildrenOnly))
                groupTitles << title->text();
        EXPECT_TRUE(groupTitles.contains(l10n.display()));
        EXPECT_TRUE(groupTitles.contains(l10n.settingsSectionDiagnostics()));
        EXPECT_TRUE(groupTitles.contains(l10n.agentAccessSection()));

        // The language row's title stands at the start edge, its field at the end.
        auto *row = f.find<DesktopSettingRow>("desktop-settings-language-row");
        const bool rtl = language == AppLanguagePreference::arabic;
        EXPECT_EQ(row->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Comparing left edges makes sense only while title and control stand side by side.
        ASSERT_FALSE(row->isStacked());
        auto *control = row->control();
        QLabel *rowTitle = nullptr;
        // Keeps the first label found, which is the title; later ones leave it unchanged.
        for (auto *label : row->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            rowTitle = rowTitle ? rowTitle : label;
        ASSERT_NE(rowTitle, nullptr);
        // Both sides are true for Arabic, where the title lies to the right of the control, and
        // both are false otherwise.
        EXPECT_EQ(rtl, rowTitle->geometry().left() > control->geometry().left());

        // No widget says anything in English any more.
        if (language == AppLanguagePreference::japanese) {
            // German shares some spellings with English, so an equal text would prove nothing
            // there. Whole texts are compared, so an English word within a longer label does not
            // count.
            for (const QWidget *w : widgets) {
                const QStringList now = settingsWidgetTexts(w);
                for (const QString &text : english[w]) {
                    if (!unworded.contains(text)) {
                        EXPECT_FALSE(now.contains(text)) << w->objectName().toStdString() << " still says " << text.toStdString();
                    }
                }
            }
        }
    }
    // Put back for the tests that run after this one in the same process.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(DesktopSettingsPage, TheH265SwitchShowsTheStoredChoiceAndChangesIt)
{
    SettingsFixture f;
    // Stored before the page is built, so the switch has to take its first state from the
    // preferences.
    f.preferences.setBool(QString::fromLatin1(PreferencesVideoExportCodecStore::key), true);
    // The probe answers that the codec is available, which leaves the switch enabled.
    f.show(true, [](DesktopSettingsPage::Services &s) { s.hevcProbe = []() -> QCoro::Task<bool> { co_return true; }; });
    auto *hevc = f.find<QCheckBox>("desktop-settings-video-export-hevc-switch");
    ASSERT_NE(hevc, nullptr);
    EXPECT_TRUE(hevc->isEnabled());
    EXPECT_TRUE(hevc->isChecked());
    hevc->click();
    settingsSettle();
    // The click has to reach the preferences through the codec store, not just change the switch.
    EXPECT_EQ(f.preferences.getBool(QString::fromLatin1(PreferencesVideoExportCodecStore::key)), false);
    EXPECT_FALSE(f.find<QCheckBox>("desktop-settings-video-export-hevc-switch")->isChecked());
}

TEST(DesktopSettingsPage, TheVersionLineFollowsALiveLanguageChange)
{
    SettingsFixture f;
    f.show(false);
    // The locale changes on the service itself, without the page's own save, so the version line
    // has to follow the service.
    f.localization.setLocale(AppLocale::fromString(QStringLiteral("ar")));
    settingsSettle();
    auto *version = f.find<QLabel>("desktop-settings-app-version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), f.localization.l10n().appVersionLabel(u"1.2.3"_qs, u"42"_qs));
    // Proves that the Arabic line differs from the English one, so the check above cannot pass
    // with an unchanged catalogue.
    EXPECT_NE(version->text(), u"Version 1.2.3 (42)"_qs);
}

TEST(DesktopSettingsPage, NavigationRowsOpenTheSubPagesAndBackReturns)
{
    SettingsFixture f("ar");
    // Set before the page is built, so that it is laid out from right to left from the start.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    auto &page = f.show(true);
    f.page->grab().save(QDir::current().filePath("desktop_settings_page_ar.png"));
    auto *row = f.find("desktop-settings-diagnostic-log-row");
    const QPoint at(10, 10);
    // The events go straight to the row, so the row itself has to act as a button. On the release
    // no button is held any more, hence the NoButton state.
    QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
    settingsSettle();
    EXPECT_EQ(page.surface(), DesktopSettingsSurface::diagnosticLog);
    // Opening a sub-page takes the root's rows out of the page instead of covering them.
    EXPECT_EQ(f.find("desktop-settings-language-row"), nullptr);
    // A sub-page that holds nothing but its way back opens on it, not on itself.
    for (DesktopSettingsSurface surface : {DesktopSettingsSurface::importDefaults, DesktopSettingsSurface::diagnosticLog}) {
        page.open(surface);
        settingsSettle();
        // QWidget::focusWidget() gives the page's own focus child, so unlike the application's it
        // needs no active window.
        ASSERT_NE(page.focusWidget(), nullptr);
        EXPECT_EQ(page.focusWidget()->objectName(), QStringLiteral("desktop-page-back"));
    }
    // The focus sits on a widget of the surface that is about to be left, which is how a user goes
    // back.
    f.find<QWidget>("desktop-page-back")->setFocus();
    page.open(DesktopSettingsSurface::root);
    settingsSettle();
    EXPECT_NE(f.find("desktop-settings-language-row"), nullptr);
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// A sub-page opens on its first control on screen past its back arrow: here a header action,
// though the switch under the header was made first.
TEST(DesktopSettingsPage, ASubPageOpensOnItsFirstControlPastItsBackArrow)
{
    SettingsFixture f;
    auto subPage = [](std::function<void()> back) -> QWidget * {
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        // Made before the header, so it comes first in creation order although the layout puts it
        // below. A page that picked the first child made would choose this one.
        auto *live = new QCheckBox(QStringLiteral("Live"), page);
        live->setObjectName(QStringLiteral("sub-page-live"));
        auto *copy = new QPushButton(QStringLiteral("Copy"));
        copy->setObjectName(QStringLiteral("sub-page-copy"));
        column->addWidget(new DesktopWorkbenchHeader(QStringLiteral("Log"), std::nullopt, std::move(back), QStringLiteral("Back"), {copy}));
        column->addWidget(live);
        column->addStretch(1);
        return page;
    };
    // Both surfaces use the same factory, so the rule is checked for each of them with the same
    // content.
    auto &page = f.show(false, [&](DesktopSettingsPage::Services &s) {
        s.diagnosticLogPage = subPage;
        s.importDefaultsPage = subPage;
    });
    for (DesktopSettingsSurface surface : {DesktopSettingsSurface::importDefaults, DesktopSettingsSurface::diagnosticLog}) {
        page.open(surface);
        settingsSettle();
        ASSERT_NE(page.focusWidget(), nullptr);
        EXPECT_EQ(page.focusWidget()->objectName(), QStringLiteral("sub-page-copy"));
    }
}

TEST(DesktopLanguagePicture, FlagsFillTheirBoxAndTheGlobeIsAnIcon)
{
    // In a picture 16 high each German stripe is a little over 5 rows, so row 2 is in the black
    // one and row 13 in the gold one. A flag with empty margins would miss these points.
    const QImage germany = desktopLanguagePicture(AppLanguagePreference::german, QSize(24, 16));
    EXPECT_EQ(germany.pixelColor(12, 2).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(germany.pixelColor(12, 13).rgb(), QColor(0xFFCE00).rgb());
    const QImage france = desktopLanguagePicture(AppLanguagePreference::french, QSize(24, 16));
    // The French stripes are 8 columns wide, so column 3 is blue and column 20 red.
    EXPECT_EQ(france.pixelColor(3, 8).rgb(), QColor(0x0055A4).rgb());
    EXPECT_EQ(france.pixelColor(20, 8).rgb(), QColor(0xEF4135).rgb());
    const QImage globe = desktopLanguagePicture(AppLanguagePreference::system, QSize(24, 16));
    // The globe leaves its corner transparent, where a flag would have painted it.
    EXPECT_EQ(globe.pixelColor(1, 1).alpha(), 0);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// The H.265 description wraps to as many lines as it needs: its label is tall enough for its
// text at its width, and the row below starts under it, in the long languages and narrow widths.
TEST(DesktopSettingsPage, TheH265DescriptionIsNeverCutByTheNextRow)
{
    for (const char *language : {"de", "ar", "hu"}) {
        for (const int width : {1000, 700, 560}) {
            // A new page for each pair of language and width, so no height can be left over from
            // an earlier size.
            SettingsFixture f(language);
            f.show(true);
            f.page->resize(width, 800);
            settingsSettle();
            // Pictures are saved only when the environment variable names a folder, one for each
            // language and width, such as settings-de700.png.
            if (qgetenv("QUINTREL_SHOT_DIR").size())
                f.page->grab().save(QString::fromLocal8Bit(qgetenv("QUINTREL_SHOT_DIR")) + QStringLiteral("/settings-")
                    + QString::fromLatin1(language) + QString::number(width) + QStringLiteral(".png"));
            auto *description = f.find<QLabel>("desktop-settings-video-export-hevc-description");
            auto *row = f.find("desktop-settings-video-export-hevc-row");
            ASSERT_TRUE(description && row) << language;
            // An empty label would pass the height check without showing anything.
            ASSERT_FALSE(description->text().isEmpty()) << language;
            EXPECT_GE(description->height(), description->heightForWidth(description->width()))
                << language << " " << width << " " << description->text().toStdString();
            // The row has to grow with its label, or the next row would start over the last lines.
            EXPECT_GE(row->height(), description->geometry().bottom()) << language << " " << width;
        }
    }
}

} // namespace
} // namespace quintrel
