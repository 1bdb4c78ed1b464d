/*
 * Checks the desktop window's frame: moving between destinations, the toolbar and sidebar,
 * shortcuts, short messages, the update notice and the drawn icons. Most tests build a
 * ShellFixture, which fills in the services, lets the test adjust them and shows a shell. They
 * find widgets by object name, send Qt events straight to them and read the state back. Handlers
 * given to the shell write into counters and lists of the fixture or the test, which makes their
 * effects visible. The key and click helpers drain posted events before they return, so deferred
 * updates are done when a test checks.
 */
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/shell/desktop_current_route.h"
#include "apps/desktop/shell/desktop_shell.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_shell_navigation.h"
#include "apps/desktop/shell/desktop_sidebar.h"
#include "apps/desktop/tests/support/selection_drags.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/unsaved_work_guard.h"
#include "apps/desktop/theme/desktop_style.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_empty_page.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/tests/support/dense_region.h"

#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "apps/desktop/tests/support/icon_font.h"

#include <QtCore/QPointer>
#include <QtGui/QFontInfo>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace quintrel {
namespace {

// Sends what Qt sends for a real key: the shortcut override first, then the press and the release.
// A press the target ignores travels up through its parents, so the shell can act on a key sent to
// one of its children. The target has to outlive the press, since the release goes to it too.
void shellTestKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent shortcut(QEvent::ShortcutOverride, key, modifiers);
    QApplication::sendEvent(target, &shortcut);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
    drainPostedEvents();
}

// A null point stands for the widget's centre. QPoint(0, 0) is itself null, so asking for the top
// left corner also clicks the centre.
void shellTestClick(QWidget *widget, QPoint at = {})
{
    const QPoint pos = at.isNull() ? widget->rect().center() : at;
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
    drainPostedEvents();
}

// The order of the members matters. `prefs` comes before the store built on it, and `routes`
// before the route whose callback appends to it. The shell comes last, so it is destroyed first,
// while the store, route and localization it holds pointers to are still alive.
struct ShellFixture {
    ShellFixture(std::function<void(DesktopShellServices &)> adjust = {})
        : store(prefs)
        , route([this](const QString &label) { routes << label; })
    {
        // Set before the shell is built, because the tests compare labels and messages with
        // English texts.
        localization.setLocale(AppLocale::fromString(u"en"));
        DesktopShellServices services;
        services.localization = &localization;
        services.layoutStore = &store;
        services.currentRoute = &route;
        AuthSession account;
        account.uid = QStringLiteral("u1");
        account.displayName = QStringLiteral("Ada Lovelace");
        account.email = QStringLiteral("ada@example.org");
        services.account = account;
        services.signOut = [this] { ++signOuts; };
        services.checkForUpdates = [this] { ++updateChecks; };
        // Finishes without waiting for anything, so the version can reach the status bar by the
        // time the constructor has drained the events.
        services.resolveVersion = []() -> QCoro::Task<DesktopAppVersion> { co_return DesktopAppVersion{QStringLiteral("1.2.3"), QStringLiteral("77")}; };
        // Runs after the defaults are in place, so a test can replace or clear any of them. Some
        // adjusters write through `s.account->`, which needs the account set above.
        if (adjust)
            adjust(services);
        shell = std::make_unique<DesktopShell>(std::move(services));
        // Large enough that the usual page needs no scrolling; tests of small windows resize the
        // shell themselves.
        shell->resize(1440, 900);
        shell->show();
        shell->activateWindow();
        shell->setFocus();
        drainPostedEvents();
    }

    // Searches the shell's descendants and gives null unless both name and type match, so a test
    // that expects a widget asserts it before use. It goes through `shell` and therefore must not
    // be called after `shell.reset()`.
    template <typename T = QWidget>
    T *find(const QString &name) const { return shell->findChild<T *>(name); }

    FakePreferencesStore prefs;
    DesktopShellLayoutStore store;
    QStringList routes;
    DesktopCurrentRoute route;
    LocalizationService localization;
    int signOuts = 0;
    int updateChecks = 0;
    std::unique_ptr<DesktopShell> shell;
};

TEST(DesktopShell, NoDragSelectsTheSidebarsHeadingsOrWordmarkOrTheToolbarsPlace)
{
    ShellFixture f;
    // Without this the test could pass merely because the wordmark was not there to be selected.
    ASSERT_NE(f.find(QStringLiteral("desktop-sidebar-wordmark")), nullptr);
    for (const char *part : {"desktop-sidebar", "desktop-toolbar"}) {
        SCOPED_TRACE(part);
        QWidget *within = f.find(QString::fromLatin1(part));
        ASSERT_NE(within, nullptr);
        // The toolbar shows the destination's name as its one crumb.
        ASSERT_FALSE(within->findChildren<QLabel *>().isEmpty());
        // Tries the labels inside this part and gives those a drag selected. An empty list is the
        // pass, which is why the labels' presence is asserted first.
        EXPECT_EQ(quintrel::testing::labelsADragSelects(f.shell.get(), within), QStringList());
    }
}

// A click on a destination takes the keyboard's place with it: the ring that Tab put on another
// item goes, so no two items look selected.
TEST(DesktopShell, AClickOnADestinationTakesTheFocusRingOffTheItemTabReached)
{
    ShellFixture f;
    auto *ring = new DesktopFocusRing(f.shell.get());
    QWidget *sessions = f.find(QStringLiteral("desktop-sidebar-sessions"));
    QWidget *layouts = f.find(QStringLiteral("desktop-sidebar-layouts"));
    // Qt gives the keyboard focus only within the active window, so without this neither the ring
    // nor focusWidget() would follow the calls below.
    QApplication::setActiveWindow(f.shell.get());
    // The reason is part of the test: the focus arrives as if by Tab, and that is what puts the
    // ring on the item.
    sessions->setFocus(Qt::TabFocusReason);
    drainPostedEvents();
    ASSERT_EQ(ring->targetForTesting(), sessions);
    shellTestClick(layouts);
    EXPECT_EQ(f.shell->destination(), DesktopDestination::layouts);
    // Both halves count: the ring has no target any more, yet the clicked item does hold the
    // focus.
    EXPECT_EQ(ring->targetForTesting(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), layouts);
}

