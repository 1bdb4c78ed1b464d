/*
 * Builds the content of the desktop window: a frame with sidebar, toolbar, status bar and a stack
 * of one slot per destination, whose page is made on its first visit. A choice of destination runs
 * through selectDestination, which asks about unsaved work, shows the slot and then brings sidebar
 * and toolbar in line. Each destination has a workspace controller holding its trail, actions and
 * inspector; the shell listens to the shown one, and refreshChrome turns it into toolbar widgets.
 * The sidebar's width and the collapsed states are read from the layout store at the start and
 * written back without waiting. Coroutines that go on using the shell after a wait first check a
 * weak reference to m_alive, since the shell may be gone by then.
 */
#include "apps/desktop/shell/desktop_shell.h"

#include "apps/desktop/shell/desktop_current_route.h"
#include "apps/desktop/shell/desktop_shell_frame.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_shell_navigation.h"
#include "apps/desktop/shell/desktop_sidebar.h"
#include "apps/desktop/shell/desktop_status_bar.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/shell/unsaved_work_guard.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_empty_page.h"
#include "apps/desktop/widgets/desktop_enter_activation.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_toolbar.h"

#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QShortcut>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quintrel {
namespace {

QString shellEmptyStateText(const AppLocalizations &l10n, DesktopDestination destination)
{
    // No default branch: a compiler that checks switches over enums can then point here when a
    // destination is added.
    switch (destination) {
    case DesktopDestination::sessions:
        return l10n.desktopSessionsEmpty();
    case DesktopDestination::community:
        return l10n.communityFeedEmpty();
    case DesktopDestination::tasks:
        return l10n.desktopBackgroundTasksEmpty();
    case DesktopDestination::layouts:
    case DesktopDestination::settings:
        return {};
    }
    // Reached only by a value outside the listed enumerators; without it the function could end
    // without a result.
    return {};
}

// Ignores the task: layout writes are not awaited by anything.
void shellStartDetached(QCoro::Task<> task)
{
    // The task is a parameter of the inner coroutine, not a capture: parameters are moved into the
    // coroutine's frame and last as long as it runs, while captures would die with this temporary
    // lambda at the end of the statement.
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

// Widgets a user acts on: buttons and fields first of all, then anything else taking a click's
// focus, such as the sync ribbon. Scrolled areas are only the frames around such controls, and
// a video stage takes no focus, so a message may float over either.
bool isAButtonOrField(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QAbstractSlider *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QTabBar *>(widget);
}

// Catches what isAButtonOrField does not name. The caller asks that one first, so a widget that is
// both counts as a button.
bool isAFocusTaker(const QWidget *widget)
{
    // The parent is tested too, because a scroll area's viewport is its direct child and is no
    // more a control than the area itself. Widgets deeper inside the scrolled page still count.
    if (qobject_cast<const QAbstractScrollArea *>(widget)
        || (widget->parentWidget() && qobject_cast<const QAbstractScrollArea *>(widget->parentWidget())))
        return false;
    // A bit test, not a comparison: StrongFocus and WheelFocus contain the ClickFocus bit and
    // pass, while TabFocus alone and NoFocus do not.
    return widget->focusPolicy() & Qt::ClickFocus;
}

// The lowest top edge at or above `low` where a box of that size, centred at x, meets none of
// the rectangles; none when it would leave the top.
std::optional<int> lowestFreeTop(const QList<QRect> &taken, int x, int low, QSize size)
{
    // The room kept between the box and the control beneath it. With a box 40 high at 500 and a
    // control whose top is 520, the box moves to 520 - 12 - 40 = 468 and ends 12 pixels above the
    // control.
    constexpr int kGap = 12;
    // Each pass lifts the box above every control it meets, then looks again, since the new place
    // may meet others. A control that meets the box starts above the box's lower edge, so each
    // lift is more than the gap and the loop must end.
    int y = low;
    for (;;) {
        const QRect place(QPoint(x, y), size);
        int lift = y;
        for (const QRect &control : taken) {
            if (control.intersects(place))
                lift = std::min(lift, control.top() - kGap - size.height());
        }
        // Nothing was met on this pass, so the place is free.
        if (lift == y)
            return y;
        // A top of exactly 0 is still allowed; only a box that would stick out above the host is
        // given up.
        if (lift < 0)
            return std::nullopt;
        y = lift;
    }
}

// The floating message's place: centred low in the window, then lifted above every control it
// would hide, such as a page's mode bar at its foot. Where every place hides some control that
// merely takes focus, buttons and fields still stay clear; failing that it stays low.
QPoint snackBarPlace(const QWidget *host, const QWidget *snack)
{
    // The label must have its final size before this call, as both the centring and the search
    // depend on it. For a host of 1200 by 800 and a label of 300 by 40, x is 450 and the lowest
    // top is 720, which leaves 40 pixels below.
    const QSize size = snack->size();
    const int x = (host->width() - size.width()) / 2;
    const int low = host->height() - size.height() - 40;
    QList<QRect> buttons;
    QList<QRect> others;
    for (const QWidget *widget : host->findChildren<QWidget *>()) {
        // The message must not dodge itself. Children that live in a window of their own are left
        // out as well; the dialogs among them are counted further down by their screen position.
        if (widget == snack || !widget->isVisible() || widget->window() != host->window())
            continue;
        // The two kinds are kept in separate lists because the second search below gives up on one
        // of them.
        const bool button = isAButtonOrField(widget);
        if (!button && !isAFocusTaker(widget))
            continue;
        // Only the part a scrolled page shows.
        const QRect shown = widget->visibleRegion().boundingRect();
        // A control scrolled wholly out of sight has an empty region and blocks nothing. The rest
        // are moved into the host's coordinates, the ones the place is returned in.
        if (!shown.isEmpty())
            (button ? buttons : others) << shown.translated(widget->mapTo(host, QPoint(0, 0)));
    }
    // A dialog in a window of its own would hide the message: it counts as a control.
    const QRect hostOnScreen(host->mapToGlobal(QPoint(0, 0)), host->size());
    // Dialogs need not be children of the host, so they are looked for among all top-level windows
    // of the application. Other window types, such as popups and tool tips, are passed over.
    for (const QWidget *top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        if (top == host->window() || !top->isVisible() || (type != Qt::Dialog && type != Qt::Sheet))
            continue;
        // The frame geometry includes the title bar. Only the part lying over the host counts,
        // first on screen and then shifted to the host's origin: with the host at (100, 100), a
        // dialog at (300, 500) becomes a rectangle at (200, 400).
        const QRect over = top->frameGeometry().intersected(hostOnScreen);
        if (!over.isEmpty())
            buttons << over.translated(-hostOnScreen.topLeft());
    }
    // First choice: a place clear of every control and dialog.
    if (const auto y = lowestFreeTop(buttons + others, x, low, size))
        return {x, *y};
    // Second choice: clear of buttons, fields and dialogs only. When even that search runs off the
    // top, the message stays at the low place and covers what is there.
    return {x, lowestFreeTop(buttons, x, low, size).value_or(low)};
}

// The destinations' stack, as small as its shown page can be: a page out of view asks no room.
class DesktopShellBody final : public QStackedWidget {
public:
    explicit DesktopShellBody(QWidget *parent) : QStackedWidget(parent)
    {
        // The minimum size depends on the shown page, so the layouts and the scroll area around
        // the stack must be told to ask again when the page changes.
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    // A plain stacked widget answers with the largest minimum of all its pages, so one wide page
    // would force scroll bars on every other page once it had been visited.
    QSize minimumSizeHint() const override
    {
        const QWidget *shown = currentWidget();
        // An explicit minimum set on the page counts as well as its own hint; the larger of the
        // two wins in each direction. An empty stack gives an invalid size, meaning no demand.
        return shown ? shown->minimumSizeHint().expandedTo(shown->minimumSize()) : QSize();
    }
};

} // namespace

// What the shell builds and keeps. The widgets are owned by their Qt parents and the plain
// pointers only refer to them, while controllers and the shared collapsed value are owned here.
struct DesktopShell::Parts {
    // One value shared by all controllers, so collapsing the inspector in one destination
    // collapses it in the others too.
    std::shared_ptr<DesktopBoolValue> inspectorCollapsed;
    std::map<DesktopDestination, std::unique_ptr<DesktopWorkspaceController>> controllers;
    // Holds a destination only after ensurePage has finished with it; isVisited and page read this
    // map. The slots below, by contrast, are all there from the start.
    std::map<DesktopDestination, DesktopWorkspaceScope *> scopes;
    Subscription controllerSubscription;
    Subscription inspectorSubscription;
    Subscription updaterSubscription;
    QScrollArea *bodyFold = nullptr;
    QStackedWidget *body = nullptr;
    std::map<DesktopDestination, QWidget *> slots;
    DesktopToolbar *toolbar = nullptr;
    DesktopSidebar *sidebar = nullptr;
    DesktopStatusBar *statusBar = nullptr;
    DesktopShellFrame *frame = nullptr;
    QWidget *updateStatus = nullptr;
    QLabel *updateIcon = nullptr;
    QLabel *buildStatus = nullptr;
    QLabel *snackBar = nullptr;
    // Handed to the body by address in the constructor, so it has to stay in place for as long as
    // the body lives. The destructor deletes the frame, and the body with it, before this struct
    // goes.
    DesktopShellNavigation navigation;
    // What the toolbar shows now, part by part, and its action buttons in the workspace's order.
    struct ToolbarShown {
        QString toggle;
        QString back;
        QString crumbs;
        QString actions;
        std::vector<QPointer<QAbstractButton>> actionButtons;
    };
    // Keys made of the shown texts and flags, compared by refreshChrome to decide which parts to
    // build again. The buttons are held by QPointer because they belong to the toolbar and may be
    // destroyed there.
    ToolbarShown toolbarShown;
};

// The layout store is used without a check and must be given; updater, localization, current
// route, page factory and the other callbacks may be missing where they are tested. The order
// matters: controllers come before pages, and all the bars before refreshTexts, which writes to
// each of them.
DesktopShell::DesktopShell(DesktopShellServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_parts(std::make_unique<Parts>())
    , m_unsavedWork(std::make_unique<UnsavedWorkGuard>())
{
    setObjectName(QStringLiteral("desktop-shell"));
    Parts &parts = *m_parts;
    DesktopShellLayoutStore &store = *m_services.layoutStore;
    m_sidebarWidth = store.readWidth();
    m_sidebarCollapsed = store.readCollapsed();
    parts.inspectorCollapsed = std::make_shared<DesktopBoolValue>(store.readInspectorCollapsed());
    // Every destination gets its controller now, although its page waits for the first visit, so
    // workspace() can answer for unvisited destinations as well.
    for (DesktopDestination d : kDesktopDestinations)
        parts.controllers[d] = std::make_unique<DesktopWorkspaceController>(parts.inspectorCollapsed);

    parts.frame = new DesktopShellFrame(this);
    // The body scrolls only where the window is smaller than a page can shrink (a small screen
    // at a large scale), so every page's foot and end stay in reach.
    parts.bodyFold = new QScrollArea(parts.frame);
    parts.bodyFold->setObjectName(QStringLiteral("desktop-shell-body-fold"));
    parts.bodyFold->setFrameShape(QFrame::NoFrame);
    // The body fills the viewport and shrinks with it down to its minimum size hint; only below
    // that do the scroll bars appear. This is why DesktopShellBody answers for the shown page
    // alone.
    parts.bodyFold->setWidgetResizable(true);
    parts.bodyFold->setFocusPolicy(Qt::NoFocus);
    parts.bodyFold->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    parts.bodyFold->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Body: one slot per destination, filled on its first visit.
    parts.body = new DesktopShellBody(parts.bodyFold->viewport());
    parts.body->setObjectName(QStringLiteral("desktop-shell-body"));
    // A dialog over no control (the first-run question) leaves the keyboard on the page.
    parts.body->setProperty(FocusKeeper::kLandingProperty, true);
    new DesktopScrollBehaviorScope(*parts.body);
    for (DesktopDestination d : kDesktopDestinations) {
        auto *slot = new QWidget(parts.body);
        slot->setObjectName(QStringLiteral("desktop-shell-slot-") + nameOf(d));
        // ensurePage adds the scope through slot->layout(), so the slot needs its layout before
        // the first visit.
        auto *column = new QVBoxLayout(slot);
        column->setContentsMargins(0, 0, 0, 0);
        parts.slots[d] = slot;
        parts.body->addWidget(slot);
    }
    // Both handlers are set before the navigation is installed on the body, so a page made later
    // finds them ready.
    parts.navigation.openBackgroundTasks = [this] { openBackgroundTasks(); };
    parts.navigation.openSession = [this](const QString &id) { shellStartDetached(openSession(id)); };
    DesktopShellNavigation::install(parts.body, &parts.navigation);

    parts.toolbar = new DesktopToolbar(parts.frame);
    DesktopSidebarFooterActions footerActions;
    footerActions.account = m_services.account;
    footerActions.updater = m_services.updater;
    // Leads to openUpdate and not straight to the check: with an offer at hand the button opens
    // its page, and without one openUpdate falls back on the check.
    footerActions.checkForUpdates = [this] { openUpdate(); };
    footerActions.reportBug = m_services.reportBug;
    footerActions.signOut = m_services.signOut;
    parts.sidebar = new DesktopSidebar(std::move(footerActions), parts.frame);
    parts.sidebar->setOnSelect([this](DesktopDestination d) { shellStartDetached(selectDestination(d)); });

    parts.statusBar = new DesktopStatusBar(parts.frame);
    parts.updateStatus = new QWidget(parts.statusBar);
    parts.updateStatus->setObjectName(QStringLiteral("desktop-status-update"));
    {
        auto *row = new QHBoxLayout(parts.updateStatus);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // Its picture is drawn when the notice first shows: most runs offer no update.
        parts.updateIcon = new QLabel(parts.updateStatus);
        parts.updateIcon->setObjectName(QStringLiteral("desktop-status-update-icon"));
        auto *text = new QLabel(parts.updateStatus);
        text->setObjectName(QStringLiteral("desktop-status-update-text"));
        // The text itself is set by refreshTexts, which finds this label by its object name; the
        // two names must stay the same.
        text->setProperty("tone", QStringLiteral("primary"));
        row->addWidget(parts.updateIcon);
        row->addWidget(text);
    }
    parts.statusBar->addLeading(parts.updateStatus);
    parts.buildStatus = new QLabel(parts.statusBar);
    parts.buildStatus->setObjectName(QStringLiteral("desktop-status-build"));
    parts.buildStatus->setProperty("tone", QStringLiteral("muted"));
    // Its own font: inherited through the style sheet's polish, the size depended on whether the
    // version arrived before or after the first show.
    parts.buildStatus->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    parts.statusBar->addTrailing(parts.buildStatus);

    parts.bodyFold->setWidget(parts.body);
    parts.frame->place(parts.sidebar, parts.toolbar, parts.bodyFold, parts.statusBar);
    parts.frame->setSidebarWidth(m_sidebarWidth);
    parts.frame->setSidebarCollapsed(m_sidebarCollapsed);
    parts.sidebar->setCollapsed(m_sidebarCollapsed);
    // While the handle is dragged the width is only shown; the end of the drag also stores it,
    // which spares a write for each step.
    parts.frame->setOnResize([this](double width) { applySidebarWidth(width, false); });
    parts.frame->setOnResizeEnd([this](double width) { applySidebarWidth(width, true); });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(parts.frame);

    // Makes a shortcut owned by the shell. The callers bind both a Ctrl and a Meta form where a
    // modifier is used, so either key works on every platform.
    auto shortcut = [this](std::initializer_list<QKeySequence> keys, std::function<void()> action) {
        auto *s = new QShortcut(this);
        s->setKeys(QList<QKeySequence>(keys));
        // The whole window: a page that replaced the focused one leaves nothing focused.
        s->setContext(Qt::WindowShortcut);
        s->setAutoRepeat(true);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence(Qt::META | Qt::Key_Comma)},
        [this] { shellStartDetached(selectDestination(DesktopDestination::settings)); });
    shortcut({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_B)},
        [this] { openBackgroundTasks(); });
    shortcut({QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), QKeySequence(Qt::META | Qt::ALT | Qt::Key_I)},
        [this] { toggleInspector(); });
    // The workspace is looked up at the key press, so Escape acts on whichever destination is
    // shown then.
    shortcut({QKeySequence(Qt::Key_Escape)}, [this] { currentWorkspace().goUp(); });
    new DesktopEnterActivation(this);
    new DesktopFocusRing(this);

