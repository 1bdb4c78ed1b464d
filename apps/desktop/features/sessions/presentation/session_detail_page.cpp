#include "apps/desktop/features/sessions/presentation/session_detail_page.h"

#include "apps/desktop/features/sessions/presentation/session_day_timeline.h"
#include "apps/desktop/features/sessions/presentation/session_lap_table.h"
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"
#include "apps/desktop/features/sessions/presentation/session_review_inspector.h"
#include "apps/desktop/features/sessions/presentation/session_track_map_card.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

constexpr double kDetailMinimumMainWidth = 556;
constexpr int kDetailBandHeight = 180;
constexpr int kDetailLapTableMinimumHeight = 168;

QVBoxLayout *detailColumn(QWidget *host, int margin = 0, int spacing = 0)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return column;
}

// A bordered card: a header of the title and an optional trailing figure, then the body.
QFrame *detailPanel(const QString &key, const QString &title, const QString &trailing, QWidget *body, int insets)
{
    auto *panel = new QFrame;
    panel->setObjectName(key);
    panel->setProperty("card", true);
    auto *column = detailColumn(panel);
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    auto *heading = new QLabel(title);
    QFont font = DesktopTheme::font(DesktopTextRole::labelLarge);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setProperty("tone", QStringLiteral("muted"));
    row->addWidget(heading, 1);
    if (!trailing.isEmpty()) {
        auto *figure = new QLabel(trailing);
        figure->setFont(DesktopTheme::monospaceFont(11));
        figure->setProperty("tone", QStringLiteral("muted"));
        row->addWidget(figure);
    }
    column->addWidget(header);
    auto *holder = new QWidget;
    detailColumn(holder, insets)->addWidget(body);
    column->addWidget(holder, 1);
    return panel;
}

} // namespace

