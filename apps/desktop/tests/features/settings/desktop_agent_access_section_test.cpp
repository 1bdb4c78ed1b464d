/*
 * Checks the settings section for agent access against a fake service whose state the tests set by
 * hand. A change reaches the section through the fake's notification, after which the tests read
 * its widgets, the clipboard, the messages passed to its callback and the log. Clicks go the other
 * way, from the section's buttons into the fake. One rule runs through several tests: the access
 * key may reach the clipboard, but not the labels, log messages or log fields.
 */
#include "apps/desktop/features/settings/presentation/desktop_agent_access_section.h"
#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Service double with public state. Tests that write the fields directly must call notify() for a
// section that already exists to pick them up. Neither coroutine suspends, so its work is done by
// the time the call returns and tests can check right after a click.
class FakeAgentAccess final : public DesktopAgentAccess {
public:
    bool on = false, isBusy = false, startFails = false, saveFails = false, isRunning = false;
    // Both key values contain "k3y", so a single search for that text finds the old key as well as
    // the new one.
    QString key = QStringLiteral("k3y-one");
    int replaced = 0;
    bool setFails = false;

    bool enabled() const override { return on; }
    bool busy() const override { return isBusy; }
    bool startFailed() const override { return startFails; }
    bool saveFailed() const override { return saveFails; }
    bool running() const override { return isRunning; }
    QString address() const override { return QStringLiteral("http://127.0.0.1:48123/mcp"); }
    QString accessKey() const override { return key; }
    QString claudeCodeCommand() const override
    {
        return QStringLiteral("claude mcp add --transport http --scope user quintrel ") + address()
            + QStringLiteral(" --header \"Authorization: Bearer ") + key + u'"';
    }
    QCoro::Task<> setEnabled(bool value) override
    {
        // Thrown before any state changes, so enabled() still gives the old value. The exception
        // is kept in the task and reaches whoever awaits it.
        if (setFails)
            throw std::runtime_error("the switch broke");
        on = value;
        // A failed start leaves the service enabled but not running, which are separate states for
        // the section to show.
        isRunning = value && !startFails;
        notify();
        co_return;
    }
    QCoro::Task<> replaceToken() override
    {
        ++replaced;
        key = QStringLiteral("k3y-two");
        notify();
        co_return;
    }
    // Makes the notification callable from the tests, for state they changed without going through
    // a method.
    void notify() { notifyListeners(); }
};

TEST(DesktopAgentAccessSectionView, ConnectRowsOnlyWhileRunningAndTheKeyOnlyOnTheClipboard)
{
    // Declared outside the loop, so the log check at the end covers both languages.
    testing::LoggingTestScope logging;
    for (const char *language : {"en", "ar"}) {
        const auto l10n = lookupAppLocalizations(AppLocale {language, {}, {}});
        FakeAgentAccess access;
        QStringList messages;
        DesktopAgentAccessSection section(*l10n, access, [&](const QString &m) { messages << m; });
        // A child of a hidden widget is never visible, so without show() the checks for visible
        // rows could not pass.
        section.show();
        auto *prompt = section.findChild<QPushButton *>("desktop-settings-agent-access-copy-prompt");
        auto *manual = section.findChild<QPushButton *>("desktop-settings-agent-access-copy-address");
        auto *failure = section.findChild<QLabel *>("desktop-settings-agent-access-failure");
        ASSERT_TRUE(prompt && manual && failure);
        EXPECT_FALSE(prompt->isVisible());
        EXPECT_FALSE(failure->isVisible());

        // The server cannot start: the switch stays on, the failure shows, no connect rows.
        access.startFails = true;
        section.findChild<QCheckBox *>("desktop-settings-agent-access-switch")->click();
        EXPECT_TRUE(section.findChild<QCheckBox *>("desktop-settings-agent-access-switch")->isChecked());
        EXPECT_TRUE(failure->isVisible());
        EXPECT_EQ(failure->text(), l10n->agentAccessStartFailed());
        EXPECT_FALSE(prompt->isVisible());

        access.startFails = false;
        // Stands for a server that comes up without another click: the state is set directly and
        // only the notification tells the section.
        access.isRunning = true;
        access.notify();
        EXPECT_TRUE(prompt->isVisible());
        manual->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:48123/mcp\nAuthorization: Bearer k3y-one");
        // The address was copied with the first key; the prompt copied next must hold the second.
        // This shows that the section reads the key at the time of copying.
        section.findChild<QPushButton *>("desktop-settings-agent-access-replace-key")->click();
        EXPECT_EQ(access.replaced, 1);
        prompt->click();
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copied.contains("k3y-two"));
        EXPECT_TRUE(copied.contains("claude mcp add --transport http"));
        // One message for each action, in the order of the clicks: address copied, key replaced,
        // prompt copied.
        EXPECT_EQ(messages, (QStringList {l10n->agentAccessCopied(), l10n->agentAccessKeyReplaced(), l10n->agentAccessPromptCopied()}));
        // Nothing on screen shows the key.
        for (const QLabel *label : section.findChildren<QLabel *>())
            EXPECT_FALSE(label->text().contains("k3y")) << label->objectName().toStdString();
        if (QString(language) == "ar") {
            section.setLayoutDirection(Qt::RightToLeft);
            section.resize(560, section.sizeHint().height());
            // Leaves a picture of the right-to-left layout in the working directory; no check
            // depends on it.
            section.grab().save(QDir::current().filePath("desktop_settings_agent_access_ar.png"));
        }
    }
    for (const auto &entry : logging.entries())
        EXPECT_FALSE(entry.message.contains("k3y"));
}

