/*
 * Builds the people section of the community page: a switch between the friends surface and a
 * drill-down into sessions that friends share. The drill-down is a path held in m_friend,
 * m_session and m_lap, each set only while the one before it is set. A navigation step changes
 * these fields and calls rebuild(), which clears the layout, builds it again for the current width
 * and ends by reporting place and trail. Session lists load in a coroutine that drops its answer
 * when the pane is gone or has moved on. PeoplePane picks the surface and hands the outer
 * breadcrumb trail down, and SharedPane reports only while it is active.
 */
#include "apps/desktop/features/community/presentation/people_pane.h"

#include "apps/desktop/features/community/presentation/shared_session_view.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace people_pane_parts {

// Falls back to the uid when the profile is missing or its display name is empty, so a row, title
// or breadcrumb is not blank for want of a name. All three take the name from here and therefore
// agree.
QString sharerName(const SharedFriend &f)
{
    return f.profile && !f.profile->displayName.isEmpty() ? f.profile->displayName : f.uid;
}

// QFrame draws a VLine in the middle of its width, so the fixed 25 also serves as the gap on both
// sides of the line.
QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(25);
    return line;
}

// A list row: title over an optional subtitle, an optional avatar before and text after.
QPushButton *listRow(const QString &key, const std::optional<QString> &avatarName, const QString &title,
    const std::optional<QString> &subtitle, const QString &trailing, bool selected, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    // Checked stands for selected. A click toggles the check by itself; the rebuild that follows
    // navigation sets it again from the real selection.
    button->setCheckable(true);
    button->setChecked(selected);
    button->setFlat(true);
    auto *line = new QHBoxLayout(button);
    line->setContentsMargins(8, 4, 8, 4);
    if (avatarName)
        line->addWidget(new CommunityAvatar(*avatarName, 17, button));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleLabel = new DesktopElidedLabel(title, button);
    QFont bold = titleLabel->font();
    bold.setWeight(QFont::DemiBold);
    titleLabel->setFont(bold);
    texts->addWidget(titleLabel);
    if (subtitle) {
        auto *sub = new DesktopElidedLabel(*subtitle, button);
        sub->setFont(DesktopTheme::monospaceFont(12));
        setDesktopTextColour(sub, DesktopColors::of(DesktopColors::onSurfaceVariant));
        texts->addWidget(sub);
    }
    line->addLayout(texts, 1);
    if (!trailing.isEmpty()) {
        auto *end = communityPlainLabel(trailing, button);
        end->setFont(DesktopTheme::monospaceFont(13));
        line->addWidget(end);
    }
    // Lets clicks on the avatar and texts fall through to the button. This must come after the
    // last child is added, because findChildren sees only those that exist by now.
    for (QWidget *child : button->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // QPushButton takes its size hint from its own text and icon, not from a layout placed inside
    // it, so the row needs an explicit height to make room for one or two lines.
    button->setMinimumHeight(subtitle ? 48 : 40);
    return button;
}

} // namespace people_pane_parts

using namespace people_pane_parts;