    // toggleInspector relies on this listener to redraw the toolbar after it changes the value.
    parts.inspectorSubscription = parts.inspectorCollapsed->addListener([this] { refreshChrome(); });
    if (m_services.updater) {
        parts.updaterSubscription = m_services.updater->addListener([this] {
            showUpdateStatus(m_services.updater->offer().has_value());
        });
    }
    // The listener tells of later changes only, so the state at the start is set here. Without an
    // updater this hides the notice for good.
    showUpdateStatus(m_services.updater && m_services.updater->offer().has_value());
    if (m_services.localization)
        connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { refreshTexts(); });

    // The first page must exist before refreshTexts, which also fills the texts of empty pages and
    // ends by drawing the toolbar.
    ensurePage(DesktopDestination::sessions);
    parts.body->setCurrentWidget(parts.slots[DesktopDestination::sessions]);
    parts.controllerSubscription = currentWorkspace().addListener([this] { refreshChrome(); });
    refreshTexts();
    if (m_services.currentRoute)
        m_services.currentRoute->showDestination(nameOf(m_destination));
    // The returned subscription is kept so that the destructor can end it before the sidebar,
    // which the callback writes to, is deleted.
    if (m_services.watchMemberName)
        m_memberName = m_services.watchMemberName([this](const std::optional<QString> &name) {
            m_parts->sidebar->footer()->setMemberName(name, m_services.localization->l10n());
        });

    if (m_services.resolveVersion) {
        std::weak_ptr<bool> alive = m_alive;
        // Shell and weak reference are passed as parameters, not captured, so they live in the
        // coroutine's frame after this temporary lambda is gone.
        [](DesktopShell *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
            try {
                const DesktopAppVersion version = co_await self->m_services.resolveVersion();
                // The shell may have been destroyed during the lookup; from here on `self` may be
                // used only if it still stands.
                if (alive.expired())
                    co_return;
                // Kept as raw values and not only as finished text, so refreshTexts can build the
                // label again in another language.
                self->m_parts->buildStatus->setProperty("version", version.version);
                self->m_parts->buildStatus->setProperty("buildId", version.buildId);
                self->refreshTexts();
            } catch (...) {
                // A failed lookup leaves the build status empty.
            }
        }(this, alive);
    }
}

