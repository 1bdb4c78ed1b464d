/*
 * Fills a page with a list of recorded sessions and lets a user import more, watch linked video,
 * add footage or open a lap. reload() loads the sessions, sorts and filters them, gathers clips
 * for each and then builds the rows through addSession(). m_shown holds the sessions in row order,
 * so the row menu and the selection turn a row number back into a session. showVideo() swaps the
 * list for a video page inside the same layout until that page asks to leave.
 */
#include "apps/desktop/features/session_import/presentation/desktop_imported_sessions_page.h"

#include "apps/desktop/features/session_import/presentation/day_import_menu_entry.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

// Minutes are neither padded nor capped, while seconds take two digits and milliseconds three:
// 83456 gives 1:23.456 and 3725000 gives 62:05.000.
QString importedLapText(qint64 ms)
{
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

DesktopImportedSessionsPage::DesktopImportedSessionsPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("desktop-page-sessions"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // All of the list's widgets sit in this inner page, so showVideo() can hide them with one call
    // and put the video in the same layout.
    m_listPage = new QWidget(this);
    page->addWidget(m_listPage);
    auto *column = new QVBoxLayout(m_listPage);
    auto *import = new QPushButton(m_services.localization->l10n().sessionImportTitle(), m_listPage);
    import->setObjectName(QStringLiteral("desktop-sessions-import"));
    setDesktopButtonVariant(import, "filled");
    column->addWidget(import, 0, Qt::AlignLeft);
    QPushButton *addVideo = nullptr;
    if (m_services.addVideoFiles) {
        addVideo = new QPushButton(m_services.localization->l10n().desktopSessionsAddVideoFiles(), m_listPage);
        addVideo->setObjectName(QStringLiteral("desktop-sessions-add-video"));
        // Starts disabled because no row is current yet; the currentRowChanged connection below
        // enables it for row 0 and up and disables it at -1.
        addVideo->setEnabled(false);
        column->addWidget(addVideo, 0, Qt::AlignLeft);
    }
    m_list = new QListWidget(m_listPage);
    m_list->setObjectName(QStringLiteral("desktop-sessions-list"));
    column->addWidget(m_list, 1);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListWidget::customContextMenuRequested, this, &DesktopImportedSessionsPage::showRowMenu);
    if (addVideo) {
        connect(m_list, &QListWidget::currentRowChanged, addVideo, [addVideo](int row) { addVideo->setEnabled(row >= 0); });
        connect(addVideo, &QPushButton::clicked, this, [this] {
            const AppLocalizations &l10n = m_services.localization->l10n();
            if (const auto session = selectedSession())
                m_services.addVideoFiles(this, l10n.desktopSessionsAddVideoFiles(), l10n.desktopVideoFileFilter(), *session);
        });
    }
    connect(import, &QPushButton::clicked, this, [this] {
        // The reload runs only when runImport returned true. The task is moved into a small
        // coroutine that awaits it, so the click handler returns without waiting for the list.
        if (m_services.runImport && m_services.runImport(this))
            [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(reload());
    });
    // A language chosen after the page was built reaches its texts and dates.
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this, import] {
        import->setText(m_services.localization->l10n().sessionImportTitle());
        // Looked up by object name because the button exists only when addVideoFiles was supplied.
        if (auto *addVideo = findChild<QPushButton *>(QStringLiteral("desktop-sessions-add-video")))
            addVideo->setText(m_services.localization->l10n().desktopSessionsAddVideoFiles());
        // The rows are finished strings in the old language, so they have to be built again rather
        // than retranslated.
        [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(reload());
    });
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(reload());
}

QString DesktopImportedSessionsPage::sessionLine(const SessionRecordingSummary &session, const AppLocalizations &l10n)
{
    // Every value keeps its own direction inside the joined line (first strong isolates).
    const auto isolated = [](const QString &value) { return QChar(0x2068) + value + QChar(0x2069); };
    const QDateTime local = session.startedAt.toLocalTime();
    QStringList parts {isolated(formatLocaleWallClockSkeleton(local, QStringLiteral("yMMMd"), l10n.localeName()) + u' '
                           + formatLocaleWallClockSkeleton(local, QStringLiteral("jm"), l10n.localeName())),
        isolated(session.trackName)};
    if (session.layoutName && !session.layoutName->isEmpty())
        parts.append(isolated(*session.layoutName));
    parts.append(l10n.lapCount(session.lapCount.value_or(0)));
    // Stays empty until a timed lap with a positive duration turns up, and then keeps the
    // smallest. Timed laps of 0, 84200 and 83456 give 83456; a shorter lap of another type doesn't
    // count, and with no match the line ends at the lap count.
    std::optional<qint64> best;
    for (const auto &lap : session.laps) {
        if (lap.type == SessionLapType::timed && lap.durationMs > 0)
            best = std::min(best.value_or(lap.durationMs), lap.durationMs);
    }
    if (best)
        parts.append(isolated(importedLapText(*best)));
    return parts.join(QStringLiteral(" · "));
}