// The prompt goes to an agent and the command to a shell: in Arabic both keep the address and
// the command line as they are, each on a line of its own that reads left to right.
TEST(DesktopAgentAccessSectionView, InArabicTheAddressAndCommandLineStayLeftToRight)
{
    const auto l10n = lookupAppLocalizations(AppLocale {"ar", {}, {}});
    FakeAgentAccess access;
    // Set before the section is built, so the connect buttons must work from the initial state,
    // without a notification.
    access.on = access.isRunning = true;
    DesktopAgentAccessSection section(*l10n, access, nullptr);
    section.setLayoutDirection(Qt::RightToLeft);
    section.show();
    section.findChild<QPushButton *>("desktop-settings-agent-access-copy-prompt")->click();
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    const QString urlLine = QStringLiteral("URL: ") + access.address();
    // contains() on a list compares whole lines, so extra text or an added direction mark on the
    // line would fail here too.
    ASSERT_TRUE(lines.contains(urlLine)) << lines.join(u'|').toStdString();
    ASSERT_TRUE(lines.contains(access.claudeCodeCommand())) << lines.join(u'|').toStdString();
    // isRightToLeft() goes by the first strongly directional character. In "URL: http..." that is
    // the Latin U, so the line reads left to right even within an Arabic text.
    EXPECT_FALSE(urlLine.isRightToLeft());
    EXPECT_FALSE(access.claudeCodeCommand().isRightToLeft());
    // Some lines of the prompt are Arabic: the check above is not vacuous.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) { return line.isRightToLeft(); }));

    section.findChild<QPushButton *>("desktop-settings-agent-access-copy-address")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), access.address() + "\nAuthorization: Bearer k3y-one");
}

// A type of its own, because the log entry is expected to carry the name of the exception type.
struct ClipboardRefused final : std::runtime_error {
    ClipboardRefused() : std::runtime_error("refused") {}
};