// On a small screen at a large scale (1280 x 720 at 150 %: 853 x 480 to lay out) the status bar
// and the sidebar's foot stay inside the window, and a page taller than the room scrolls so its
// foot, with its main action, can be reached.
TEST(DesktopShell, ASmallWindowKeepsTheFrameOnScreenAndScrollsATallPage)
{
    // Filled in by the page factory while the fixture is being built, as sessions is the
    // destination the shell starts on. A QPointer turns null if the page is deleted, so the later
    // assertion also shows that the page still exists.
    QPointer<QPushButton> action;
    ShellFixture f([&action](DesktopShellServices &s) {
        s.pageFactory = [&action](DesktopDestination d, QWidget *parent) -> QWidget * {
            // Null means the factory has no page of its own for this destination.
            if (d != DesktopDestination::sessions)
                return nullptr;
            auto *page = new QWidget(parent);
            auto *column = new QVBoxLayout(page);
            auto *tall = new QWidget(page);
            // Taller than the whole 480 pixel window used below, so the page cannot fit there, but
            // low enough to fit in the 900 pixel one.
            tall->setMinimumHeight(700);
            column->addWidget(tall);
            action = new QPushButton(QStringLiteral("Manage"), page);
            column->addWidget(action);
            return page;
        };
    });
    f.shell->resize(853, 480);
    drainPostedEvents();
    const QRect window = f.shell->rect();
    for (const char *key : {"desktop-status-bar", "desktop-sidebar-footer", "desktop-toolbar"}) {
        QWidget *part = f.find(QString::fromLatin1(key));
        ASSERT_NE(part, nullptr) << key;
        // Each part's rectangle is moved into the shell's coordinates first, since its own
        // geometry is relative to its parent.
        EXPECT_TRUE(window.contains(QRect(part->mapTo(f.shell.get(), QPoint(0, 0)), part->size()))) << key;
    }
    ASSERT_TRUE(action);
    auto *fold = f.find<QScrollArea>(QStringLiteral("desktop-shell-body-fold"));
    ASSERT_NE(fold, nullptr);
    // A scroll bar's maximum is above zero only when the content is taller than the view, so this
    // shows that the page really has to scroll.
    ASSERT_GT(fold->verticalScrollBar()->maximum(), 0);
    fold->ensureWidgetVisible(action);
    drainPostedEvents();
    // The visible region leaves out what the scroll area clips away, so it is empty for a button
    // still below the fold.
    EXPECT_FALSE(action->visibleRegion().isEmpty());
    // A window large enough for the page does not scroll.
    f.shell->resize(1440, 900);
    drainPostedEvents();
    EXPECT_EQ(fold->verticalScrollBar()->maximum(), 0);
}

TEST(DesktopShell, BuildsDestinationsOnFirstVisitAndKeepsThem)
{
    ShellFixture f;
    EXPECT_EQ(f.shell->destination(), DesktopDestination::sessions);
    EXPECT_TRUE(f.shell->isVisited(DesktopDestination::sessions));
    EXPECT_FALSE(f.shell->isVisited(DesktopDestination::community));
    // The first destination is reported too, and just once, before anything is clicked.
    EXPECT_EQ(f.routes, QStringList({QStringLiteral("sessions")}));
    for (const char *key : {"desktop-sidebar", "desktop-toolbar", "desktop-status-bar", "desktop-sidebar-sessions",
             "desktop-sidebar-layouts", "desktop-sidebar-community", "desktop-sidebar-tasks", "desktop-sidebar-settings",
             "desktop-sidebar-destinations-scrollable", "desktop-sidebar-footer-sideways"}) {
        EXPECT_NE(f.find(QString::fromLatin1(key)), nullptr) << key;
    }
    // The destinations are laid out densely.
    EXPECT_TRUE(quintrel::testing::underDenseRegion(f.find(QStringLiteral("desktop-sidebar-sessions"))));
    auto *sessions = qobject_cast<DesktopEmptyPage *>(f.shell->page(DesktopDestination::sessions));
    ASSERT_NE(sessions, nullptr);
    EXPECT_EQ(sessions->title(), QStringLiteral("Sessions"));
    EXPECT_FALSE(sessions->emptyState().isEmpty());
    // Put together from the two values the fixture's `resolveVersion` gives, "1.2.3" and "77".
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-status-build"))->text(), QStringLiteral("Version 1.2.3 (77)"));
    // The version keeps the status bar's small type whenever it arrives.
    EXPECT_TRUE(f.find<QLabel>(QStringLiteral("desktop-status-build"))->testAttribute(Qt::WA_SetFont));
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-status-build"))->font(), DesktopTheme::font(DesktopTextRole::bodySmall));

    shellTestClick(f.find(QStringLiteral("desktop-sidebar-community")));
    EXPECT_EQ(f.shell->destination(), DesktopDestination::community);
    // Remembered so that the same pointer can be expected after going away and coming back.
    QWidget *community = f.shell->page(DesktopDestination::community);
    ASSERT_NE(community, nullptr);
    EXPECT_TRUE(community->isVisible());
    EXPECT_TRUE(f.shell->sidebarWidth() >= 240);
    EXPECT_TRUE(static_cast<DesktopSidebarItem *>(f.find(QStringLiteral("desktop-sidebar-community")))->isSelected());

    shellTestClick(f.find(QStringLiteral("desktop-sidebar-sessions")));
    shellTestClick(f.find(QStringLiteral("desktop-sidebar-community")));
    EXPECT_EQ(f.shell->page(DesktopDestination::community), community); // kept, not rebuilt
    EXPECT_EQ(f.routes.last(), QStringLiteral("community"));
    // Destroying the shell must withdraw the label it reported. The route belongs to the fixture,
    // so it can still be asked afterwards.
    f.shell.reset();
    EXPECT_EQ(f.route.label(), std::nullopt);
}