QCoro::Task<> DesktopImportedSessionsPage::reload()
{
    if (!m_services.loadSessions)
        co_return;
    // The page may be destroyed while a load is awaited. Its m_alive goes with it, so this weak
    // pointer must be checked after an await before any member is touched.
    std::weak_ptr<bool> alive = m_alive;
    QList<SessionRecordingSummary> sessions;
    try {
        auto loading = m_services.loadSessions();
        sessions = co_await loading;
    } catch (...) {
        // A failed load leaves the rows and m_shown as they were and emits no signal.
        co_return;
    }
    if (alive.expired())
        co_return;
    std::sort(sessions.begin(), sessions.end(), [](const auto &a, const auto &b) { return a.startedAt > b.startedAt; });
    // Hidden sessions go before the footage list is sized, so that index i means the same session
    // in both lists and in the rows.
    sessions.removeIf([](const auto &session) { return session.accountHidden; });
    QList<QList<SessionVideoClip>> footage(sessions.size());
    // Both services are needed: clips alone would give a row a button with nothing to open.
    // Otherwise every entry stays empty and the rows are plain text.
    if (m_services.loadVideoClips && m_services.openVideo) {
        for (qsizetype i = 0; i < sessions.size(); ++i) {
            try {
                auto clips = m_services.loadVideoClips(sessions[i]);
                footage[i] = co_await std::move(clips);
            } catch (...) {
                footage[i].clear(); // an unreadable sidecar only hides the entry
            }
            if (alive.expired())
                co_return;
        }
    }
    // Nothing is awaited from here to the signal, so no event is handled while the rows and
    // m_shown differ.
    m_list->clear();
    m_shown = sessions;
    for (qsizetype i = 0; i < sessions.size(); ++i)
        addSession(sessions[i], footage[i]);
    Q_EMIT sessionsShown();
}

void DesktopImportedSessionsPage::addSession(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips)
{
    const QString line = sessionLine(session, m_services.localization->l10n());
    if (clips.isEmpty()) {
        m_list->addItem(line);
        return;
    }
    auto *item = new QListWidgetItem(m_list);
    // The item has no display text, since the row widget draws the line; the accessible text still
    // carries it.
    item->setData(Qt::AccessibleTextRole, line);
    auto *row = new QWidget(m_list);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    auto *label = new QLabel(line, row);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 1);
    auto *watch = new QPushButton(m_services.localization->l10n().sessionWatchVideo(), row);
    watch->setObjectName(QStringLiteral("desktop-sessions-watch-video"));
    layout->addWidget(watch);
    connect(watch, &QPushButton::clicked, this, [this, session, clips] { showVideo(session, clips); });
    // The item doesn't take its height from the widget placed on it, so the row's size is handed
    // over explicitly.
    item->setSizeHint(row->sizeHint());
    m_list->setItemWidget(item, row);
}

void DesktopImportedSessionsPage::showVideo(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips)
{
    if (m_video)
        return;
    // The leave callback may run after this page is gone, which the guarded pointer detects. A
    // call before openVideo has returned finds m_video null and does nothing.
    QPointer<DesktopImportedSessionsPage> self(this);
    m_video = m_services.openVideo(session, clips, [self] {
        if (!self || !self->m_video)
            return;
        // Deleted later, because the call to leave can come from inside the video page itself.
        self->m_video->deleteLater();
        self->m_video = nullptr;
        self->m_listPage->show();
    });
    if (!m_video)
        return;
    // Changing the parent hides a widget, so the explicit show() below is required.
    m_video->setParent(this);
    layout()->addWidget(m_video);
    m_listPage->hide();
    m_video->show();
}

void DesktopImportedSessionsPage::showRowMenu(const QPoint &at)
{
    // A click below the last row has no item, which gives row -1 and no menu.
    const int row = m_list->row(m_list->itemAt(at));
    if (row < 0 || row >= m_shown.size())
        return;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("desktop-sessions-row-menu"));
    // The fastest timed lap, else the first one.
    auto lap = bestCountingLap(m_shown[row]);
    if (!lap && !m_shown[row].laps.isEmpty())
        lap = m_shown[row].laps.front();
    if (m_services.analyseLaps && lap) {
        QAction *analyse = menu->addAction(m_services.localization->l10n().desktopSessionAnalyzeLapNumber(lap->number));
        analyse->setObjectName(QStringLiteral("desktop-sessions-analyse-laps"));
        // Session and lap are copied into the handler, as a reload may replace m_shown while the
        // menu is open.
        connect(analyse, &QAction::triggered, this, [this, session = m_shown[row], lap = *lap] { m_services.analyseLaps(session, lap); });
    }
    addDayImportMenuEntry(*menu, this, m_services.localization->l10n(), m_shown, m_shown[row], m_services.importDayFootage);
    if (menu->isEmpty()) {
        // This menu was never shown, so it will not close and delete itself.
        delete menu;
        return;
    }
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

std::optional<SessionRecordingSummary> DesktopImportedSessionsPage::selectedSession() const
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_shown.size())
        return std::nullopt;
    return m_shown[row];
}

} // namespace quintrel