SessionDetailPage::SessionDetailPage(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("session-detail-page"));
    m_mapSatellite = m_inputs.layoutStore->readLapMapSatellite();
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionRecordingSummary &session = m_inputs.review->session();

    QString title = session.trackName;
    if (m_inputs.catalog) {
        if (auto layout = sessionLayoutDisplayName(session.trackId, session.layoutId, session.layoutName, *m_inputs.catalog))
            title = joinedIsolated({title, *layout}, QStringLiteral(" · "));
    }
    QList<QWidget *> commands;
    if (auto addMedia = m_inputs.addMedia) {
        commands << new DesktopWorkbenchCommand(l10n.desktopAddMediaTitle(), QStringLiteral("add"),
            [this, addMedia] { addMedia(this); }, QStringLiteral("desktop-session-add-media"), false, m_inputs.addMediaBusy);
    }
    if (auto exportData = m_inputs.exportData) {
        commands << new DesktopWorkbenchCommand(l10n.desktopSessionDataExportAction(), QStringLiteral("ios_share"),
            [this, exportData] { exportData(this); }, QStringLiteral("desktop-session-data-export-action"));
    }
    if (auto exportVideo = m_inputs.exportVideo) {
        commands << new DesktopWorkbenchCommand(l10n.desktopVideoExportAction(), QStringLiteral("movie"),
            [this, exportVideo] { exportVideo(this); }, QStringLiteral("desktop-session-export-action"), true);
    }
    DesktopWorkbench::Parts parts;
    parts.header = new DesktopWorkbenchHeader(title,
        formatLocaleWallClockSkeleton(session.startedAt, QStringLiteral("yMMMEdjm"), l10n.localeName()), m_inputs.onBack,
        l10n.back(), commands);
    if (m_inputs.daySessions.size() >= 2 && m_inputs.onSelectDaySession) {
        auto select = m_inputs.onSelectDaySession;
        parts.subheader = new SessionDayTimeline(m_inputs.daySessions, session.id, m_inputs.allTimeBestLapMs, l10n,
            [select, from = session.id, count = m_inputs.daySessions.size()](const SessionRecordingSummary &chosen) {
                if (chosen.id == from)
                    return;
                AppLog::of("desktop.sessions")
                    .debug(QStringLiteral("Day timeline switched session."),
                        {{"fromSessionId", from.toStdString()}, {"toSessionId", chosen.id.toStdString()},
                            {"daySessions", qint64(count)}});
                select(chosen);
            });
    }

    auto *main = new QWidget;
    auto *column = detailColumn(main, 0, 12);
    if (m_inputs.videoArea)
        column->addWidget(m_inputs.videoArea);
    if (m_inputs.footage && m_inputs.footage->isEmpty()) {
        auto *absent = new QFrame;
        absent->setObjectName(QStringLiteral("desktop-session-video-absent"));
        absent->setProperty("card", true);
        auto *row = new QHBoxLayout(absent);
        row->setContentsMargins(12, 8, 12, 8);
        auto *icon = new QLabel;
        icon->setPixmap(desktopIcon(QStringLiteral("videocam_off"), DesktopColors::of(DesktopColors::onSurfaceVariant), 18).pixmap(18, 18));
        row->addWidget(icon);
        auto *text = new QLabel(l10n.desktopSessionVideoAbsent());
        text->setProperty("tone", QStringLiteral("muted"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        column->addWidget(absent);
    }
    if (m_inputs.footageArea)
        column->addWidget(m_inputs.footageArea);
    m_band = new QWidget;
    m_band->setObjectName(QStringLiteral("desktop-session-absent-band"));
    m_band->setFixedHeight(kDetailBandHeight);
    auto *bandRow = new QHBoxLayout(m_band);
    bandRow->setContentsMargins(0, 0, 0, 0);
    bandRow->setSpacing(12);
    m_mapHolder = new QWidget;
    detailColumn(m_mapHolder);
    m_trendHolder = new QWidget;
    detailColumn(m_trendHolder);
    bandRow->addWidget(m_mapHolder, 1);
    bandRow->addWidget(m_trendHolder, 1);
    column->addWidget(m_band);

    auto *table = new SessionLapTable(m_inputs.review, *m_inputs.localization, m_inputs.onOpenLap);
    auto *lapPanel = detailPanel(QStringLiteral("desktop-session-lap-table"), l10n.desktopLapAnalysisLapsLabel(),
        QString::number(session.laps.size()), table, 0);
    lapPanel->setMinimumHeight(kDetailLapTableMinimumHeight);
    column->addWidget(lapPanel, 1);
    parts.bench = main;
    parts.footBar = buildModeBar();

    auto inspector = [this] {
        SessionReviewInspector::Inputs in;
        in.review = m_inputs.review;
        in.localization = m_inputs.localization;
        in.catalog = m_inputs.catalog;
        in.possibleDuplicateImport = m_inputs.possibleDuplicateImport;
        in.footage = m_inputs.footage;
        in.onOpenLap = m_inputs.onOpenLap;
        in.onSaveNotes = m_inputs.onSaveNotes;
        in.showMessage = m_inputs.showMessage;
        return new SessionReviewInspector(std::move(in));
    };
    parts.inspector = inspector();
    parts.stackedInspector = inspector();
    detailColumn(this)->addWidget(new DesktopWorkbench(std::move(parts), *m_inputs.layoutStore, kDetailMinimumMainWidth,
        {QStringLiteral("desktop-session-main-pane"), QStringLiteral("desktop-session-pane-seam"),
            QStringLiteral("desktop-session-inspector-pane"), QStringLiteral("desktop-session-stacked")}));

    std::weak_ptr<bool> alive = m_alive;
    m_reviewChanges = m_inputs.review->addListener([this, alive] {
        postToLoop([this, alive] {
            if (auto a = alive.lock(); a && *a)
                refreshBand();
        });
    });
    refreshBand();
}

SessionDetailPage::~SessionDetailPage()
{
    *m_alive = false;
}

std::vector<SessionVideoWorkspaceTab> SessionDetailPage::modesFor(bool canSync)
{
    if (canSync)
        return {SessionVideoWorkspaceTab::view, SessionVideoWorkspaceTab::sync, SessionVideoWorkspaceTab::manage};
    return {SessionVideoWorkspaceTab::view, SessionVideoWorkspaceTab::manage};
}

QWidget *SessionDetailPage::buildModeBar()
{
    if (!m_inputs.onChooseMode)
        return nullptr;
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("desktop-session-mode"));
    bar->setProperty("modeBar", true);
    bar->setAccessibleName(l10n.desktopSessionModeLabel());
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(4);
    row->addStretch(1);
    auto *group = new QButtonGroup(bar);
    group->setExclusive(true);
    for (const SessionVideoWorkspaceTab mode : modesFor(m_inputs.canSync)) {
        QString name;
        QString icon;
        QString text;
        switch (mode) {
        case SessionVideoWorkspaceTab::view:
            name = QStringLiteral("view");
            icon = QStringLiteral("play_arrow");
            text = l10n.desktopSessionModeReview();
            break;
        case SessionVideoWorkspaceTab::sync:
            name = QStringLiteral("sync");
            icon = QStringLiteral("sync_alt");
            text = l10n.videoSyncButton();
            break;
        case SessionVideoWorkspaceTab::manage:
            name = QStringLiteral("manage");
            icon = QStringLiteral("tune");
            text = l10n.videoTabManage();
            break;
        case SessionVideoWorkspaceTab::exportVideo:
            continue;
        }
        auto *tab = new QToolButton;
        tab->setObjectName(QStringLiteral("desktop-session-mode-") + name);
        tab->setText(text);
        tab->setIcon(desktopIcon(icon, DesktopColors::of(mode == SessionVideoWorkspaceTab::view ? DesktopColors::primary
                                                                                                  : DesktopColors::onSurfaceVariant),
            16));
        tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        // This page is the review: the other modes open the session's video page.
        tab->setChecked(mode == SessionVideoWorkspaceTab::view);
        if (mode == SessionVideoWorkspaceTab::view) {
            QFont bold = tab->font();
            bold.setBold(true);
            tab->setFont(bold);
        } else {
            tab->setCursor(Qt::PointingHandCursor);
        }
        group->addButton(tab);
        std::weak_ptr<bool> alive = m_alive;
        connect(tab, &QToolButton::clicked, this, [this, alive, mode] {
            if (auto a = alive.lock(); !a || !*a || mode == SessionVideoWorkspaceTab::view)
                return;
            // The review stays the checked mode: the chosen one shows on its own page.
            if (auto *review = findChild<QToolButton *>(QStringLiteral("desktop-session-mode-view")))
                review->setChecked(true);
            m_inputs.onChooseMode(mode);
        });
        row->addWidget(tab);
    }
    row->addStretch(1);
    return bar;
}