// Ends the subscriptions before what they reach into, then deletes the frame by hand. Left to
// QWidget's own destructor, the frame would go only after the members, when m_parts and its
// controllers are already destroyed and the pages would still point at them.
DesktopShell::~DesktopShell()
{
    *m_alive = false;
    m_memberName.cancel();
    if (m_services.currentRoute)
        m_services.currentRoute->forgetShell();
    m_parts->controllerSubscription.cancel();
    m_parts->inspectorSubscription.cancel();
    for (auto &[d, controller] : m_parts->controllers)
        controller->dispose();
    m_parts->inspectorCollapsed->dispose();
    // Pages go before the controllers they are registered with.
    delete m_parts->frame;
    m_parts->frame = nullptr;
}

bool DesktopShell::isVisited(DesktopDestination destination) const { return m_parts->scopes.count(destination) > 0; }

// Null for a destination that has not been visited yet.
QWidget *DesktopShell::page(DesktopDestination destination) const
{
    const auto it = m_parts->scopes.find(destination);
    return it == m_parts->scopes.end() ? nullptr : it->second->page();
}

DesktopWorkspaceController &DesktopShell::workspace(DesktopDestination destination) const
{
    return *m_parts->controllers.at(destination);
}

// Does nothing on later visits, so a page keeps its state for as long as the shell lives.
void DesktopShell::ensurePage(DesktopDestination destination)
{
    if (isVisited(destination))
        return;
    QWidget *slot = m_parts->slots.at(destination);
    // The scope stands in its slot first, so the page is made where it stays.
    auto *scope = new DesktopWorkspaceScope(workspace(destination), nullptr, slot);
    scope->setObjectName(QStringLiteral("desktop-workspace-") + nameOf(destination));
    // A missing factory and a factory that returns null for this destination are treated alike:
    // the empty page stands in.
    QWidget *page = m_services.pageFactory ? m_services.pageFactory(destination, scope) : nullptr;
    if (!page) {
        auto *empty = new DesktopEmptyPage(QStringLiteral("desktop-page-") + nameOf(destination), scope);
        // Before a catalogue is loaded the page stays without text; refreshTexts fills it once
        // there is one.
        if (m_services.localization && m_services.localization->of()) {
            const AppLocalizations &l10n = m_services.localization->l10n();
            empty->setTexts(desktopDestinationLabel(l10n, destination), shellEmptyStateText(l10n, destination));
        }
        page = empty;
    }
    scope->setPage(page);
    slot->layout()->addWidget(scope);
    // Entered last, so page() cannot meet a scope that has no page yet. While the factory runs,
    // the destination still counts as unvisited.
    m_parts->scopes[destination] = scope;
}

