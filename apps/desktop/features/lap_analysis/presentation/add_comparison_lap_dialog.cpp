#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

AppLogger &addLapLog() { return AppLog::of(QStringLiteral("desktop.lap_analysis")); }

void clearAddLapLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        else if (QLayout *child = item->layout())
            clearAddLapLayout(child);
        delete item;
    }
}

QLabel *addLapText(const QString &text, QWidget *parent, const QFont &font, QRgb color)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(color));
    label->setPalette(palette);
    return label;
}

QLabel *addLapHeader(const QString &text, QWidget *parent)
{
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    auto *label = addLapText(text.toUpper(), parent, font, DesktopColors::onSurfaceVariant);
    label->setContentsMargins(8, 10, 8, 4);
    return label;
}

QString addLapSessionTitle(const SessionRecordingSummary &session, const QString &locale)
{
    return formatLocaleWallClockSkeleton(session.startedAt.toLocalTime(), QStringLiteral("yMMMd"), locale) + u' '
        + formatSessionHistoryTime(session.startedAt);
}

} // namespace

AddComparisonLapDialog::AddComparisonLapDialog(Inputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("add-comparison-lap-dialog"));
    setWindowTitle(l10n.desktopLapAnalysisAddLapTitle());
    auto *outer = new QVBoxLayout(this);
    auto *title = addLapText(l10n.desktopLapAnalysisAddLapTitle(), this, DesktopTheme::font(DesktopTextRole::titleMedium), DesktopColors::onSurface);
    outer->addWidget(title);
    auto *panes = new QHBoxLayout();
    outer->addLayout(panes, 1);
    auto *sessionsScroll = new QScrollArea(this);
    sessionsScroll->setWidgetResizable(true);
    sessionsScroll->setFrameShape(QFrame::NoFrame);
    sessionsScroll->setFixedWidth(340);
    m_sessionsPane = new QWidget();
    m_sessionsPane->setObjectName(QStringLiteral("add-lap-sessions"));
    new QVBoxLayout(m_sessionsPane);
    sessionsScroll->setWidget(m_sessionsPane);
    panes->addWidget(sessionsScroll);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    panes->addWidget(divider);
    auto *lapsScroll = new QScrollArea(this);
    lapsScroll->setWidgetResizable(true);
    lapsScroll->setFrameShape(QFrame::NoFrame);
    m_lapsPane = new QWidget();
    m_lapsPane->setObjectName(QStringLiteral("add-lap-laps"));
    new QVBoxLayout(m_lapsPane);
    lapsScroll->setWidget(m_lapsPane);
    panes->addWidget(lapsScroll, 1);
    auto *done = new QPushButton(l10n.done(), this);
    done->setObjectName(QStringLiteral("add-comparison-lap-close"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(done, 0, Qt::AlignRight);
    resize(720, 520);

    SharedFuture<>::fromTask(loadOwnSessions());
    SharedFuture<>::fromTask(loadFriends());
    rebuild();
    if (m_inputs.offers.thisSessionOptimal)
        SharedFuture<>::fromTask(follow(m_inputs.offers.thisSessionOptimal(), &AddComparisonLapDialog::m_thisSessionOptimal, false));
}

AddComparisonLapDialog::~AddComparisonLapDialog() = default;

QCoro::Task<> AddComparisonLapDialog::follow(SharedFuture<std::optional<ComparisonLap>> load, Offer AddComparisonLapDialog::*offer,
                                             bool addWhenReady)
{
    const std::weak_ptr<bool> alive = m_alive;
    (this->*offer).requested = true;
    std::optional<ComparisonLap> lap;
    try {
        lap = co_await load;
    } catch (...) {
        // A failed optimal load shows as unavailable.
    }
    if (alive.expired())
        co_return;
    (this->*offer).done = true;
    (this->*offer).lap = lap;
    rebuild();
    if (addWhenReady && lap && m_inputs.sources.playbackDataSource)
        addComparison(*lap, *m_inputs.sources.playbackDataSource);
}

QCoro::Task<> AddComparisonLapDialog::loadOwnSessions()
{
    const std::weak_ptr<bool> alive = m_alive;
    m_ownSessions.reset();
    m_ownFailed = false;
    if (!m_inputs.sources.loadSessions || !m_inputs.sources.catalog) {
        m_ownSessions = QList<SessionRecordingSummary>();
        co_return;
    }
    try {
        auto loading = loadOwnedReferenceSessions(m_inputs.session, !m_inputs.sessionOwnerUid, m_inputs.currentLap, m_inputs.sources.loadSessions,
                                                  *m_inputs.sources.catalog);
        QList<SessionRecordingSummary> sessions = co_await std::move(loading);
        if (alive.expired())
            co_return;
        if (!m_inputs.sessionOwnerUid)
            sessions.removeIf([&](const SessionRecordingSummary &s) { return s.id == m_inputs.session.id; });
        m_ownSessions = sessions;
    } catch (...) {
        if (alive.expired())
            co_return;
        m_ownFailed = true;
        m_ownSessions = QList<SessionRecordingSummary>();
    }
    rebuild();
}

QCoro::Task<> AddComparisonLapDialog::loadFriends()
{
    const std::weak_ptr<bool> alive = m_alive;
    m_friends.reset();
    m_friendsFailed = false;
    const auto &sources = m_inputs.sources;
    if (!sources.dataShares || !sources.profiles || !sources.catalog) {
        m_friends = std::vector<FriendReferenceSessions>();
        co_return;
    }
    try {
        auto loading = loadFriendReferenceSessions(m_inputs.session, *sources.dataShares, m_inputs.sessionOwnerUid, m_inputs.currentLap,
                                                   *sources.profiles, *sources.catalog);
        std::vector<FriendReferenceSessions> friends = co_await std::move(loading);
        if (alive.expired())
            co_return;
        m_friends = std::move(friends);
    } catch (...) {
        if (alive.expired())
            co_return;
        m_friendsFailed = true;
        m_friends = std::vector<FriendReferenceSessions>();
    }
    rebuild();
}

void AddComparisonLapDialog::requestTodayOptimal()
{
    if (m_todayOptimal.requested || !m_inputs.offers.todayOptimal)
        return;
    addLapLog().debug(QStringLiteral("Working out today's optimal lap on request."));
    m_todayOptimal.requested = true;
    m_todayVideoOptimal.requested = bool(m_inputs.offers.todayVideoOptimal);
    rebuild();
    SharedFuture<>::fromTask(follow(m_inputs.offers.todayOptimal(), &AddComparisonLapDialog::m_todayOptimal, true));
    if (m_inputs.offers.todayVideoOptimal)
        SharedFuture<>::fromTask(follow(m_inputs.offers.todayVideoOptimal(), &AddComparisonLapDialog::m_todayVideoOptimal, false));
}

void AddComparisonLapDialog::chooseSession(const SessionRecordingSummary &session, const std::optional<FriendReferenceSessions> &owner,
                                           bool highlightFastest)
{
    m_choice = Choice{session, owner, highlightFastest};
    rebuild();
}

ComparisonLap AddComparisonLapDialog::comparisonLapOf(const Choice &choice, const SessionLapSummary &lap) const
{
    const auto session = std::make_shared<const SessionRecordingSummary>(choice.session);
    if (!choice.owner)
        return ComparisonLap(session, lap, ComparisonLapOrigin::ownSession);
    return ComparisonLap(session, lap, ComparisonLapOrigin::friendSession, choice.owner->uid, choice.owner->displayName());
}

void AddComparisonLapDialog::addComparison(const ComparisonLap &lap, SessionPlaybackDataSource &source)
{
    if ((m_inputs.isAdded && m_inputs.isAdded(lap)) || m_adding.contains(lap.key()))
        return;
    m_adding.insert(lap.key());
    m_failed.remove(lap.key());
    rebuild();
    SharedFuture<>::fromTask(runAdd(lap, &source));
}

QCoro::Task<> AddComparisonLapDialog::runAdd(ComparisonLap lap, SessionPlaybackDataSource *source)
{
    const std::weak_ptr<bool> alive = m_alive;
    const Json fields{{"origin", enumName(lap.origin())}, {"lap", lap.lap().number}};
    addLapLog().info(QStringLiteral("Adding a lap to the comparison."), fields);
    std::exception_ptr failure;
    try {
        auto adding = m_inputs.onAdd(lap, *source);
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    const bool added = m_inputs.isAdded && m_inputs.isAdded(lap);
    if (!added)
        addLapLog().warning(QStringLiteral("A lap could not be added to the comparison."), fields);
    m_adding.remove(lap.key());
    if (added)
        m_failed.remove(lap.key());
    else
        m_failed.insert(lap.key());
    rebuild();
    if (failure)
        std::rethrow_exception(failure);
}

QString AddComparisonLapDialog::trailingFor(const ComparisonLap &lap) const
{
    if (m_adding.contains(lap.key()))
        return QStringLiteral("…");
    if (m_inputs.isAdded && m_inputs.isAdded(lap))
        return m_l10n.desktopLapAnalysisLapAdded();
    return QStringLiteral("+");
}

QWidget *AddComparisonLapDialog::row(const QString &key, const QString &title, const QString &subtitle, const QString &time,
                                     const QString &trailing, std::function<void()> onTap)
{
    auto *button = new QToolButton();
    button->setObjectName(key);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The lap time keeps its own direction beside a right-to-left title.
    QString text = title;
    if (!time.isEmpty())
        text += QStringLiteral("   ") + firstStrongIsolated(time);
    if (!trailing.isEmpty())
        text += QStringLiteral("   ") + trailing;
    if (!subtitle.isEmpty())
        text += u'\n' + subtitle;
    button->setText(text);
    button->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 6px 8px; }"));
    button->setEnabled(bool(onTap));
    if (onTap)
        connect(button, &QToolButton::clicked, button, [onTap] { onTap(); });
    return button;
}

QWidget *AddComparisonLapDialog::optimalRow(const QString &key, const QString &title, const QString &subtitle, const Offer &offer,
                                            const QString &unavailable, const QString &shortcutLog)
{
    if (!offer.done)
        return row(key, title, m_l10n.referenceLapOptimalCalculating(), QString(), QString(), {});
    if (!offer.lap)
        return row(key, title, unavailable, QString(), QString(), {});
    const ComparisonLap lap = *offer.lap;
    const bool busy = m_adding.contains(lap.key()) || (m_inputs.isAdded && m_inputs.isAdded(lap));
    std::function<void()> tap;
    if (!busy && m_inputs.sources.playbackDataSource)
        tap = [this, lap, shortcutLog] {
            addLapLog().debug(shortcutLog, Json{{"origin", enumName(lap.origin())}});
            addComparison(lap, *m_inputs.sources.playbackDataSource);
        };
    const QString shownSubtitle = m_failed.contains(lap.key()) ? m_l10n.desktopLapAnalysisAddLapFailed() : subtitle;
    return row(key, title, shownSubtitle, formatLapDurationMs(lap.lap().durationMs), trailingFor(lap), tap);
}

void AddComparisonLapDialog::rebuild()
{
    clearAddLapLayout(m_sessionsPane->layout());
    clearAddLapLayout(m_lapsPane->layout());
    buildSessionsPane(static_cast<QVBoxLayout *>(m_sessionsPane->layout()));
    buildLapsPane(static_cast<QVBoxLayout *>(m_lapsPane->layout()));
}

void AddComparisonLapDialog::buildSessionsPane(QVBoxLayout *layout)
{
    QWidget *pane = m_sessionsPane;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_friend) {
        const FriendReferenceSessions owner = *m_friend;
        layout->addWidget(row(QStringLiteral("add-lap-friends-back"), QStringLiteral("‹ ") + m_l10n.referenceLapFriendLapsTitle(), QString(),
                              QString(), QString(), [this] {
                                  m_friend.reset();
                                  m_choice.reset();
                                  rebuild();
                              }));
        layout->addWidget(addLapHeader(owner.displayName(), pane));
        for (const auto &session : owner.sessions) {
            const bool fastest = session.id == owner.fastestSession.id;
            const auto laps = selectableReferenceLaps(session, m_inputs.session, m_inputs.currentLap);
            const auto best = fastestReferenceLap(laps);
            layout->addWidget(row(QStringLiteral("add-lap-session-") + owner.uid + u'-' + session.id,
                                  addLapSessionTitle(session, m_l10n.localeName()), m_l10n.lapCount(laps.size()),
                                  best ? formatLapDurationMs(best->durationMs) : QString(), QString(),
                                  [this, session, owner, fastest] { chooseSession(session, owner, fastest); }));
        }
        layout->addStretch(1);
        return;
    }
    const bool loading = !m_ownSessions || !m_friends;
    if (loading) {
        auto *bar = new QProgressBar(pane);
        bar->setRange(0, 0);
        bar->setFixedHeight(3);
        bar->setTextVisible(false);
        layout->addWidget(bar);
    }
    layout->addWidget(addLapHeader(m_l10n.referenceLapQuickPicksHeader(), pane));
    // The all-time best of the layout: the analysed session (when own) and the own candidates.
    if (!m_ownSessions) {
        layout->addWidget(row(QStringLiteral("add-lap-all-time-best"), m_l10n.allTimeBest(), m_l10n.loadingSessionsEllipsis(), QString(),
                              QString(), {}));
    } else {
        std::optional<std::pair<SessionRecordingSummary, SessionLapSummary>> best;
        QList<SessionRecordingSummary> pool;
        if (!m_inputs.sessionOwnerUid)
            pool.append(m_inputs.session);
        pool.append(*m_ownSessions);
        for (const auto &session : pool)
            for (const auto &lap : session.laps)
                if (lap.type == SessionLapType::timed && lap.durationMs > 0 && (!best || lap.durationMs < best->second.durationMs))
                    best = std::pair(session, lap);
        if (m_ownFailed || !best) {
            layout->addWidget(row(QStringLiteral("add-lap-all-time-best"), m_l10n.allTimeBest(), m_l10n.referenceLapAllTimeUnavailable(),
                                  QString(), QString(), {}));
        } else if (!m_inputs.sessionOwnerUid && best->first.id == m_inputs.session.id) {
            layout->addWidget(row(QStringLiteral("add-lap-all-time-best"), m_l10n.allTimeBest(),
                                  joinedIsolated({m_l10n.referenceLapThisSession(),
                                                     SessionLapSummaryLocalizations::localizedLabel(best->second, m_l10n)},
                                      QStringLiteral(" · ")),
                                  formatLapDurationMs(best->second.durationMs), QString(), {}));
        } else {
            const Choice choice{best->first, std::nullopt, true};
            const ComparisonLap lap = comparisonLapOf(choice, best->second);
            const bool busy = m_adding.contains(lap.key()) || (m_inputs.isAdded && m_inputs.isAdded(lap));
            std::function<void()> tap;
            if (!busy && m_inputs.sources.playbackDataSource)
                tap = [this, lap] {
                    addLapLog().debug(QStringLiteral("Adding the all-time best lap from the shortcut."), Json{{"lap", lap.lap().number}});
                    addComparison(lap, *m_inputs.sources.playbackDataSource);
                };
            const QString subtitle = joinedIsolated(
                {formatLocaleWallClockSkeleton(best->first.startedAt.toLocalTime(), QStringLiteral("yMMMd"), m_l10n.localeName()),
                    SessionLapSummaryLocalizations::localizedLabel(best->second, m_l10n)},
                QStringLiteral(" · "));
            layout->addWidget(row(QStringLiteral("add-lap-all-time-best"), m_l10n.allTimeBest(),
                                  m_failed.contains(lap.key()) ? m_l10n.desktopLapAnalysisAddLapFailed() : subtitle,
                                  formatLapDurationMs(best->second.durationMs), trailingFor(lap), tap));
        }
    }
    layout->addWidget(optimalRow(QStringLiteral("add-lap-optimal-this-session"), m_l10n.analysisOptimalLap(),
                                 m_l10n.referenceLapOptimalThisSessionSubtitle(), m_thisSessionOptimal, m_l10n.referenceLapOptimalUnavailable(),
                                 QStringLiteral("Adding an optimal lap from the shortcut.")));
    if (!m_todayOptimal.requested)
        layout->addWidget(row(QStringLiteral("add-lap-optimal-today"), m_l10n.analysisOptimalLapToday(), m_l10n.referenceLapOptimalTodaySubtitle(),
                              QString(), QStringLiteral("+"), [this] { requestTodayOptimal(); }));
    else
        layout->addWidget(optimalRow(QStringLiteral("add-lap-optimal-today"), m_l10n.analysisOptimalLapToday(),
                                     m_l10n.referenceLapOptimalTodaySubtitle(), m_todayOptimal, m_l10n.referenceLapOptimalTodayUnavailable(),
                                     QStringLiteral("Adding an optimal lap from the shortcut.")));
    if (m_todayVideoOptimal.requested && m_todayVideoOptimal.lap)
        layout->addWidget(optimalRow(QStringLiteral("add-lap-video-optimal-today"), m_l10n.videoOptimalUnitTitle(),
                                     m_l10n.referenceLapVideoOptimalTodaySubtitle(), m_todayVideoOptimal, QString(),
                                     QStringLiteral("Adding today's Video Optimal from the shortcut.")));

    layout->addWidget(addLapHeader(m_l10n.referenceLapCompatibleSessionsHeader(), pane));
    const auto retry = [this] {
        m_choice.reset();
        m_friend.reset();
        SharedFuture<>::fromTask(loadOwnSessions());
        SharedFuture<>::fromTask(loadFriends());
        rebuild();
    };
    if (m_ownFailed) {
        layout->addWidget(addLapText(m_l10n.referenceLapLoadError(), pane, DesktopTheme::font(DesktopTextRole::bodySmall), DesktopColors::onSurfaceVariant));
        auto *again = new QPushButton(m_l10n.desktopRetry(), pane);
        again->setObjectName(QStringLiteral("add-lap-retry"));
        connect(again, &QPushButton::clicked, pane, retry);
        layout->addWidget(again, 0, Qt::AlignLeft);
    } else if (m_ownSessions && !m_ownSessions->isEmpty()) {
        const auto fastest = fastestSelectableReferenceLap(*m_ownSessions, m_inputs.session, m_inputs.currentLap);
        for (const auto &session : *m_ownSessions) {
            const auto laps = selectableReferenceLaps(session, m_inputs.session, m_inputs.currentLap);
            const auto best = fastestReferenceLap(laps);
            const bool isFastest = fastest && fastest->session.id == session.id;
            QStringList subtitle;
            if (!session.carName.trimmed().isEmpty())
                subtitle.append(session.carName.trimmed());
            subtitle.append(m_l10n.lapCount(laps.size()));
            const bool selected = m_choice && !m_choice->owner && m_choice->session.id == session.id;
            auto *tile = row(QStringLiteral("add-lap-session-") + session.id, addLapSessionTitle(session, m_l10n.localeName()),
                             joinedIsolated(subtitle, QStringLiteral(" · ")), best ? formatLapDurationMs(best->durationMs) : QString(),
                             selected ? QStringLiteral("●") : QString(),
                             [this, session, isFastest] { chooseSession(session, std::nullopt, isFastest); });
            layout->addWidget(tile);
        }
    } else if (!loading) {
        layout->addWidget(
            addLapText(m_l10n.referenceLapNoCompatibleSessions(), pane, DesktopTheme::font(DesktopTextRole::bodySmall), DesktopColors::onSurfaceVariant));
    }
    if (m_inputs.sources.dataShares && m_inputs.sources.profiles) {
        layout->addWidget(addLapHeader(m_l10n.referenceLapFriendLapsTitle(), pane));
        if (m_friendsFailed) {
            layout->addWidget(addLapText(m_l10n.referenceLapLoadError(), pane, DesktopTheme::font(DesktopTextRole::bodySmall), DesktopColors::onSurfaceVariant));
        } else if (m_friends && !m_friends->empty()) {
            for (const auto &owner : *m_friends)
                layout->addWidget(row(QStringLiteral("add-lap-friend-") + owner.uid, owner.displayName(), m_l10n.sessionCount(owner.sessions.size()),
                                      formatLapDurationMs(owner.fastestLap.durationMs), QStringLiteral("›"), [this, owner] {
                                          m_friend = owner;
                                          m_choice.reset();
                                          rebuild();
                                      }));
        } else if (!loading) {
            layout->addWidget(addLapText(m_l10n.referenceLapNoCompatibleFriendLaps(), pane, DesktopTheme::font(DesktopTextRole::bodySmall),
                                         DesktopColors::onSurfaceVariant));
        }
    }
    layout->addStretch(1);
}