void SessionDetailPage::refreshBand()
{
    const SessionReviewModel &review = *m_inputs.review;
    GpsSampleList route;
    if (const SessionPlaybackDataPtr &data = review.analysedData())
        route = data->gpsSamples();
    else if (m_inputs.route)
        route = *m_inputs.route;
    std::optional<SessionLapSummary> lap = review.bestLap();
    if (!lap && !review.rows().empty())
        lap = review.rows().front().lap;
    const auto trend = sessionLapTrendRows(review.rows());
    const bool shown = route.size() >= 2 || trend.size() >= 2;
    m_band->setVisible(shown);
    if (!shown)
        return;
    const std::optional<QString> lapKey = lap ? std::optional<QString>(sessionLapKey(*lap)) : std::nullopt;
    // The map keeps its camera while only the selection changes.
    if (!m_mapBuilt || m_mapData != review.analysedData() || m_mapLapKey != lapKey) {
        m_mapBuilt = true;
        m_mapData = review.analysedData();
        m_mapLapKey = lapKey;
        clearLayoutForRebuild(m_mapHolder->layout());
        SessionTrackMapCard::Inputs card;
        card.route = route;
        card.lap = lap;
        card.satellite = m_mapSatellite;
        std::weak_ptr<bool> alive = m_alive;
        card.onSatelliteChanged = [this, alive](bool on) {
            if (auto a = alive.lock(); a && *a)
                setMapSatellite(on);
        };
        QString track = review.session().trackName;
        if (m_inputs.catalog) {
            const SessionRecordingSummary &session = review.session();
            if (auto layout = sessionLayoutDisplayName(session.trackId, session.layoutId, session.layoutName, *m_inputs.catalog))
                track = joinedIsolated({track, *layout}, QStringLiteral(" · "));
        }
        card.trackName = track;
        m_mapHolder->layout()->addWidget(new SessionTrackMapCard(std::move(card), m_inputs.mapTiles, *m_inputs.localization));
    }
    {
        clearLayoutForRebuild(m_trendHolder->layout());
        const AppLocalizations &l10n = m_inputs.localization->l10n();
        int fastest = trend.empty() ? 0 : trend.front().lap.number;
        for (const SessionLapTrendRow &row : trend) {
            if (row.lap.isBest)
                fastest = row.lap.number;
        }
        auto *chart = new SessionLapTrend(trend, review.ownsAllTimeBestLap(), review.selectedLapKey(),
            [review = m_inputs.review](const SessionLapSummary &lap) { review->selectLap(lap); });
        chart->setAccessibleName(l10n.desktopSessionLapTrendSemantics(qint64(trend.size()), fastest));
        m_trendHolder->layout()->addWidget(
            detailPanel(QStringLiteral("desktop-session-lap-trend-panel"), l10n.desktopSessionLapTrendTitle(), {}, chart, 16));
    }
}

void SessionDetailPage::setRoute(GpsSampleList route)
{
    m_inputs.route = std::move(route);
    if (m_inputs.review->analysedData())
        return;
    m_mapBuilt = false;
    refreshBand();
}

void SessionDetailPage::setMapSatellite(bool on)
{
    if (on == m_mapSatellite)
        return;
    m_mapSatellite = on;
    startDetached(m_inputs.layoutStore->writeLapMapSatellite(on));
    // The map's own button asked: it goes at the next turn.
    m_mapBuilt = false;
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a)
            refreshBand();
    });
}

} // namespace quintrel