QCoro::Task<> DesktopShell::selectDestination(DesktopDestination destination)
{
    // Choosing the shown destination again asks nothing about unsaved work and emits no signal.
    if (destination == m_destination)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    // The answer may take as long as a person needs. A refusal leaves the destination, sidebar and
    // toolbar untouched, as nothing has been changed so far.
    const bool leave = co_await m_unsavedWork->confirmLeave();
    if (!leave || alive.expired())
        co_return;
    // Set before the steps below, because refreshChrome names the destination from it when the
    // trail is empty.
    m_destination = destination;
    ensurePage(destination);
    for (const auto &[d, slot] : m_parts->slots) {
        // Pages out of view cannot take the focus.
        slot->setEnabled(d == destination);
    }
    m_parts->body->setCurrentWidget(m_parts->slots.at(destination));
    // The toolbar follows the shown workspace only, so the subscription moves to the new
    // controller before the chrome is drawn from it.
    m_parts->controllerSubscription = currentWorkspace().addListener([this] { refreshChrome(); });
    m_parts->sidebar->setDestination(destination);
    refreshChrome();
    if (m_services.currentRoute)
        m_services.currentRoute->showDestination(nameOf(destination));
    // Emitted last, so receivers find the page shown and the toolbar up to date.
    Q_EMIT destinationChanged(destination);
}