// The first rebuild() runs before any friend is open, so it shows the sharers or their loading
// state. Texts are read from the catalogue during each rebuild, which is why a language change
// needs nothing more than another one.
SharedPane::SharedPane(SharedViewModel &model, SharedSessionAccess access, std::function<void(const QString &)> onPlaceChanged,
    CommunityScreenContext context, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_access(std::move(access))
    , m_onPlaceChanged(std::move(onPlaceChanged))
    , m_context(std::move(context))
    , m_publisher(std::make_unique<DesktopWorkspaceTrail>(this))
{
    setObjectName(QStringLiteral("community-shared"));
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_listening = m_model.addListener([this] { onModelChanged(); });
    connect(m_context.localization, &LocalizationService::catalogueChanged, this, [this] { rebuild(); });
    rebuild();
}

void SharedPane::onModelChanged()
{
    // A friend who is no longer listed shares nothing readable: what was open of theirs goes.
    const auto &listed = m_model.friends();
    // m_friend is a copy taken when the friend was opened and is matched by uid alone, so a
    // changed profile does not close the open sessions.
    if (m_friend && std::none_of(listed.begin(), listed.end(), [this](const SharedFriend &f) { return f.uid == m_friend->uid; })) {
        // backToSharers() leaves the session view alive, merely hidden, so it is deleted here
        // first. The null matters: rebuild() would otherwise touch a deleted widget.
        delete m_sessionView;
        m_sessionView = nullptr;
        backToSharers();
        return;
    }
    rebuild();
}

SharedPane::~SharedPane()
{
    // Expires the weak pointer held by a running loadSessions(), which then ends without touching
    // this pane. Cancelling the subscription stops model changes from calling into it.
    m_alive.reset();
    m_listening.cancel();
}

// The trail is the outer part of the breadcrumb, up to the people tab; PeoplePane passes none
// while the shared surface is inactive.
void SharedPane::setActive(bool active, std::optional<QList<DesktopBreadcrumbSegment>> trail)
{
    m_active = active;
    m_trail = std::move(trail);
    report();
}

// Tests the deepest level first, because an open lap implies an open session and an open session
// implies an open friend.
QString SharedPane::place() const
{
    if (m_lap)
        return QStringLiteral("people.shared.lapAnalysis");
    if (m_session)
        return QStringLiteral("people.shared.session");
    if (m_friend)
        return QStringLiteral("people.shared.friend");
    return QStringLiteral("people.shared");
}

// Publishes the place key and the full breadcrumb, and stays silent while inactive so that it does
// not overwrite what the visible surface reported.
void SharedPane::report()
{
    if (!m_active)
        return;
    if (m_onPlaceChanged)
        m_onPlaceChanged(place());
    const AppLocalizations &l10n = m_context.localization->l10n();
    QList<DesktopBreadcrumbSegment> trail = m_trail.value_or(QList<DesktopBreadcrumbSegment> {});
    // A segment gets an action only if something deeper is open, so the last one is plain text.
    // With a friend and session open but no lap, the shared tab goes back to the sharers, the
    // friend closes the session, and the session segment does nothing.
    trail.append({l10n.communitySharedTab(), m_friend ? std::function<void()>([this] { backToSharers(); }) : std::function<void()>()});
    if (m_friend)
        trail.append({sharerName(*m_friend), m_session ? std::function<void()>([this] { showSession(std::nullopt); }) : std::function<void()>()});
    if (m_session)
        trail.append({communityLtr(formatSessionHistoryTime(m_session->startedAtUtc())),
            m_lap ? std::function<void()>([this] { selectLap(std::nullopt); }) : std::function<void()>()});
    if (m_lap)
        trail.append({SessionLapSummaryLocalizations::localizedLabel(*m_lap, l10n), {}});
    m_publisher->publish(trail);
}

// Below 760 is narrow, 760 to 919 wide, and 920 or more adds the session list. At 920 the fixed
// columns and dividers take 228 + 25 + 280 + 25 = 558, which leaves at most 362 for the session.
SharedPane::Layout SharedPane::layoutFor(int width) const
{
    if (width < 760)
        return Layout::narrow;
    return width >= 920 ? Layout::wideWithList : Layout::wide;
}

void SharedPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses a threshold: going from 800 to 900 stays wide and keeps
    // the widgets, reaching 920 does not.
    if (int(layoutFor(width())) != m_lastWidthLayout)
        rebuild();
}

// Takes the friend by value, so the coroutine has its own copy whatever happens to the clicked
// row. The first rebuild() shows the spinner, since m_sessions is unset and no failure is flagged;
// loadSessions() rebuilds again with the result.
QCoro::Task<> SharedPane::openFriend(SharedFriend f)
{
    m_friend = f;
    m_session.reset();
    m_lap.reset();
    m_sessions.reset();
    m_sessionsFailed = false;
    // A newly opened friend gets a fresh session view.
    delete m_sessionView;
    m_sessionView = nullptr;
    rebuild();
    co_await loadSessions();
}

QCoro::Task<> SharedPane::loadSessions()
{
    if (!m_friend)
        co_return;
    // Taken before the suspension, because the pane may be destroyed while the load is running.
    std::weak_ptr<bool> alive = m_alive;
    // Numbers the load so that only the newest counts. If friend A starts load 1 and friend B load
    // 2, A's late answer finds 1 against 2 and is dropped.
    const qint64 counter = ++m_loadCounter;
    std::optional<std::vector<SessionRecordingSummary>> sessions;
    // An exception is not passed on: it leaves the local result unset, which is read below as a
    // failed load.
    try {
        auto loading = m_model.loadSharedSessions(m_friend->uid);
        sessions = co_await std::move(loading);
    } catch (...) {
    }
    // The liveness test must come first, since reading m_loadCounter already needs a living pane.
    if (alive.expired() || counter != m_loadCounter)
        co_return;
    // Keeps three outcomes apart: no list with the flag set is a failure, no list without it is
    // still loading, and an empty list is a friend with no sessions.
    m_sessionsFailed = !sessions;
    m_sessions = sessions ? std::move(sessions) : std::vector<SessionRecordingSummary> {};
    if (m_sessionsFailed)
        m_sessions.reset();
    rebuild();
}