TEST(DesktopShell, ShortcutsNeedExactlyTheirModifiers)
{
    ShellFixture f;
    QWidget *focus = f.find(QStringLiteral("desktop-sidebar-sessions"));
    focus->setFocus();
    // One modifier too many: Ctrl+Shift+comma must not be taken for Ctrl+comma, which opens the
    // settings on the next press.
    shellTestKey(focus, Qt::Key_Comma, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.shell->destination(), DesktopDestination::sessions);
    shellTestKey(focus, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(f.shell->destination(), DesktopDestination::settings);
    shellTestKey(focus, Qt::Key_B, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.shell->destination(), DesktopDestination::tasks);

    // No inspector registered: the toggle does nothing and writes nothing.
    const int writes = f.prefs.writeCount();
    // The write count was taken just before, so even storing an unchanged value would show up
    // here.
    shellTestKey(focus, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.prefs.writeCount(), writes);
    EXPECT_EQ(f.find(QStringLiteral("desktop-toolbar-inspector-toggle")), nullptr);

    // Only the address of this variable is used, as the identity of a host; its value plays no
    // part.
    int host = 0;
    // The current workspace is that of the tasks by now, as the last shortcut went there. That is
    // why the final check, on the sessions' workspace, shows that the collapsed state is shared
    // between destinations.
    f.shell->currentWorkspace().addInspectorHost(&host);
    drainPostedEvents();
    ASSERT_NE(f.find(QStringLiteral("desktop-toolbar-inspector-toggle")), nullptr);
    shellTestKey(focus, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(f.store.readInspectorCollapsed());
    EXPECT_TRUE(f.shell->workspace(DesktopDestination::sessions).inspectorCollapsed()->value()); // shared
}

TEST(DesktopShell, EscapeAndBackWalkTheTrail)
{
    ShellFixture f;
    DesktopWorkspaceController &sessions = f.shell->currentWorkspace();
    int wentUp = 0;
    bool intercept = true;
    // The first crumb has a handler and so is a link that leads up; the last, with none, is the
    // place itself. Every way of going up counts in `wentUp`.
    sessions.setWorkspace({{QStringLiteral("Sessions"), [&] { ++wentUp; }}, {QStringLiteral("Day"), nullptr}},
        {{QStringLiteral("export"), QStringLiteral("Export"), QStringLiteral("movie"), [] {}, true, false}});
    // Returning true means the Escape is used up and the trail stays as it is; false lets it go
    // up. The flag is read at each key press, so the test can switch it between presses.
    sessions.setEscapeInterceptor([&] { return intercept; }, &intercept);
    drainPostedEvents();
    ASSERT_NE(f.find(QStringLiteral("desktop-breadcrumb-link-Sessions")), nullptr);
    ASSERT_NE(f.find(QStringLiteral("desktop-workspace-action-export")), nullptr);
    auto *back = f.find<QToolButton>(QStringLiteral("desktop-toolbar-back"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isHidden());

    QWidget *focus = f.find(QStringLiteral("desktop-sidebar-sessions"));
    shellTestKey(focus, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(wentUp, 0); // the interceptor handled it
    intercept = false;
    shellTestKey(focus, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(wentUp, 1);
    // A page that replaced the focused control leaves nothing focused: Escape still goes up.
    QApplication::setActiveWindow(f.shell.get());
    // clearFocus() acts on the widget holding the focus, so the test first asks which one that is,
    // if any.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    // With nothing focused the key goes to the shell itself instead of travelling up from a child.
    shellTestKey(f.shell.get(), Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(wentUp, 2);
    intercept = true;
    back->click();
    EXPECT_EQ(wentUp, 3); // the back button skips the interceptor

    // Enter on a focused crumb link runs it too.
    QWidget *link = f.find(QStringLiteral("desktop-breadcrumb-link-Sessions"));
    // The interceptor is still set to take Escape, but Enter on the link does not ask it, so the
    // count goes from 3 to 4.
    shellTestKey(link, Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(wentUp, 4);

    // A trail of one crumb without a handler has nowhere to go up to, so the back button hides.
    sessions.setWorkspace({{QStringLiteral("Sessions"), nullptr}});
    drainPostedEvents();
    EXPECT_TRUE(f.find(QStringLiteral("desktop-toolbar-back"))->isHidden());
}

// Tab crosses the toolbar as it reads, in one run: the sidebar toggle, back, the trail's links,
// then the actions, also after the trail and the actions are made again.
TEST(DesktopShell, TabCrossesTheToolbarInTheOrderItReads)
{
    ShellFixture f;
    DesktopWorkspaceController &sessions = f.shell->currentWorkspace();
    // The window's first five Tab stops from the toggle on.
    const auto stopsFromToggle = [&] {
        QWidget *start = f.find(QStringLiteral("desktop-toolbar-sidebar-toggle"));
        QStringList stops;
        // The focus chain is a ring, so the walk ends after five stops or when the next widget is
        // the toggle again, whichever comes first.
        for (QWidget *w = start; w && stops.size() < 5; w = w->nextInFocusChain()) {
            // Keeps what Tab would stop at: widgets that are visible, enabled and accept focus by
            // Tab. The chain also holds plain containers and hidden widgets.
            if (w->isVisibleTo(f.shell.get()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                stops << w->objectName();
            if (w->nextInFocusChain() == start)
                break;
        }
        return stops;
    };
    // The second round changes the last crumb, which makes the trail anew. Qt puts new widgets at
    // the end of the window's focus chain, so the order holds only if it is set again after the
    // change.
    for (const QString &day : {QStringLiteral("Day"), QStringLiteral("Lap")}) {
        SCOPED_TRACE(day.toStdString());
        sessions.setWorkspace({{QStringLiteral("Sessions"), [] {}}, {QStringLiteral("Session"), [] {}}, {day, nullptr}},
            {{QStringLiteral("export"), QStringLiteral("Export"), QStringLiteral("movie"), [] {}, true, false}});
        drainPostedEvents();
        // The day is missing from the list because its crumb has no handler and is therefore no
        // link.
        EXPECT_EQ(stopsFromToggle().join(u' ').toStdString(),
            "desktop-toolbar-sidebar-toggle desktop-toolbar-back desktop-breadcrumb-link-Sessions "
            "desktop-breadcrumb-link-Session desktop-workspace-action-export");
    }
}

// A workspace that publishes the same look again keeps the toolbar's widgets and the focus in
// them; its buttons and links call what was published last, and a changed look makes them again.
TEST(DesktopShell, TheToolbarKeepsItsWidgetsForAnUnchangedLookAndCallsTheNewestHandlers)
{
    ShellFixture f;
    DesktopWorkspaceController &sessions = f.shell->currentWorkspace();
    QStringList pressed;
    // Publishes one link and one action whose handlers record `tag`. The tag is captured by value,
    // so each publication leaves its own mark, and a stale handler would show up in `pressed`
    // under an older tag.
    const auto publish = [&](const QString &tag, bool enabled, const QString &label = QStringLiteral("Refresh")) {
        std::function<void()> press;
        if (enabled)
            press = [&pressed, tag] { pressed << tag; };
        sessions.setWorkspace({{QStringLiteral("Sessions"), [&pressed, tag] { pressed << tag + QStringLiteral(" crumb"); }},
                                  {QStringLiteral("Day"), nullptr}},
            {{QStringLiteral("refresh"), label, QStringLiteral("refresh"), press, false, false}});
        drainPostedEvents();
    };
    const auto button = [&f] { return f.find<QAbstractButton>(QStringLiteral("desktop-workspace-action-refresh")); };
    const auto crumb = [&f] { return f.find(QStringLiteral("desktop-breadcrumb-link-Sessions")); };

    publish(QStringLiteral("first"), true);
    // Watched through QPointers, which turn null on deletion. That tells a widget that was kept
    // from a new one made under the same name.
    QPointer<QAbstractButton> refresh = button();
    QPointer<QWidget> link = crumb();
    QPointer<QWidget> toggle = f.find(QStringLiteral("desktop-toolbar-sidebar-toggle"));
    ASSERT_TRUE(refresh && link && toggle);
    QApplication::setActiveWindow(f.shell.get());
    refresh->setFocus();

    // Label, icon and crumbs are the same as before; only the handlers differ. Widgets and focus
    // must stay, and the presses below must give "second", not "first".
    publish(QStringLiteral("second"), true);
    EXPECT_EQ(button(), refresh.data());
    EXPECT_EQ(crumb(), link.data());
    EXPECT_EQ(f.find(QStringLiteral("desktop-toolbar-sidebar-toggle")), toggle.data());
    EXPECT_TRUE(refresh->hasFocus());
    refresh->click();
    shellTestKey(link, Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(pressed, QStringList({QStringLiteral("second"), QStringLiteral("second crumb")}));

    // Without a handler the same button is shown disabled, and enabled again with the next one.
    publish(QStringLiteral("third"), false);
    EXPECT_EQ(button(), refresh.data());
    // An empty handler changes only the enabled state, not the look, so the button must still be
    // the same object.
    EXPECT_FALSE(refresh->isEnabled());
    publish(QStringLiteral("fourth"), true);
    ASSERT_EQ(button(), refresh.data());
    EXPECT_TRUE(refresh->isEnabled());
    refresh->click();
    EXPECT_EQ(pressed.last(), QStringLiteral("fourth"));

    // A new label is a new look: the button is made again, and the crumbs, unchanged, stay.
    publish(QStringLiteral("fifth"), true, QStringLiteral("Reload"));
    // Null here proves that the old button was deleted, not just hidden beside the new one.
    EXPECT_TRUE(refresh.isNull());
    ASSERT_NE(button(), nullptr);
    EXPECT_EQ(button()->toolTip(), QStringLiteral("Reload"));
    // Actions and crumbs are compared apart from each other: a new action label must not cost the
    // crumb link its widget.
    EXPECT_EQ(crumb(), link.data());
    button()->click();
    EXPECT_EQ(pressed.last(), QStringLiteral("fifth"));
}

TEST(DesktopShell, SidebarDragIsClampedAndStoredAndCollapseIsRemembered)
{
    ShellFixture f;
    auto *seam = f.find<DesktopPaneSplitter>(QStringLiteral("desktop-sidebar-seam"));
    ASSERT_NE(seam, nullptr);
    const QPoint start = seam->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, start, seam->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &press);
    // 260 pixels to the right. From a sidebar at least 240 wide that would give 500 or more, well
    // past the limit of 320 expected below.
    const QPoint far = start + QPoint(260, 0);
    // A move changes no button but reports the left one as held, which is what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, far, seam->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &move);
    // Checked before the release: the width follows the pointer while dragging, already held to
    // its limit. The stored value is read only after the release.
    EXPECT_EQ(f.shell->sidebarWidth(), 320);
    QMouseEvent release(QEvent::MouseButtonRelease, far, seam->mapToGlobal(far), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &release);
    drainPostedEvents();
    EXPECT_EQ(f.prefs.getReal(QStringLiteral("desktop.shell.sidebarWidth")), 320);
    EXPECT_EQ(f.find(QStringLiteral("desktop-sidebar"))->width(), 320);

    f.find<QToolButton>(QStringLiteral("desktop-toolbar-sidebar-toggle"))->click();
    drainPostedEvents();
    EXPECT_TRUE(f.shell->isSidebarCollapsed());
    // The rail's width does not replace the dragged one: the collapsed state is stored under a key
    // of its own.
    EXPECT_EQ(f.find(QStringLiteral("desktop-sidebar"))->width(), 48);
    EXPECT_TRUE(f.find(QStringLiteral("desktop-sidebar-footer-sideways"))->isHidden());
    EXPECT_TRUE(f.prefs.getBool(QStringLiteral("desktop.shell.sidebarCollapsed")).value_or(false));

    // A second shell on the first one's store, as after a restart: it must start collapsed from
    // what was written. `f` is declared earlier and so outlives it, which keeps the store valid.
    ShellFixture reopened([&](DesktopShellServices &s) { s.layoutStore = &f.store; });
    EXPECT_TRUE(reopened.shell->isSidebarCollapsed());
}

TEST(DesktopShell, RefusedLeaveKeepsTheDestinationAndOpensNoSession)
{
    QStringList opened;
    ShellFixture f([&](DesktopShellServices &s) { s.openSessionInPage = [&](const QString &id) { opened << id; }; });
    bool allow = false;
    // Asked each time a page is to be left. It reads `allow` by reference, so the test changes the
    // answer without setting a new confirmation.
    f.shell->unsavedWorkGuard().setConfirmation([&]() -> QCoro::Task<std::optional<bool>> { co_return allow; });
    shellTestClick(f.find(QStringLiteral("desktop-sidebar-layouts")));
    EXPECT_EQ(f.shell->destination(), DesktopDestination::sessions);
    // A refusal comes before the page is built, so the destination does not even count as visited.
    EXPECT_FALSE(f.shell->isVisited(DesktopDestination::layouts));
    allow = true;
    shellTestClick(f.find(QStringLiteral("desktop-sidebar-layouts")));
    EXPECT_EQ(f.shell->destination(), DesktopDestination::layouts);

    // Pages reach the navigation through the body; outside the shell there is none.
    const DesktopShellNavigation *navigation = DesktopShellNavigation::maybeOf(f.shell->page(DesktopDestination::layouts));
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(DesktopShellNavigation::maybeOf(f.find(QStringLiteral("desktop-sidebar"))), nullptr);
    allow = false;
    // Opening a session means leaving the current page, so it asks as well. After the refusal "s1"
    // must be dropped, not kept for the next permitted move: at the end only "s2" has been opened.
    navigation->openSession(QStringLiteral("s1"));
    drainPostedEvents();
    EXPECT_TRUE(opened.isEmpty());
    allow = true;
    navigation->openSession(QStringLiteral("s2"));
    drainPostedEvents();
    // The shell goes to the sessions as well as handing the id on.
    EXPECT_EQ(f.shell->destination(), DesktopDestination::sessions);
    EXPECT_EQ(opened, QStringList({QStringLiteral("s2")}));
}

TEST(DesktopShell, AccountMenuAndLocalModeFooter)
{
    ShellFixture f;
    EXPECT_EQ(f.find(QStringLiteral("desktop-sidebar-report-bug")), nullptr); // local mode
    auto *account = f.find<QToolButton>(QStringLiteral("desktop-sidebar-account"));
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->toolTip(), QStringLiteral("Ada Lovelace"));
    account->click();
    auto *menu = f.find<QMenu>(QStringLiteral("desktop-sidebar-account-menu"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> entries = menu->actions();
    // In order: the address, a separator, the update check and signing out. The indexes 2 and 3
    // used below rest on this count, so it is asserted first.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("ada@example.org"));
    // The address only tells who is signed in; it cannot be chosen.
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isSeparator());
    entries[3]->trigger();
    EXPECT_EQ(f.signOuts, 1);
    entries[2]->trigger();
    EXPECT_EQ(f.updateChecks, 1);
    menu->close();

    // The name the member saved in their profile names the button at once; without one the
    // account's own name comes back. An owner the computer gave no name is named so too.
    std::function<void(const std::optional<QString> &)> memberName;
    // The watcher's callback is moved out into `memberName`, so the test can announce names
    // itself. Ending the subscription clears it, which is how the test later sees that the shell
    // stopped watching.
    ShellFixture named([&memberName](DesktopShellServices &s) {
        s.account->displayName = QStringLiteral("Local driver");
        s.watchMemberName = [&memberName](std::function<void(const std::optional<QString> &)> onName) {
            memberName = std::move(onName);
            return Subscription([&memberName] { memberName = nullptr; });
        };
    });
    auto *namedAccount = named.find<QToolButton>(QStringLiteral("desktop-sidebar-account"));
    ASSERT_TRUE(memberName);
    EXPECT_EQ(namedAccount->text(), QStringLiteral("Local driver"));
    struct Case {
        std::optional<QString> name;
        const char *shown;
    };
    // The order matters. A real name comes before each empty case, so falling back is seen as a
    // change: two spaces count as no name, just like nullopt, and both bring back "Local driver".
    for (const Case &c : {Case {QStringLiteral("Walker One"), "Walker One"}, Case {QStringLiteral("  "), "Local driver"},
             Case {QStringLiteral("Walker One"), "Walker One"}, Case {std::nullopt, "Local driver"}}) {
        memberName(c.name);
        EXPECT_EQ(namedAccount->text(), QString::fromUtf8(c.shown)) << c.name.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(namedAccount->toolTip(), QString::fromUtf8(c.shown));
    }
    memberName(QStringLiteral("Walker One"));
    // Changing the language sets the button's text again, and that must not bring the account's
    // own name back.
    named.localization.setLocale(AppLocale::fromString(u"de"));
    EXPECT_EQ(namedAccount->text(), QStringLiteral("Walker One"));
    named.shell.reset();
    // Destroying the shell must end its subscription; a callback left behind would reach into a
    // deleted shell.
    EXPECT_FALSE(memberName);
    ShellFixture ownName([&memberName](DesktopShellServices &s) {
        // An account with a real name of its own keeps it. Only the general names in the fixtures
        // before and after this one give way to the member's.
        s.account->displayName = QStringLiteral("Dana Account");
        s.watchMemberName = [&memberName](std::function<void(const std::optional<QString> &)> onName) {
            memberName = std::move(onName);
            return Subscription([&memberName] { memberName = nullptr; });
        };
    });
    ASSERT_TRUE(memberName);
    memberName(QStringLiteral("Walker One"));
    EXPECT_EQ(ownName.find<QToolButton>(QStringLiteral("desktop-sidebar-account"))->text(), QStringLiteral("Dana Account"));
    ownName.shell.reset();
    // An install approved as a member starts as "Member"; its saved name takes over.
    ShellFixture member([&memberName](DesktopShellServices &s) {
        s.account->displayName = QStringLiteral("Member");
        s.watchMemberName = [&memberName](std::function<void(const std::optional<QString> &)> onName) {
            memberName = std::move(onName);
            return Subscription([&memberName] { memberName = nullptr; });
        };
    });
    ASSERT_TRUE(memberName);
    memberName(QStringLiteral("Walker Two"));
    EXPECT_EQ(member.find<QToolButton>(QStringLiteral("desktop-sidebar-account"))->text(), QStringLiteral("Walker Two"));
    member.shell.reset();

    // Without an update check the build says it cannot check.
    ShellFixture noCheck([](DesktopShellServices &s) { s.checkForUpdates = nullptr; });
    noCheck.find<QToolButton>(QStringLiteral("desktop-sidebar-account"))->click();
    // The entry stays at index 2 without a check to run, and choosing it explains itself in a
    // message instead of doing nothing.
    noCheck.find<QMenu>(QStringLiteral("desktop-sidebar-account-menu"))->actions()[2]->trigger();
    auto *snack = noCheck.find<QLabel>(QStringLiteral("desktop-snack-bar"));
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->text(), QStringLiteral("This build cannot check for updates."));
    // A message naming another member shows the name as typed, never as markup.
    noCheck.shell->showMessage(QStringLiteral("You and <img src=\"x.png\"> are now friends"));
    // A QLabel left to detect the format by itself would read this text as rich text because of
    // the tag.
    EXPECT_EQ(snack->textFormat(), Qt::PlainText);
    EXPECT_EQ(snack->text(), QStringLiteral("You and <img src=\"x.png\"> are now friends"));

    int reports = 0;
    // The button for reporting a bug exists only when there is a handler for it; the first
    // fixture, without one, had none.
    ShellFixture withRepository([&](DesktopShellServices &s) { s.reportBug = [&] { ++reports; }; });
    auto *bug = withRepository.find<QToolButton>(QStringLiteral("desktop-sidebar-report-bug"));
    ASSERT_NE(bug, nullptr);
    bug->click();
    EXPECT_EQ(reports, 1);
}

// A feed checker whose outcome the test announces.
// A short message floats low in the window but never over a control: a page's mode bar at its
// foot and a draggable strip above it lift it higher, while the page's large area does not, even
// when it takes the keyboard's focus.
TEST(DesktopShell, TheSnackBarCoversNoControlOfThePage)
{
    struct Case {
        bool modeBar;
        bool strip;
        bool stageTakesFocus;
    };
    for (const Case &c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, true}}) {
        // Names the case in failure messages by its three flags: "101" has the mode bar and a
        // stage that takes focus, but no strip.
        const std::string name = std::to_string(c.modeBar) + std::to_string(c.strip) + std::to_string(c.stageTakesFocus);
        ShellFixture f([&](DesktopShellServices &s) {
            // The case is captured by value, so the factory does not depend on the loop's
            // variable.
            s.pageFactory = [c](DesktopDestination d, QWidget *) -> QWidget * {
                if (d != DesktopDestination::sessions)
                    return nullptr;
                auto *page = new QWidget;
                auto *column = new QVBoxLayout(page);
                auto *stage = new QWidget;
                stage->setObjectName(QStringLiteral("stage"));
                // A large area that takes focus looks much like a control, and the message must
                // not be lifted above it for that.
                stage->setFocusPolicy(c.stageTakesFocus ? Qt::StrongFocus : Qt::NoFocus);
                column->addWidget(stage, 1);
                if (c.strip) {
                    auto *strip = new QWidget;
                    strip->setObjectName(QStringLiteral("strip"));
                    strip->setFocusPolicy(Qt::StrongFocus);
                    // 200 pixels is much more than a button's height, so a message that cleared
                    // only the mode bar would land on the strip.
                    strip->setFixedHeight(200);
                    column->addWidget(strip);
                }
                if (c.modeBar) {
                    auto *bar = new QHBoxLayout;
                    for (const char *mode : {"view", "sync", "manage"}) {
                        auto *button = new QPushButton(QString::fromLatin1(mode));
                        button->setObjectName(QStringLiteral("mode-") + QString::fromLatin1(mode));
                        // Three buttons at 400 or more span at least 1200 of the window's 1440
                        // pixels, which leaves the message hardly any room beside them.
                        button->setMinimumWidth(400);
                        bar->addWidget(button);
                    }
                    column->addLayout(bar);
                }
                return page;
            };
        });
        shellTestClick(f.find(QStringLiteral("desktop-sidebar-sessions")));
        drainPostedEvents();
        ASSERT_NE(f.find(QStringLiteral("stage")), nullptr);
        f.shell->showMessage(QStringLiteral("Auto-sync found and applied."));
        auto *snack = f.find<QLabel>(QStringLiteral("desktop-snack-bar"));
        ASSERT_NE(snack, nullptr);
        // Taken right after the message is shown, so it has to be in its place at once.
        const QRect placed = snack->geometry();
        EXPECT_TRUE(f.shell->rect().contains(placed)) << name;
        QList<QWidget *> controls;
        for (auto *button : f.shell->findChildren<QAbstractButton *>())
            controls << button;
        // Null in the cases without a strip; the loop below skips it, together with hidden
        // controls.
        controls << f.find(QStringLiteral("strip"));
        for (QWidget *control : controls) {
            if (control && control->isVisible()) {
                // The message's geometry is compared in the shell's coordinates, so each control's
                // rectangle is moved there first.
                EXPECT_FALSE(placed.intersects(QRect(control->mapTo(f.shell.get(), QPoint(0, 0)), control->size())))
                    << name << " " << control->objectName().toStdString();
            }
        }
        // Over the large area alone it keeps its place near the foot of the window.
        if (!c.modeBar) {
            // In the 900 pixel window the message's top must lie below 675.
            EXPECT_GT(placed.top(), f.shell->height() * 3 / 4) << name;
        }
    }
}

// The intervals, addresses and checks it is given have no effect, and each task finishes at once.
// What matters is the listener it keeps: the test calls it directly to announce an update, which
// it does only once the updater has been made and started.
class ShellTestUpdateFramework final : public UpdateFrameworkBackend {
public:
    void addListener(UpdateFrameworkListener *l) override { listener = l; }
    QCoro::Task<> setScheduledCheckInterval(qint64) override { co_return; }
    QCoro::Task<> setFeedUrl(QString) override { co_return; }
    QCoro::Task<> checkForUpdates(bool) override { co_return; }
    UpdateFrameworkListener *listener = nullptr;
};

TEST(DesktopShell, AnOfferShowsTheUpdateButtonAndStatus)
{
    ShellTestUpdateFramework framework;
    auto updater = DesktopUpdater::forHost(framework, {}, DesktopUpdateTrack::stable, QStringLiteral("https://updates.example.test"));
    ASSERT_NE(updater, nullptr);
    ASSERT_TRUE(testing::runTask(updater->start()));
    // The shell gets a bare pointer, so the updater is declared first and outlives the fixture.
    ShellFixture f([&](DesktopShellServices &s) { s.updater = updater.get(); });
    EXPECT_TRUE(f.find(QStringLiteral("desktop-sidebar-update"))->isHidden());
    EXPECT_TRUE(f.find(QStringLiteral("desktop-status-update"))->isHidden());
    EXPECT_TRUE(f.find<QLabel>(QStringLiteral("desktop-status-update-icon"))->pixmap().isNull());
    // An offer without a page to open; the test announces it itself instead of waiting for a
    // check.
    framework.listener->onUpdateAvailable(AppcastItem{QStringLiteral("9.0.0"), QStringLiteral("9.0"), {}});
    ASSERT_TRUE(updater->offer().has_value());
    auto *button = f.find<QToolButton>(QStringLiteral("desktop-sidebar-update"));
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Update available"));
    EXPECT_FALSE(f.find(QStringLiteral("desktop-status-update"))->isHidden());
    // The notice's picture is drawn once it shows, not while it is hidden.
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-status-update-icon"))->pixmap().deviceIndependentSize(), QSizeF(14, 14));
    // Without a release page the button checks again.
    button->click();
    EXPECT_EQ(f.updateChecks, 1);
    // Gone before the next offers, so only the shell under test answers them.
    f.shell.reset();

    // With one it leads there, https only; nothing else is opened.
    struct Case {
        const char *link;
        bool opened;
    };
    // The https link is opened and no check runs. The http link is not opened, and the click
    // counts one check instead, as it does without a link.
    for (const Case c : {Case {"https://quintrel.example.test/releases/9.0.0", true}, Case {"http://quintrel.example.test/r", false}}) {
        QList<QUrl> opened;
        ShellFixture g([&](DesktopShellServices &s) {
            s.updater = updater.get();
            s.openUrl = [&opened](const QUrl &page) { opened.append(page); };
        });
        // Announced after this shell was built, with the link of the case. The updater still holds
        // the earlier offer, so the newer one has to replace it for the click to lead to the page.
        framework.listener->onUpdateAvailable(AppcastItem {QStringLiteral("9.0.0"), QStringLiteral("9.0"), QUrl(QString::fromLatin1(c.link))});
        g.find<QToolButton>(QStringLiteral("desktop-sidebar-update"))->click();
        EXPECT_EQ(opened, c.opened ? QList<QUrl> {QUrl(QString::fromLatin1(c.link))} : QList<QUrl> {}) << c.link;
        EXPECT_EQ(g.updateChecks, c.opened ? 0 : 1) << c.link;
        g.shell.reset();
    }
}

TEST(DesktopShell, APageWithAnInspectorOffersTheToggleAndGoesBeforeItsWorkspace)
{
    // The pixel counts below mean something only if the icon font's glyphs are really drawn.
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    FakePreferencesStore pagePrefs;
    // The workbench is given this store by reference, so it is declared before the fixture and
    // outlives the page.
    DesktopShellLayoutStore pageStore(pagePrefs);
    ShellFixture f([&](DesktopShellServices &s) {
        s.pageFactory = [&](DesktopDestination d, QWidget *) -> QWidget * {
            if (d != DesktopDestination::tasks)
                return nullptr;
            // Made without a parent; the shell takes the page into its window. The last of the
            // four names is the one the workbench is found by below.
            return new DesktopWorkbench(nullptr, nullptr, nullptr, new QLabel(QStringLiteral("bench")),
                new QLabel(QStringLiteral("inspector")), pageStore, 556,
                {QStringLiteral("background-tasks-bench"), QStringLiteral("background-tasks-seam"),
                    QStringLiteral("background-tasks-inspector"), QStringLiteral("background-tasks-stack")});
        };
    });
    // The sessions are shown first and have no inspector, so the toggle must come only with the
    // tasks page.
    EXPECT_EQ(f.find(QStringLiteral("desktop-toolbar-inspector-toggle")), nullptr);
    shellTestClick(f.find(QStringLiteral("desktop-sidebar-tasks")));
    drainPostedEvents();
    auto *toggle = f.find<QToolButton>(QStringLiteral("desktop-toolbar-inspector-toggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Hide inspector"));
    // The filled glyph while shown, its outline (far fewer inked pixels) while collapsed.
    const auto inked = [](const QToolButton *button) {
        const QImage image = button->icon().pixmap(20, 20).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 128;
        return count;
    };
    // Counted before the click, while the inspector shows and the icon is the filled one.
    const int filled = inked(toggle);
    toggle->click();
    drainPostedEvents();
    auto *workbench = f.find<DesktopWorkbench>(QStringLiteral("background-tasks-stack"));
    ASSERT_NE(workbench, nullptr);
    EXPECT_TRUE(workbench->isInspectorCollapsed());
    // Looked up again instead of using the old pointer, since a changed look may have made the
    // toolbar's button anew.
    toggle = f.find<QToolButton>(QStringLiteral("desktop-toolbar-inspector-toggle"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Show inspector"));
    EXPECT_GT(filled, 0);
    // The outline needs less than three quarters of the filled glyph's pixels: with 200 filled,
    // 149 would pass and 150 would not.
    EXPECT_LT(inked(toggle), filled * 3 / 4);
    // Takes the page down while the test still runs, with its store alive; the drain then handles
    // what the teardown posted.
    f.shell.reset();
    drainPostedEvents();
}

TEST(DesktopSidebar, TaskCountsShowAsANumberOrADotOnTheRail)
{
    ShellFixture f;
    auto *sidebar = f.find<DesktopSidebar>(QStringLiteral("desktop-sidebar"));
    ASSERT_NE(sidebar, nullptr);
    DesktopSidebarItem *tasks = sidebar->item(DesktopDestination::tasks);
    EXPECT_EQ(tasks->objectName(), QStringLiteral("desktop-sidebar-tasks"));
    sidebar->setTaskCounts(0, 0);
    EXPECT_FALSE(tasks->showsDot());
    sidebar->setTaskCounts(2, 0);
    EXPECT_FALSE(tasks->showsDot()); // expanded: the number, no dot
    // Collapses the sidebar to its rail, where there is no room for a number and the same count of
    // 2 has to show as a dot.
    f.shell->toggleSidebar();
    EXPECT_TRUE(tasks->showsDot());
    QWidget *dot = tasks->findChild<QWidget *>(QStringLiteral("desktop-sidebar-item-dot"));
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(dot->isVisibleTo(tasks));
    EXPECT_EQ(dot->size(), QSize(7, 7));
    EXPECT_EQ(tasks->toolTip(), QStringLiteral("Background Tasks")); // the label is the rail's tooltip
    // The dot is drawn in the error colour for an alert.
    sidebar->setTaskCounts(2, 1);
    const QImage image = tasks->grab().toImage();
    bool red = false;
    // Searches the drawn item for one pixel of exactly the error colour and stops at the first.
    // rgb() leaves transparency out on both sides, so only the colour itself is compared.
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x)
            red = image.pixelColor(x, y).rgb() == QColor::fromRgba(DesktopColors::error).rgb();
    EXPECT_TRUE(red);
}

TEST(DesktopSidebar, OnlyTheSelectedItemShowsItsFilledIcon)
{
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    ShellFixture f;
    auto *sidebar = f.find<DesktopSidebar>(QStringLiteral("desktop-sidebar"));
    ASSERT_NE(sidebar, nullptr);
    // One row for each destination, with the icon it shows unselected and the one it shows
    // selected.
    const struct {
        DesktopDestination destination;
        QString outlined;
        QString filled;
    } items[] = {
        {DesktopDestination::sessions, "timer_outlined", "timer"},
        {DesktopDestination::layouts, "dashboard_customize_outlined", "dashboard_customize"},
        {DesktopDestination::community, "leaderboard_outlined", "leaderboard"},
        {DesktopDestination::tasks, "pending_actions_outlined", "pending_actions"},
        {DesktopDestination::settings, "settings_outlined", "settings"},
    };
    for (const auto &selected : items) {
        sidebar->setDestination(selected.destination);
        // Checks all five items for each of the five selections, so an item left filled after
        // losing the selection is caught too.
        for (const auto &item : items) {
            const bool isSelected = item.destination == selected.destination;
            EXPECT_EQ(sidebar->item(item.destination)->shownIcon(), isSelected ? item.filled : item.outlined)
                << nameOf(item.destination).toStdString() << " with " << nameOf(selected.destination).toStdString() << " selected";
        }
    }
    // Both forms are drawn, and differently: the outlined one is the filled glyph's contour.
    auto drawn = [](const QString &icon) { return desktopIconPixmap(icon, Qt::black, 32).toImage(); };
    auto inked = [](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 128;
        return count;
    };
    for (const auto &item : items) {
        const QImage filled = drawn(item.filled);
        const QImage outlined = drawn(item.outlined);
        EXPECT_GT(inked(filled), 0) << item.filled.toStdString();
        EXPECT_GT(inked(outlined), 0) << item.outlined.toStdString();
        // The names differing is not enough: if both were drawn as the same glyph, selecting an
        // item would change nothing on screen.
        EXPECT_NE(outlined, filled) << item.outlined.toStdString();
    }
}

TEST(DesktopSidebar, HeadingsKeepTheirIndentAfterTheRailOpensAgainAndTheWordmarkUsesItsTypeface)
{
    ShellFixture f;
    auto *sidebar = f.find<DesktopSidebar>(QStringLiteral("desktop-sidebar"));
    ASSERT_NE(sidebar, nullptr);
    QLabel *heading = nullptr;
    // The headings are told apart by their text, which is the English one because of the fixture's
    // locale.
    for (QLabel *label : sidebar->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("LIBRARY"))
            heading = label;
    ASSERT_NE(heading, nullptr);
    const QMargins open = heading->contentsMargins();
    EXPECT_EQ(open.left(), 12);
    // Twice: down to the rail and back. The margins change or not in between; what counts is that
    // they end as they began.
    f.shell->toggleSidebar();
    f.shell->toggleSidebar();
    EXPECT_EQ(heading->contentsMargins(), open);

    auto *wordmark = f.find<QLabel>(QStringLiteral("desktop-sidebar-wordmark"));
    ASSERT_NE(wordmark, nullptr);
    // QFontInfo tells which font is really used, while the font itself only tells which was asked
    // for. A missing typeface would show here as its substitute.
    EXPECT_EQ(QFontInfo(wordmark->font()).family(), QStringLiteral("Chakra Petch"));
    // Narrower than its size hint, the wordmark would be cut off.
    EXPECT_GE(wordmark->width(), wordmark->sizeHint().width());
}

TEST(DesktopStyle, FileDialogToolbarIconsComeFromTheProgramsOwnSet)
{
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    DesktopStyle style;
    // Pairs each of the file dialog's standard pictures with the name of the icon that has to be
    // drawn for it.
    for (const auto &[pixmap, name] : {std::pair {QStyle::SP_FileDialogBack, "arrow_back"},
             {QStyle::SP_ArrowForward, "arrow_forward"}, {QStyle::SP_FileDialogToParent, "arrow_upward"},
             {QStyle::SP_FileDialogNewFolder, "create_new_folder"}, {QStyle::SP_FileDialogDetailedView, "view_list"},
             {QStyle::SP_FileDialogListView, "view_module"}}) {
        // Both are drawn at 16 by 16 and compared pixel by pixel, so size and colour have to agree
        // as well as the glyph.
        const QImage drawn = style.standardIcon(pixmap).pixmap(16, 16).toImage();
        const QImage own = desktopIcon(QString::fromLatin1(name), DesktopColors::of(DesktopColors::onSurface), 16)
                               .pixmap(16, 16)
                               .toImage();
        EXPECT_EQ(drawn, own) << name;
    }
    // A picture that is not in the table must still give an icon.
    EXPECT_FALSE(style.standardIcon(QStyle::SP_DialogOkButton).isNull());
}

} // namespace
// The footer's name stands clear of its avatar whichever way the footer reads: the button's own
// gap between icon and text is two pixels, and in Arabic the name touched the circle.
// Tab goes from the last destination through the sidebar's foot in the order it shows: the
// account, then the bug report beside it.
TEST(DesktopShell, TabGoesThroughTheFootInTheOrderItShows)
{
    // The handler is needed for the bug report's button to exist at all.
    ShellFixture f([](DesktopShellServices &s) { s.reportBug = [] {}; });
    QWidget *account = f.find(QStringLiteral("desktop-sidebar-account"));
    QWidget *bug = f.find(QStringLiteral("desktop-sidebar-report-bug"));
    ASSERT_TRUE(account && bug);
    QWidget *next = f.find(QStringLiteral("desktop-sidebar-settings"));
    ASSERT_NE(next, nullptr);
    QList<QWidget *> reached;
    // The limit of 200 steps ends the loop if neither button is in the chain. Were only one there,
    // the circular chain could bring it up twice, and the comparison below would fail.
    for (int i = 0; i < 200 && reached.size() < 2; ++i) {
        next = next->nextInFocusChain();
        if (next == account || next == bug)
            reached << next;
    }
    EXPECT_EQ(reached, (QList<QWidget *> {account, bug}));
}

TEST(DesktopShell, TheFootersNameStandsClearOfItsAvatarInBothDirections)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const QColor primary = DesktopColors::of(DesktopColors::primary);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // A new host for each direction, so no layout or style carries over. It also owns the
        // footer and deletes it at the end of the round.
        QWidget host;
        host.setLayoutDirection(direction);
        host.setStyleSheet(DesktopTheme::styleSheet());
        AuthSession account;
        account.uid = QStringLiteral("u1");
        account.displayName = QStringLiteral("Walker C");
        auto *footer = new DesktopSidebarFooter({account, nullptr, {}, {}, {}}, &host);
        footer->retranslate(localization.l10n());
        host.resize(240, 60);
        footer->resize(240, 60);
        host.show();
        drainPostedEvents();
        auto *button = footer->findChild<QToolButton *>(QStringLiteral("desktop-sidebar-account"));
        ASSERT_NE(button, nullptr);
        // Drawn onto a transparent image, so only what the button paints itself gives ink.
        QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button->render(&image);
        // Columns with the avatar's colour, and columns of other ink: the name.
        const auto distance = [](const QColor &a, const QColor &b) {
            // Adds up the differences of the four channels: 0 for equal colours, 1020 at most.
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue())
                   + std::abs(a.alpha() - b.alpha());
        };
        // The corner pixel serves as the background, which holds as long as neither the avatar nor
        // the name reaches the corner.
        const QColor background = image.pixelColor(0, 0);
        int avatarFrom = -1, avatarTo = -1;
        QList<int> nameColumns;
        for (int x = 0; x < image.width(); ++x) {
            bool avatar = false, ink = false;
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // Pixels this near the background are smoothed edges or nothing at all, and count
                // as empty.
                if (distance(c, background) < 160)
                    continue;
                ink = true;
                avatar = avatar || distance(c, primary) < 60;
            }
            // One pixel of the avatar's colour makes the whole column the avatar's. The span runs
            // from the first such column to the last, and other inked columns are noted as
            // possible parts of the name.
            if (avatar) {
                avatarFrom = avatarFrom < 0 ? x : avatarFrom;
                avatarTo = x;
            } else if (ink) {
                nameColumns << x;
            }
        }
        ASSERT_GE(avatarFrom, 0) << direction;
        int gap = image.width();
        // Columns inside the avatar's span are left out, so ink within the circle is not taken for
        // the name. With the avatar in columns 10 to 33 and the name from 40 on, the gap is 40 -
        // 33 - 1 = 6. The other branch does the same with the name to the left, as in the
        // right-to-left round.
        for (const int x : nameColumns)
            if (x < avatarFrom || x > avatarTo)
                gap = std::min(gap, x < avatarFrom ? avatarFrom - x - 1 : x - avatarTo - 1);
        // The gap starts at the image's width, so that value still standing means no name was
        // found beside the avatar.
        ASSERT_LT(gap, image.width()) << direction << " the name is drawn";
        EXPECT_GE(gap, 5) << direction;
    }
}

} // namespace quintrel