// The id is taken by value: the coroutine goes on after the caller has returned, when a reference
// could point to a string already gone.
QCoro::Task<> DesktopShell::openSession(QString sessionId)
{
    std::weak_ptr<bool> alive = m_alive;
    co_await selectDestination(DesktopDestination::sessions);
    // If the user chose to stay on a page with unsaved work, the destination is not sessions and
    // no session is opened behind it. When sessions was already shown, the wait ends at once and
    // the session opens.
    if (alive.expired() || m_destination != DesktopDestination::sessions)
        co_return;
    if (m_services.openSessionInPage)
        m_services.openSessionInPage(sessionId);
}

// Without a service to run the check the user is told so, and without a catalogue either nothing
// happens.
void DesktopShell::checkForUpdates()
{
    if (m_services.checkForUpdates) {
        m_services.checkForUpdates();
        return;
    }
    if (m_services.localization && m_services.localization->of())
        showMessage(m_services.localization->l10n().desktopUpdatesUnavailable());
}

// The update button stands for an announced update: it leads to the release page, as
// nothing downloaded is run here.
void DesktopShell::openUpdate()
{
    const std::optional<DesktopUpdateOffer> offer = m_services.updater ? m_services.updater->offer() : std::nullopt;
    // Only an https link is opened. An offer with an http link or an invalid one, or a shell
    // without openUrl, goes on to checkForUpdates.
    if (offer && offer->infoLink.isValid() && offer->infoLink.scheme() == QLatin1String("https") && m_services.openUrl) {
        m_services.openUrl(offer->infoLink);
        return;
    }
    checkForUpdates();
}