// Replace under the keyboard, in a scrolled page: while the key is replaced the button is
// disabled, the page stays where it was and the focus comes back to the button after.
// A copy the clipboard refuses is told and logged by the shared helper, without the key.
TEST(DesktopAgentAccessSectionView, ReplacingKeepsThePageStillAndAFailedCopyIsToldWithoutTheKey)
{
    testing::LoggingTestScope logging;
    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    FakeAgentAccess access;
    access.on = access.isRunning = true;
    QStringList messages;
    // Declared after the service and the message list, so the page and the section inside it are
    // destroyed first, while the things the section refers to still exist.
    QScrollArea page;
    page.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *above = new QPushButton(QStringLiteral("above"));
    // With 600 pixels above and below the section and a page only 400 high, the button can be
    // reached only by scrolling, and an unwanted jump in either direction changes the scroll
    // value.
    above->setMinimumHeight(600);
    column->addWidget(above);
    auto *section = new DesktopAgentAccessSection(*l10n, access, [&](const QString &m) { messages << m; });
    column->addWidget(section);
    auto *below = new QPushButton(QStringLiteral("below"));
    below->setMinimumHeight(600);
    column->addWidget(below);
    page.setWidget(content);
    page.resize(600, 400);
    page.show();
    page.activateWindow();
    // hasFocus() is true only in the active window, so the focus checks need the page to be
    // active.
    QApplication::setActiveWindow(&page);
    auto *replace = section->findChild<QPushButton *>("desktop-settings-agent-access-replace-key");
    page.ensureWidgetVisible(replace);
    replace->setFocus();
    // Lets pending layout and scroll events finish, so the recorded position is a settled one.
    QApplication::processEvents();
    const int scrolled = page.verticalScrollBar()->value();
    ASSERT_TRUE(replace->hasFocus());
    // Busy is set by hand because the fake replaces the key at once and would never show the state
    // in between.
    access.isBusy = true;
    access.notify();
    QApplication::processEvents();
    EXPECT_FALSE(replace->isEnabled());
    EXPECT_EQ(page.verticalScrollBar()->value(), scrolled);
    // When a focused widget is disabled, Qt moves the focus to the next one, and a scroll area
    // scrolls to follow it. With the focus held by the section itself, the page has no reason to
    // move.
    EXPECT_TRUE(section->hasFocus());
    access.isBusy = false;
    access.notify();
    EXPECT_TRUE(replace->hasFocus());
    EXPECT_EQ(page.verticalScrollBar()->value(), scrolled);

    // From here each clipboard write throws, so the click below takes the failure path.
    section->setClipboardForTesting([](const QString &) { throw ClipboardRefused(); });
    std::vector<LogRecord> records;
    logbridge::setSinkForTesting([&](const LogRecord &r) { records.push_back(r); });
    section->findChild<QPushButton *>("desktop-settings-agent-access-copy-prompt")->click();
    // The sink refers to the local vector, so it is taken out before the test ends. Only the one
    // click is recorded.
    logbridge::setSinkForTesting({});
    EXPECT_EQ(messages.back(), l10n->agentAccessCopyFailed());
    // Fatal, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].scope, QStringLiteral("diagnostic_log"));
    EXPECT_EQ(records[0].message, QStringLiteral("Diagnostic log clipboard write failed."));
    EXPECT_EQ(records[0].fields["operation"], "agent_access_prompt");
    EXPECT_EQ(records[0].fields["errorType"], "ClipboardRefused");
    // The log gives the length of the text that was not copied, and the dump below shows that no
    // field holds the key itself.
    EXPECT_GT(records[0].fields["chars"].get<int>(), 0);
    EXPECT_FALSE(QString::fromStdString(records[0].fields.dump()).contains("k3y"));
}

TEST(DesktopAgentAccessSectionView, AFailedSwitchIsToldAndTheSwitchFollowsTheService)
{
    testing::LoggingTestScope logging;
    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    FakeAgentAccess access;
    access.setFails = true;
    QStringList messages;
    DesktopAgentAccessSection section(*l10n, access, [&](const QString &m) { messages << m; });
    auto *toggle = section.findChild<QCheckBox *>("desktop-settings-agent-access-switch");
    // The click ticks the box at once, before the service has answered. As the fake throws without
    // changing its state, the section has to untick it again to match enabled().
    toggle->click();
    EXPECT_EQ(messages, QStringList {l10n->agentAccessStartFailed()});
    EXPECT_FALSE(toggle->isChecked());
    const auto entries = logging.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
        [](const auto &entry) { return entry.message == "Could not change agent access."; }));
}

// In the settings page the section sits in a group that places its rows itself: when the
// server starts, the group grows to hold the connect rows instead of squeezing them.
TEST(DesktopAgentAccessSectionView, TheSettingsGroupGrowsWhenTheConnectRowsShow)
{
    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    FakeAgentAccess access;
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    auto *section = new DesktopAgentAccessSection(*l10n, access, nullptr);
    auto *group = new DesktopSettingsGroup(l10n->agentAccessSection(), {section}, true, false, &page);
    // The stretch below takes the spare height of the page, so the group gets only the height it
    // asks for. Otherwise it could already be tall enough, and its growth would not show.
    column->addWidget(group, 0, Qt::AlignLeading);
    column->addStretch(1);
    page.resize(1100, 900);
    page.show();
    QCoreApplication::processEvents();
    const int offHeight = group->height();

    access.on = access.isRunning = true;
    access.notify();
    // Layout requests are posted events, and handling one can post another for the parent. Several
    // passes let the new height travel from the section up to the page.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    auto *replace = section->findChild<QPushButton *>("desktop-settings-agent-access-replace-key");
    ASSERT_TRUE(replace->isVisible());
    // Growing by more than one button's height shows that real space was made for the rows.
    EXPECT_GT(group->height(), offHeight + replace->height());
    EXPECT_GE(section->height(), section->sizeHint().height());
    // The button's rectangle is moved into the group's coordinates, since a button can count as
    // visible while part of it lies outside its parent and is cut off.
    const QRect inGroup(replace->mapTo(group, QPoint(0, 0)), replace->size());
    EXPECT_TRUE(group->rect().contains(inGroup)) << inGroup.y() << " " << group->height();
}

} // namespace
} // namespace quintrel