void AddComparisonLapDialog::buildLapsPane(QVBoxLayout *layout)
{
    QWidget *pane = m_lapsPane;
    if (!m_choice) {
        layout->addWidget(addLapText(m_l10n.desktopLapAnalysisAddLapPickSession(), pane, DesktopTheme::font(DesktopTextRole::bodySmall),
                                     DesktopColors::onSurfaceVariant),
                          0, Qt::AlignCenter);
        return;
    }
    const Choice choice = *m_choice;
    const auto laps = selectableReferenceLaps(choice.session, m_inputs.session, m_inputs.currentLap);
    if (laps.isEmpty()) {
        layout->addWidget(
            addLapText(m_l10n.referenceLapNoTimedLaps(), pane, DesktopTheme::font(DesktopTextRole::bodySmall), DesktopColors::onSurfaceVariant), 0,
            Qt::AlignCenter);
        return;
    }
    SessionPlaybackDataSource *source = choice.owner ? choice.owner->playbackDataSource.get() : m_inputs.sources.playbackDataSource;
    for (const auto &summary : laps) {
        const ComparisonLap lap = comparisonLapOf(choice, summary);
        const bool busy = m_adding.contains(lap.key()) || (m_inputs.isAdded && m_inputs.isAdded(lap));
        std::function<void()> tap;
        if (!busy && source)
            tap = [this, lap, source] { addComparison(lap, *source); };
        layout->addWidget(row(QStringLiteral("add-lap-lap-") + lap.key(), SessionLapSummaryLocalizations::localizedLabel(summary, m_l10n),
                              m_failed.contains(lap.key()) ? m_l10n.desktopLapAnalysisAddLapFailed() : QString(),
                              formatLapDurationMs(summary.durationMs), trailingFor(lap), tap));
    }
    layout->addStretch(1);
}

} // namespace quintrel