void DesktopShell::setTaskCounts(int active, int attention)
{
    m_parts->sidebar->setTaskCounts(active, attention);
}

void DesktopShell::addStatusSegment(QWidget *segment)
{
    m_parts->statusBar->addLeading(segment);
}

void DesktopShell::showMessage(const QString &text)
{
    // A reference to the field, so the label made on the first message is kept and used again for
    // the later ones.
    QLabel *&snack = m_parts->snackBar;
    if (!snack) {
        snack = new QLabel(this);
        snack->setObjectName(QStringLiteral("desktop-snack-bar"));
        // Messages can carry names other members chose: never read as markup.
        snack->setTextFormat(Qt::PlainText);
        snack->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
        snack->setStyleSheet(QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 10px 16px;")
                                 .arg(DesktopColors::of(DesktopColors::surfaceContainer).name(),
                                     DesktopColors::of(DesktopColors::onSurface).name(),
                                     DesktopColors::of(DesktopColors::outlineVariant).name()));
    }
    snack->setText(text);
    // The size must follow the new text before snackBarPlace reads it.
    snack->adjustSize();
    // Hidden while placed, so that the controls it covered count as seen.
    snack->hide();
    snack->move(snackBarPlace(this, snack));
    // The label is a child of the shell beside the frame and has to be lifted over it to be seen.
    snack->raise();
    snack->show();
    // Floating and short-lived: it hides itself after four seconds.
    QPointer<QLabel> shown(snack);
    // Each message starts its own timer, and the text tells whether it is still the one shown. If
    // A appears at 0 s and B at 2 s, A's timer finds B at 4 s and leaves it; B goes at 6 s. With
    // the label as context, the timer is dropped when the label is destroyed.
    QTimer::singleShot(4000, snack, [shown, text] {
        if (shown && shown->text() == text)
            shown->hide();
    });
}

void DesktopShell::openBackgroundTasks() { shellStartDetached(selectDestination(DesktopDestination::tasks)); }

void DesktopShell::toggleSidebar()
{
    m_sidebarCollapsed = !m_sidebarCollapsed;
    m_parts->frame->setSidebarCollapsed(m_sidebarCollapsed);
    m_parts->sidebar->setCollapsed(m_sidebarCollapsed);
    // The collapsed flag is a plain field without listeners, so the toggle's icon and tip must be
    // refreshed by hand.
    refreshChrome();
    shellStartDetached(m_services.layoutStore->writeCollapsed(m_sidebarCollapsed));
}

void DesktopShell::toggleInspector()
{
    // The shortcut works on every page; without this check it would change the shared state from a
    // page that shows no inspector.
    if (!currentWorkspace().hasInspector())
        return;
    const bool collapsed = !m_parts->inspectorCollapsed->value();
    m_parts->inspectorCollapsed->setValue(collapsed);
    shellStartDetached(m_services.layoutStore->writeInspectorCollapsed(collapsed));
}

// Called for each step of a drag with `store` false and at its end with `store` true. The width
// shown is held between the store's minimum and maximum, so the frame cannot be dragged past
// either.
void DesktopShell::applySidebarWidth(double width, bool store)
{
    m_sidebarWidth = std::clamp(width, DesktopShellLayoutStore::kSidebarMin, DesktopShellLayoutStore::kSidebarMax);
    m_parts->frame->setSidebarWidth(m_sidebarWidth);
    if (store)
        shellStartDetached(m_services.layoutStore->writeWidth(width));
}

