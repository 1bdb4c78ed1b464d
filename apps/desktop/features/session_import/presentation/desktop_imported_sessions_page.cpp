#include "apps/desktop/features/session_import/presentation/desktop_imported_sessions_page.h"

#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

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
    auto *column = new QVBoxLayout(this);
    auto *import = new QPushButton(m_services.localization->l10n().sessionImportTitle(), this);
    import->setObjectName(QStringLiteral("desktop-sessions-import"));
    setDesktopButtonVariant(import, "filled");
    column->addWidget(import, 0, Qt::AlignLeft);
    QPushButton *addVideo = nullptr;
    if (m_services.addVideoFiles) {
        addVideo = new QPushButton(m_services.localization->l10n().desktopSessionsAddVideoFiles(), this);
        addVideo->setObjectName(QStringLiteral("desktop-sessions-add-video"));
        addVideo->setEnabled(false);
        column->addWidget(addVideo, 0, Qt::AlignLeft);
    }
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("desktop-sessions-list"));
    column->addWidget(m_list, 1);
    if (addVideo) {
        connect(m_list, &QListWidget::currentRowChanged, addVideo, [addVideo](int row) { addVideo->setEnabled(row >= 0); });
        connect(addVideo, &QPushButton::clicked, this, [this] {
            const AppLocalizations &l10n = m_services.localization->l10n();
            if (const auto session = selectedSession())
                m_services.addVideoFiles(this, l10n.desktopSessionsAddVideoFiles(), l10n.desktopVideoFileFilter(), *session);
        });
    }
    connect(import, &QPushButton::clicked, this, [this] {
        if (m_services.runImport && m_services.runImport(this))
            [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(reload());
    });
    // A language chosen after the page was built reaches its texts and dates.
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this, import] {
        import->setText(m_services.localization->l10n().sessionImportTitle());
        if (auto *addVideo = findChild<QPushButton *>(QStringLiteral("desktop-sessions-add-video")))
            addVideo->setText(m_services.localization->l10n().desktopSessionsAddVideoFiles());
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
    std::weak_ptr<bool> alive = m_alive;
    QList<SessionRecordingSummary> sessions;
    try {
        auto loading = m_services.loadSessions();
        sessions = co_await loading;
    } catch (...) {
        co_return;
    }
    if (alive.expired())
        co_return;
    std::sort(sessions.begin(), sessions.end(), [](const auto &a, const auto &b) { return a.startedAt > b.startedAt; });
    m_list->clear();
    m_shown.clear();
    for (const auto &session : sessions) {
        if (!session.accountHidden) {
            m_shown.append(session);
            m_list->addItem(sessionLine(session, m_services.localization->l10n()));
        }
    }
    Q_EMIT sessionsShown();
}

std::optional<SessionRecordingSummary> DesktopImportedSessionsPage::selectedSession() const
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_shown.size())
        return std::nullopt;
    return m_shown[row];
}

} // namespace quintrel