void SharedPane::showSession(const std::optional<SessionRecordingSummary> &session)
{
    // Copied before rebuild(), as the argument can belong to the click handler of a row that is
    // about to be cleared. Passing none closes the session; either way an open lap is dropped,
    // since it belonged to the previous one.
    m_session = session;
    m_lap.reset();
    rebuild();
}

void SharedPane::selectLap(const std::optional<SessionLapSummary> &lap)
{
    // Without an open session a lap would break the path, so the call is ignored.
    if (!m_session)
        return;
    m_lap = lap;
    rebuild();
}

void SharedPane::backToSharers()
{
    m_friend.reset();
    m_session.reset();
    m_lap.reset();
    m_sessions.reset();
    m_sessionsFailed = false;
    // Makes a load still under way stale, so its answer cannot fill m_sessions after the friend
    // has been closed.
    ++m_loadCounter;
    rebuild();
}

// The button appears only when both its text and an action are given. The action is connected with
// the box as context, so the connection ends with the box.
QWidget *SharedPane::message(const QString &text, const QString &button, std::function<void()> action, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    auto *label = communityPlainLabel(text, box);
    label->setObjectName(QStringLiteral("community-shared-message"));
    label->setAlignment(Qt::AlignCenter);
    label->setMaximumWidth(420);
    addCommunityCentredText(column, label);
    if (!button.isEmpty() && action) {
        column->addSpacing(16);
        auto *b = new QPushButton(button, box);
        b->setObjectName(QStringLiteral("community-shared-retry"));
        setDesktopButtonVariant(b, "tonal");
        connect(b, &QPushButton::clicked, box, std::move(action));
        column->addWidget(b, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}

QWidget *SharedPane::sharersList(bool highlight, QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    // The order of the checks matters: an empty list means that nobody shares only once loading
    // and failure are ruled out.
    if (m_model.isLoading()) {
        auto *spin = new QWidget(parent);
        (new QVBoxLayout(spin))->addWidget(new DesktopSpinner(32, 3, spin), 0, Qt::AlignCenter);
        return spin;
    }
    if (m_model.loadFailed())
        return message(l10n.communitySharedLoadError(), l10n.communityRetry(), [this] { startDetached(m_model.load()); }, parent);
    if (m_model.friends().empty())
        return message(l10n.communitySharedEmpty(), {}, {}, parent);
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(0);
    for (const SharedFriend &f : m_model.friends()) {
        const QString name = sharerName(f);
        std::optional<QString> handle;
        if (f.profile)
            handle = communityLtr(QStringLiteral("@") + f.profile->handleDisplay);
        // A mirrored character: right to left it draws pointing left by itself.
        const QString chevron = QStringLiteral("›");
        QPushButton *row = listRow(QStringLiteral("shared-friend-") + f.uid, name, name, handle, chevron,
            highlight && m_friend && m_friend->uid == f.uid, list);
        // Captures the friend by copy, because the model's list may change while the row still
        // exists.
        connect(row, &QPushButton::clicked, this, [this, f] { startDetached(openFriend(f)); });
        rows->addWidget(new CommunityClickTarget(row, true, list));
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

// Needs an open friend, as m_friend is dereferenced without a check; rebuild() calls it only then.
QWidget *SharedPane::friendSessions(bool backButton, QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    if (backButton) {
        header->addWidget(new DesktopPageBackButton([this] { backToSharers(); }, l10n.back(), box));
        header->addSpacing(4);
    }
    auto *title = new DesktopElidedLabel(sharerName(*m_friend), box);
    title->setObjectName(QStringLiteral("community-shared-friend-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    header->addWidget(title, 1);
    column->addLayout(header);
    column->addSpacing(12);
    // Checked before the missing list, because a failed load also leaves m_sessions unset and
    // would otherwise show a spinner that never ends.
    if (m_sessionsFailed) {
        column->addWidget(message(l10n.communitySharedLoadError(), l10n.communityRetry(), [this] { startDetached(loadSessions()); }, box), 1);
        return box;
    }
    if (!m_sessions) {
        column->addWidget(new DesktopSpinner(32, 3, box), 1, Qt::AlignCenter);
        return box;
    }
    if (m_sessions->empty()) {
        column->addWidget(message(l10n.desktopSessionsEmpty(), {}, {}, box), 1);
        return box;
    }
    auto *scroll = new QScrollArea(box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const SessionRecordingSummary &s : *m_sessions) {
        // Stays empty when there is no best lap, and listRow() then leaves out the trailing label.
        const QString best = s.bestLapMs() ? communityLtr(formatLapDurationMs(*s.bestLapMs())) : QString();
        QPushButton *row = listRow(QStringLiteral("shared-session-") + s.id, std::nullopt, s.trackName.isEmpty() ? s.trackId : s.trackName,
            s.carName.isEmpty() ? std::nullopt : std::optional<QString>(sessionCarDisplayName(s.carName, l10n)), best, m_session && m_session->id == s.id, list);
        connect(row, &QPushButton::clicked, this, [this, s] { showSession(s); });
        rows->addWidget(new CommunityClickTarget(row, true, list));
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    return box;
}

// Needs both a friend and a session. Its back button climbs one level at a time: the first press
// closes an open lap, the next closes the session.
QWidget *SharedPane::sessionDetail(QWidget *parent)
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new DesktopPageBackButton(
                          [this] {
                              if (m_lap)
                                  selectLap(std::nullopt);
                              else
                                  showSession(std::nullopt);
                          },
                          l10n.back(), box),
        0, Qt::AlignLeading);
    // Created on first use and then reused for other sessions and laps. It is tied to the uid
    // given here, which is why openFriend() deletes it before another friend's sessions can be
    // shown.
    if (!m_sessionView)
        m_sessionView = new SharedSessionView(m_friend->uid, m_access, m_context, [this](const SessionLapSummary &lap) { selectLap(lap); });
    m_sessionView->setParent(box);
    m_sessionView->show(*m_session, m_lap);
    // Changing a widget's parent hides it, and rebuild() hides it as well, so it has to be shown
    // again explicitly.
    m_sessionView->setVisible(true);
    column->addWidget(m_sessionView, 1);
    return box;
}

void SharedPane::rebuild()
{
    // The session view keeps its state across layouts: take it out before the rest goes.
    if (m_sessionView)
        m_sessionView->setParent(this);
    if (m_sessionView)
        m_sessionView->hide();
    // Must come after the session view has been moved out, or the view would be cleared along with
    // the box that holds it.
    clearLayoutForRebuild(m_content);
    const Layout layout = layoutFor(width());
    m_lastWidthLayout = int(layout);
    const AppLocalizations &l10n = m_context.localization->l10n();
    // True when the last outer segment can be clicked. PeoplePane gives the people tab an action
    // on the shared surface, and the back button reuses it to return to the friends.
    const bool backToFriends = m_trail && !m_trail->isEmpty() && m_trail->back().onTap;
    auto friendsBack = [this, &l10n](QWidget *parent) {
        auto onTap = m_trail->back().onTap;
        return new DesktopPageBackButton(onTap, l10n.back(), parent);
    };
    // An open lap takes the whole pane at every width, without the lists beside it.
    if (m_session && m_lap) {
        m_content->addWidget(sessionDetail(this), 1);
    } else if (layout == Layout::narrow) {
        if (m_session) {
            m_content->addWidget(sessionDetail(this), 1);
        } else if (!m_friend) {
            if (backToFriends)
                m_content->addWidget(friendsBack(this), 0, Qt::AlignLeading);
            m_content->addWidget(sharersList(false, this), 1);
        } else {
            m_content->addWidget(friendSessions(true, this), 1);
        }
    } else {
        auto *row = new QHBoxLayout;
        auto *left = new QWidget(this);
        left->setFixedWidth(228);
        auto *leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        if (backToFriends && !m_friend)
            leftColumn->addWidget(friendsBack(left), 0, Qt::AlignLeading);
        leftColumn->addWidget(sharersList(true, left), 1);
        row->addWidget(left);
        row->addWidget(divider(this));
        if (!m_friend) {
            row->addWidget(message(l10n.communitySharedViewButton(), {}, {}, this), 1);
        } else if (!m_session) {
            row->addWidget(friendSessions(true, this), 1);
        } else if (layout == Layout::wideWithList) {
            // No back button here, since the session detail next to it already has one.
            auto *list = friendSessions(false, this);
            list->setFixedWidth(280);
            row->addWidget(list);
            row->addWidget(divider(this));
            row->addWidget(sessionDetail(this), 1);
        } else {
            row->addWidget(sessionDetail(this), 1);
        }
        m_content->addLayout(row, 1);
    }
    // Reporting last means each navigation step, which ends in a rebuild, also updates place and
    // breadcrumb.
    report();
}

// Builds both surfaces up front and keeps them in the stack, so switching preserves what is open
// in each. The segments and the stack pages must be added in the same order, friends as 0 and
// shared as 1, because refresh() uses these numbers for both. The shared view model is
// dereferenced here and must not be null.
PeoplePane::PeoplePane(Inputs inputs, CommunityScreenContext context, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_context(std::move(context))
    , m_wording(*m_context.localization, this)
{
    setObjectName(QStringLiteral("community-people"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *picker = new CommunitySegments(this);
    picker->setObjectName(QStringLiteral("community-people-surface-picker"));
    picker->add(QStringLiteral("community-people-surface-friends"), QStringLiteral("group"), QString(),
        [this] { selectSurface(Surface::friends); });
    picker->add(QStringLiteral("community-people-surface-shared"), QStringLiteral("folder_shared"), QString(),
        [this] { selectSurface(Surface::shared); });
    m_wording.add([picker](const AppLocalizations &l10n) {
        picker->setLabel(0, l10n.communityFriendsTab());
        picker->setLabel(1, l10n.communitySharedTab());
    });
    m_picker = picker;
    column->addWidget(picker, 0, Qt::AlignLeading);
    column->addSpacing(12);
    m_stack = new QStackedWidget(this);
    auto *friendsSurface = new QWidget(m_stack);
    auto *friendsColumn = new QVBoxLayout(friendsSurface);
    friendsColumn->setContentsMargins(0, 0, 0, 0);
    auto *back = new DesktopPageBackButton(
        [this] {
            if (m_inputs.onRoot)
                m_inputs.onRoot();
        },
        QString(), friendsSurface);
    m_wording.tip(back, &AppLocalizations::back);
    friendsColumn->addWidget(back, 0, Qt::AlignLeading);
    // Works on a copy of the caller's inputs, in which the view model and uid are replaced by the
    // ones this pane was given.
    FriendsPane::Inputs friendsInputs = m_inputs.friendsPane;
    friendsInputs.viewModel = m_inputs.friends;
    friendsInputs.myUid = m_inputs.myUid;
    m_friendsPane = new FriendsPane(std::move(friendsInputs), m_context, friendsSurface);
    friendsColumn->addWidget(m_friendsPane, 1);
    m_stack->addWidget(friendsSurface);
    m_sharedPane = new SharedPane(*m_inputs.shared, m_inputs.access, m_inputs.onPlaceChanged, m_context, m_stack);
    m_stack->addWidget(m_sharedPane);
    column->addWidget(m_stack, 1);
    m_wording.onChange([this] { refresh(); });
    // Has to wait until both panes exist, because refresh() calls into each of them.
    refresh();
}

PeoplePane::~PeoplePane() = default;

void PeoplePane::setActive(bool active)
{
    m_active = active;
    refresh();
}

void PeoplePane::selectSurface(Surface surface)
{
    m_surface = surface;
    refresh();
}

// Brings picker, stack, place and breadcrumb in line with m_surface and m_active. At most one
// surface is told it is active, and neither is while the whole pane is inactive.
void PeoplePane::refresh()
{
    const AppLocalizations &l10n = m_context.localization->l10n();
    m_picker->setCurrent(m_surface == Surface::friends ? 0 : 1);
    m_stack->setCurrentIndex(m_surface == Surface::friends ? 0 : 1);
    auto onRoot = m_inputs.onRoot;
    // The people segment is clickable only on the shared surface, where it leads back to the
    // friends. The root action is captured by copy, so that segment does not depend on this pane.
    QList<DesktopBreadcrumbSegment> trail {{l10n.navCommunity(), [onRoot] {
                                                 if (onRoot)
                                                     onRoot();
                                             }},
        {l10n.communityPeopleTab(), m_surface == Surface::shared ? std::function<void()>([this] { selectSurface(Surface::friends); })
                                                                 : std::function<void()>()}};
    const bool friendsActive = m_active && m_surface == Surface::friends;
    const bool sharedActive = m_active && m_surface == Surface::shared;
    // Only the friends place is reported here; SharedPane::report() sends the shared ones through
    // the same callback, as they depend on how deep the user has gone.
    if (friendsActive && m_inputs.onPlaceChanged)
        m_inputs.onPlaceChanged(QStringLiteral("people"));
    m_friendsPane->setTrail(friendsActive, trail);
    m_sharedPane->setActive(sharedActive, sharedActive ? std::optional(trail) : std::nullopt);
}

} // namespace quintrel