// Runs at the start, when the catalogue changes and when the version arrives. Without a catalogue
// it leaves the texts alone.
void DesktopShell::refreshTexts()
{
    if (m_services.localization && m_services.localization->of()) {
        const AppLocalizations &l10n = m_services.localization->l10n();
        m_parts->sidebar->retranslate(l10n);
        m_parts->updateStatus->findChild<QLabel *>(QStringLiteral("desktop-status-update-text"))->setText(l10n.desktopUpdateAvailable());
        const QString version = m_parts->buildStatus->property("version").toString();
        // Until the version lookup has succeeded the property is empty and the label stays blank.
        if (!version.isEmpty())
            m_parts->buildStatus->setText(l10n.appVersionLabel(version, m_parts->buildStatus->property("buildId").toString()));
        for (const auto &[d, scope] : m_parts->scopes) {
            if (auto *empty = qobject_cast<DesktopEmptyPage *>(scope->page()))
                empty->setTexts(desktopDestinationLabel(l10n, d), shellEmptyStateText(l10n, d));
        }
    }
    // The toolbar's keys contain its translated texts, so a new language makes the changed parts
    // anew without any further step.
    refreshChrome();
}

void DesktopShell::showUpdateStatus(bool shown)
{
    // The picture is drawn once; showing the notice again finds it in place.
    if (shown && m_parts->updateIcon->pixmap().isNull())
        m_parts->updateIcon->setPixmap(
            desktopIcon(QStringLiteral("system_update_alt"), DesktopColors::of(DesktopColors::primary), 14).pixmap(14, 14));
    m_parts->updateStatus->setVisible(shown);
}

void DesktopShell::refreshChrome()
{
    if (!m_services.localization || !m_services.localization->of())
        return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    DesktopWorkspaceController &controller = currentWorkspace();
    DesktopToolbar *toolbar = m_parts->toolbar;
    auto &shown = m_parts->toolbarShown;
    // Keeps the fields of a key apart, so that "ab" followed by "c" and "a" followed by "bc" give
    // different keys.
    const QChar gap(0x1f);
    // Each part of the bar is made again only when what it shows changed. The handlers are read
    // from the shown workspace at the press: it keeps the newest ones even when it tells no change.
    const auto changed = [](QString &stored, QString now) {
        if (stored == now)
            return false;
        stored = std::move(now);
        return true;
    };

    const QString toggleTip = m_sidebarCollapsed ? l10n.desktopSidebarExpand() : l10n.desktopSidebarCollapse();
    if (changed(shown.toggle, QString::number(m_sidebarCollapsed) + gap + toggleTip)) {
        auto *toggle = makeDesktopIconButton(QStringLiteral("desktop-toolbar-sidebar-toggle"),
            m_sidebarCollapsed ? QStringLiteral("menu_open") : QStringLiteral("menu"), toggleTip, nullptr);
        connect(toggle, &QToolButton::clicked, this, [this] { toggleSidebar(); });
        toolbar->setSidebarToggle(toggle);
    }

    // The key holds no destination. Two workspaces that can both go up share one key and one
    // button, which works because the handler looks up the current workspace when pressed.
    if (changed(shown.back, QString::number(controller.canGoUp()) + gap + l10n.back())) {
        if (controller.canGoUp())
            toolbar->setBack([this] { currentWorkspace().goUp(false); }, l10n.back());
        else
            toolbar->setBack(nullptr, {});
    }

    const QFont crumbFont = DesktopTheme::font(DesktopTextRole::bodyMedium);
    // Each crumb gets its font when it is made, so a change of font has to make them again.
    QString crumbsKey = crumbFont.key();
    if (controller.trail().isEmpty()) {
        crumbsKey += gap + desktopDestinationLabel(l10n, m_destination);
    } else {
        for (const DesktopBreadcrumbSegment &segment : controller.trail()) {
            // Handlers cannot be compared, but whether there is one decides between link and plain
            // text. A trail of "Tasks" with a handler and "Run" without gives the font key, then
            // Tasks, 1, Run, 0.
            crumbsKey += gap + segment.label + gap + QString::number(bool(segment.onTap));
        }
    }
    if (changed(shown.crumbs, crumbsKey)) {
        QList<QWidget *> crumbs;
        const auto plainCrumb = [&crumbFont](const QString &label) {
            auto *text = new DesktopElidedLabel(label);
            text->setFont(crumbFont);
            return text;
        };
        if (controller.trail().isEmpty()) {
            crumbs << plainCrumb(desktopDestinationLabel(l10n, m_destination));
        } else {
            for (qsizetype i = 0; i < controller.trail().size(); ++i) {
                const DesktopBreadcrumbSegment &segment = controller.trail()[i];
                if (!segment.onTap) {
                    crumbs << plainCrumb(segment.label);
                    continue;
                }
                // The link keeps its position and not the handler, since a trail with the same
                // labels may carry new handlers without the crumbs being rebuilt. The trail may
                // also be shorter by the time of the press, hence the range check.
                crumbs << new DesktopBreadcrumbLink(segment.label, [this, i] {
                    // A copy: the tap may publish a new trail and replace the one it is read from.
                    const QList<DesktopBreadcrumbSegment> trail = currentWorkspace().trail();
                    if (i < trail.size() && trail[i].onTap)
                        trail[i].onTap();
                });
            }
        }
        toolbar->setBreadcrumbItems(crumbs);
    }

    const bool inspectorCollapsed = controller.hasInspector() && m_parts->inspectorCollapsed->value();
    // The inspector icon is mirrored by layout direction, so the direction is part of the key.
    QString actionsKey = QString::number(int(layoutDirection()));
    // Whether an action can be pressed is left out of the key on purpose of the last loop, which
    // sets it on the standing buttons; a mere change of that state rebuilds nothing.
    for (const DesktopWorkspaceAction &action : controller.actions())
        actionsKey += gap + action.id + gap + action.label + gap + action.icon + gap + QString::number(action.primary)
            + QString::number(action.outlined);
    if (controller.hasInspector())
        actionsKey += gap + QString::number(inspectorCollapsed)
            + (inspectorCollapsed ? l10n.desktopInspectorShow() : l10n.desktopInspectorHide());
    if (changed(shown.actions, actionsKey)) {
        QList<QWidget *> actions;
        // The old buttons are about to be replaced, and the list must match the actions index by
        // index again.
        shown.actionButtons.clear();
        for (qsizetype i = 0; i < controller.actions().size(); ++i) {
            const DesktopWorkspaceAction &action = controller.actions()[i];
            const QString key = QStringLiteral("desktop-workspace-action-") + action.id;
            QAbstractButton *button = nullptr;
            // Primary and outlined actions show their label beside the icon, and primary wins when
            // both are set. The others become icon buttons with the label handed over as their
            // text.
            if (action.primary || action.outlined) {
                auto *push = new QPushButton(action.label);
                setDesktopButtonVariant(push, action.primary ? "filled" : "outlined");
                push->setIcon(desktopIcon(action.icon,
                    DesktopColors::of(action.primary ? DesktopColors::onPrimary : DesktopColors::onSurface), 16));
                button = push;
            } else {
                button = makeDesktopIconButton(key, action.icon, action.label, nullptr);
            }
            button->setObjectName(key);
            button->setCursor(Qt::PointingHandCursor);
            connect(button, &QAbstractButton::clicked, this, [this, i] {
                // A copy: the action may publish new actions and replace the ones it is read from.
                const QList<DesktopWorkspaceAction> actions = currentWorkspace().actions();
                if (i < actions.size() && actions[i].onPressed)
                    actions[i].onPressed();
            });
            shown.actionButtons.push_back(button);
            actions << button;
        }
        if (controller.hasInspector()) {
            auto *inspectorToggle = makeDesktopIconButton(QStringLiteral("desktop-toolbar-inspector-toggle"),
                QStringLiteral("view_sidebar"),
                inspectorCollapsed ? l10n.desktopInspectorShow() : l10n.desktopInspectorHide(), nullptr);
            // Outlined while collapsed; mirrored so the panel in the icon sits on the trailing side.
            inspectorToggle->setIcon(desktopIcon(
                inspectorCollapsed ? QStringLiteral("view_sidebar_outlined") : QStringLiteral("view_sidebar"),
                DesktopColors::of(inspectorCollapsed ? DesktopColors::onSurfaceVariant : DesktopColors::onSurface), 20,
                layoutDirection() == Qt::LeftToRight));
            connect(inspectorToggle, &QToolButton::clicked, this, [this] { toggleInspector(); });
            actions << inspectorToggle;
        }
        toolbar->setActions(actions);
    }
    // Runs on every refresh, even when the buttons were kept. Equal keys mean the same actions in
    // the same order, so button and action share an index. An action without a handler is shown
    // disabled, and a button already destroyed is skipped.
    for (qsizetype i = 0; i < qsizetype(shown.actionButtons.size()) && i < controller.actions().size(); ++i)
        if (shown.actionButtons[size_t(i)])
            shown.actionButtons[size_t(i)]->setEnabled(bool(controller.actions()[i].onPressed));
}

} // namespace quintrel
