#include "apps/desktop/features/sessions/presentation/session_review_inspector.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session_import/domain/import_source_app.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

std::optional<qint64> sessionReviewVersusAllTimeMs(const SessionReviewModel &review)
{
    const auto best = review.bestLap();
    if (!best)
        return std::nullopt;
    if (review.report() && review.report()->insights.deltaToAllTimeBestMs)
        return review.report()->insights.deltaToAllTimeBestMs;
    if (review.allTimeBestLapDurationMs())
        return best->duration().count() - *review.allTimeBestLapDurationMs();
    return std::nullopt;
}

namespace {

// Whole milliseconds as seconds with two decimals, halves up, in every language.
QString spreadSecondsText(qint64 ms)
{
    return fixedDouble(double((ms + 5) / 10) / 100.0, 2);
}

} // namespace

QString sessionReviewSectorText(std::optional<qint64> micros)
{
    if (!micros || *micros < 1)
        return QStringLiteral("—");
    return formatLiveShareSectorSeconds(std::chrono::microseconds(*micros));
}

int sessionReviewRecordingCount(const QList<SessionVideoSegment> &segments)
{
    QSet<QString> groups;
    for (const SessionVideoSegment &segment : segments)
        groups.insert(segment.groupId);
    return int(groups.size());
}

namespace {

QString signedSeconds(qint64 ms, const AppLocalizations &l10n)
{
    return formatSignedSeconds(std::chrono::milliseconds(ms));
}

QPushButton *inspectorTextButton(const QString &text, const QString &key)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty("variant", QStringLiteral("text"));
    return button;
}

QLabel *plainLabel(const QString &text, const QString &key, bool muted)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(key);
    if (muted)
        label->setProperty("tone", QStringLiteral("muted"));
    return label;
}

QColor bestColour(bool ownsAllTimeBest)
{
    return DesktopColors::of(ownsAllTimeBest ? kTimingAllTimeBest : kTimingSessionBest);
}

} // namespace

SessionReviewInspector::SessionReviewInspector(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("desktop-session-review-inspector"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(8);
    // Changes come in bursts (a selection, then the report): one rebuild at the next turn.
    auto later = [this] {
        if (m_rebuildPosted)
            return;
        m_rebuildPosted = true;
        std::weak_ptr<bool> alive = m_alive;
        postToLoop([this, alive] {
            if (auto a = alive.lock(); a && *a)
                rebuild();
        });
    };
    m_reviewChanges = m_inputs.review->addListener(later);
    if (m_inputs.videoViewModel)
        m_videoChanges = m_inputs.videoViewModel->addListener(later);
    if (m_inputs.sectionController)
        m_sectionChanges = m_inputs.sectionController->addListener(later);
    rebuild();
}

SessionReviewInspector::~SessionReviewInspector()
{
    *m_alive = false;
}

void SessionReviewInspector::rebuild()
{
    m_rebuildPosted = false;
    clearLayoutForRebuild(m_column);
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionReviewModel &review = *m_inputs.review;
    const SessionRecordingSummary &session = review.session();

    QStringList subtitle;
    // A log imported without a car carries the import's stand-in car, which the "Imported ·
    // source" part already says.
    const bool standInCar = session.importSource && session.carId == QStringLiteral("imported");
    if (!session.carName.isEmpty() && !standInCar)
        subtitle << session.carName;
    if (!session.weatherCondition.isEmpty())
        subtitle << localizedWeatherConditionLabel(session.weatherCondition, l10n);
    if (m_inputs.catalog) {
        if (auto layout = sessionLayoutDisplayName(session.trackId, session.layoutId, session.layoutName, *m_inputs.catalog))
            subtitle << *layout;
    }
    if (session.importSource)
        subtitle << l10n.sessionImportedFrom(importSourceAppLabel(importSourceAppFromId(*session.importSource)));
    if (m_inputs.possibleDuplicateImport)
        subtitle << l10n.sessionImportPossibleDuplicate();
    m_column->addWidget(new DesktopInspectorTitle(
        joinedIsolated({l10n.desktopSessionPanelTitle(), formatSessionHistoryTime(session.startedAt)}, QStringLiteral(" · ")),
        subtitle.isEmpty() ? std::nullopt : std::optional<QString>(joinedIsolated(subtitle, QStringLiteral(" · "))), nullptr,
        QStringLiteral("desktop-session-review-title")));
    m_column->addWidget(new DesktopInspectorRule);
    m_column->addWidget(sessionBlock());

    if (session.notes || m_inputs.onSaveNotes) {
        QPushButton *edit = nullptr;
        if (m_inputs.onSaveNotes) {
            edit = inspectorTextButton(session.notes ? l10n.sessionNotesEdit() : l10n.sessionNotesAdd(),
                QStringLiteral("desktop-session-notes-edit"));
            std::weak_ptr<bool> alive = m_alive;
            connect(edit, &QPushButton::clicked, this, [this, alive] {
                if (auto a = alive.lock(); a && *a)
                    startDetached(editNotes());
            });
        }
        m_column->addWidget(new DesktopInspectorSectionHeader(l10n.sessionNotesLabel(), edit));
        if (session.notes)
            m_column->addWidget(plainLabel(*session.notes, QStringLiteral("desktop-session-notes"), false));
    }

    const SessionReviewLapRow *row = review.selectedRow();
    if (row) {
        const SessionLapSummary &lap = row->lap;
        QLabel *standing = nullptr;
        const auto best = review.bestLap();
        if (best && *best == lap) {
            standing = new QLabel(review.ownsAllTimeBestLap() ? l10n.allTimeBest() : l10n.analysisBestLap());
            standing->setObjectName(QStringLiteral("desktop-session-lap-standing"));
            QPalette palette = standing->palette();
            palette.setColor(QPalette::WindowText, bestColour(review.ownsAllTimeBestLap()));
            standing->setPalette(palette);
        }
        const QString header = lap.type == SessionLapType::timed ? l10n.liveLapNumber(lap.number)
                                                                  : SessionLapTypeLocalizations::localizedLabel(lap.type, l10n);
        m_column->addWidget(new DesktopInspectorSectionHeader(header, standing));
        m_column->addWidget(lapBlock(*row));
    }

    QWidget *status = nullptr;
    if (m_inputs.sectionController && review.hasFootage()) {
        if (const auto sync = m_inputs.sectionController->syncStatus()) {
            auto *label = new QLabel;
            QPalette palette = label->palette();
            if (m_inputs.videoViewModel && m_inputs.videoViewModel->unattendedAutoSyncRunning()) {
                label->setText(l10n.videoSyncStatusInProgress());
                label->setProperty("tone", QStringLiteral("muted"));
            } else {
                label->setText(sessionVideoSyncStatusLabel(*sync, l10n));
                palette.setColor(QPalette::WindowText, sessionVideoSyncStatusColor(*sync));
            }
            label->setPalette(palette);
            status = label;
        }
    }
    m_column->addWidget(new DesktopInspectorSectionHeader(l10n.videoLabel(), status));
    m_column->addWidget(videoBlock(row));

    if (row && m_inputs.onOpenLap) {
        m_column->addWidget(new DesktopInspectorRule);
        const SessionLapSummary lap = row->lap;
        auto *analyse = new QPushButton(desktopIcon(QStringLiteral("insights"), DesktopColors::of(DesktopColors::onPrimary), 16),
            lap.type == SessionLapType::timed ? l10n.desktopSessionAnalyzeLapNumber(lap.number) : l10n.desktopSessionAnalyzeThisLap());
        analyse->setObjectName(QStringLiteral("desktop-session-analyze-lap"));
        analyse->setProperty("variant", QStringLiteral("filled"));
        auto open = m_inputs.onOpenLap;
        connect(analyse, &QPushButton::clicked, this, [open, lap] { open(lap); });
        m_column->addWidget(analyse);
        // Another lap's block may be a row longer: once the user picks it, its action is
        // scrolled into view instead of dropping below the pane's edge.
        const std::pair<int, qint64> picked {lap.number, lap.startedAtMs};
        if (m_shownLap && *m_shownLap != picked) {
            // Two turns later: the new block's rows and then the pane's content size are laid out.
            QPointer<QPushButton> shown(analyse);
            postToLoop([shown] {
                postToLoop([shown] {
                    for (QWidget *up = shown ? shown->parentWidget() : nullptr; up; up = up->parentWidget()) {
                        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                            scroll->ensureWidgetVisible(shown, 0, 16);
                            return;
                        }
                    }
                });
            });
        }
        m_shownLap = picked;
    }

    std::optional<GpsSpeedMovedNotice> notice;
    if (const SessionPlaybackDataPtr &data = review.analysedData(); data && data->gpsSpeedAlignment())
        notice = data->gpsSpeedAlignment()->memberNotice();
    QWidget *devices = devicesBlock();
    if (devices || notice) {
        m_column->addWidget(new DesktopInspectorSectionHeader(l10n.desktopSessionRecordedWith()));
        if (devices)
            m_column->addWidget(devices);
        if (notice)
            m_column->addWidget(plainLabel(gpsSpeedTimingNoticeLabel(*notice, l10n), QStringLiteral("desktop-session-gps-speed-timing"), true));
    }
    m_column->addStretch(1);
}

QWidget *SessionReviewInspector::sessionBlock()
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionReviewModel &review = *m_inputs.review;
    const SessionRecordingSummary &session = review.session();
    const auto &report = review.report();
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const auto best = review.bestLap();
    column->addWidget(new DesktopInspectorField(l10n.analysisBestLap(), best ? formatLapDurationMs(best->durationMs) : QStringLiteral("—"),
        best ? std::optional<QColor>(bestColour(review.ownsAllTimeBestLap())) : std::nullopt,
        best ? std::optional<QString>(QStringLiteral("L%1").arg(best->number)) : std::nullopt, true,
        QStringLiteral("desktop-session-best-lap")));
    if (best) {
        const auto versus = sessionReviewVersusAllTimeMs(review);
        if (versus && *versus == 0)
            column->addWidget(new DesktopInspectorField(l10n.desktopSessionVsAllTime(), l10n.allTimeBest(),
                DesktopColors::of(kTimingAllTimeBest), std::nullopt, false, QStringLiteral("desktop-session-vs-all-time")));
        else
            column->addWidget(new DesktopInspectorField(l10n.desktopSessionVsAllTime(),
                versus ? signedSeconds(*versus, l10n) : QStringLiteral("—"), std::nullopt, std::nullopt, true,
                QStringLiteral("desktop-session-vs-all-time")));
    }
    int timed = 0;
    if (report) {
        timed = report->insights.timedLapCount;
    } else {
        for (const SessionLapSummary &lap : session.laps)
            timed += lap.type == SessionLapType::timed ? 1 : 0;
    }
    std::optional<QString> outliers;
    if (report && report->insights.outlierCount > 0)
        outliers = formatLocaleDecimal(report->insights.outlierCount, 0, l10n.localeName()) + QLatin1Char(' ')
            + l10n.desktopSessionLapOutlierLabel().toLower();
    column->addWidget(new DesktopInspectorField(l10n.desktopSessionTimedLaps(), formatLocaleDecimal(timed, 0, l10n.localeName()),
        std::nullopt, outliers, true, QStringLiteral("desktop-session-timed-laps")));
    QString average = QStringLiteral("—");
    QString spread = QStringLiteral("—");
    if (report && report->insights.averageLapMs)
        average = formatLapDurationMs(report->insights.averageLapMs.value());
    if (report && report->insights.consistencyMs)
        spread = QStringLiteral("±") + spreadSecondsText(report->insights.consistencyMs.value());
    column->addWidget(new DesktopInspectorField(l10n.analysisLapTableAverage(), average, std::nullopt, std::nullopt, true,
        QStringLiteral("desktop-session-average")));
    column->addWidget(new DesktopInspectorField(l10n.analysisConsistency(), spread, std::nullopt, std::nullopt, true,
        QStringLiteral("desktop-session-consistency")));
    const qint64 onTrackMs = std::max<qint64>(0, session.startedAtUtc().msecsTo(session.stoppedAtUtc()));
    column->addWidget(new DesktopInspectorField(l10n.dayInsightsTimeOnTrack(),
        formatSessionDuration(std::chrono::milliseconds(onTrackMs)), std::nullopt, std::nullopt, true));
    if (timed > 1) {
        const std::vector<SessionLapTrendRow> trendRows = sessionLapTrendRows(review.rows());
        auto *trend = new SessionLapTrend(trendRows, review.ownsAllTimeBestLap(), review.selectedLapKey(),
            [review = m_inputs.review](const SessionLapSummary &lap) { review->selectLap(lap); });
        trend->setAccessibleName(sessionLapTrendSpokenLabel(l10n, trendRows));
        trend->setFixedHeight(64);
        column->addWidget(trend);
    }
    return block;
}

QWidget *SessionReviewInspector::lapBlock(const SessionReviewLapRow &row)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionReviewModel &review = *m_inputs.review;
    const SessionLapSummary &lap = row.lap;
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const bool counts = lap.type == SessionLapType::timed && !row.isOutlier;
    const auto best = review.bestLap();
    const bool isBest = best && *best == lap;
    QColor colour = DesktopColors::of(DesktopColors::onSurfaceVariant);
    if (isBest)
        colour = bestColour(review.ownsAllTimeBestLap());
    else if (counts)
        colour = DesktopColors::of(kTimingOtherLap);
    column->addWidget(new DesktopInspectorField(l10n.analysisLapTableTime(), formatLapDurationMs(lap.durationMs), colour,
        std::nullopt, true, QStringLiteral("desktop-session-lap-time")));
    if (row.isOutlier)
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionLapOutlierLabel(), l10n.desktopSessionLapOutlierTooltip(),
            DesktopColors::of(DesktopColors::onSurfaceVariant), std::nullopt, false, QStringLiteral("desktop-session-lap-outlier")));
    if (lap.hasMissedSectors())
        column->addWidget(new DesktopInspectorField(l10n.analysisLapMissedSectorsTitle(), l10n.analysisLapMissedSectorsBody(),
            DesktopColors::of(DesktopColors::tertiary), std::nullopt, false, QStringLiteral("desktop-session-lap-missed-sectors")));
    if (counts && !isBest)
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionVsBest(),
            row.deltaToBestMs ? signedSeconds(*row.deltaToBestMs, l10n) : QStringLiteral("—"), std::nullopt, std::nullopt, true,
            QStringLiteral("desktop-session-lap-vs-best")));
    if (counts) {
        if (const auto previous = review.previousTimedLap(lap)) {
            const qint64 change = lap.durationMs - previous->durationMs;
            column->addWidget(new DesktopInspectorField(l10n.desktopSessionVsPrevious(), signedSeconds(change, l10n),
                change < 0 ? std::optional<QColor>(DesktopColors::of(kTimingSessionBest)) : std::nullopt, std::nullopt, true,
                QStringLiteral("desktop-session-lap-vs-previous")));
        }
    }
    if (row.sectorTimesMicros) {
        const auto statuses = lap.type == SessionLapType::timed ? review.sectorStatusesFor(lap) : std::nullopt;
        for (int i = 0; i < int(row.sectorTimesMicros->size()); ++i) {
            const std::optional<qint64> time = (*row.sectorTimesMicros)[i];
            std::optional<QColor> tone;
            std::optional<QString> note;
            if (time && *time > 0 && statuses && i < int(statuses->size())) {
                switch ((*statuses)[i]) {
                case SessionVideoSectorStatus::allTimeBest:
                    tone = DesktopColors::of(kTimingAllTimeBest);
                    note = l10n.desktopSessionSectorBest();
                    break;
                case SessionVideoSectorStatus::sessionBest:
                    tone = DesktopColors::of(kTimingSessionBest);
                    note = l10n.desktopSessionSectorBest();
                    break;
                case SessionVideoSectorStatus::offTarget:
                    tone = DesktopColors::of(kTimingOtherLap);
                    break;
                case SessionVideoSectorStatus::pending:
                    break;
                }
            }
            column->addWidget(new DesktopInspectorField(l10n.sectorLabel(i + 1), sessionReviewSectorText(time), tone, note, true,
                QStringLiteral("desktop-session-lap-sector-%1").arg(i)));
        }
    }
    if (row.topSpeedKph && review.analysedData())
        column->addWidget(new DesktopInspectorField(l10n.analysisTopSpeed(),
            // Value and unit embedded together left to right (the unit is always Latin), so right
            // to left they still read "101 mph"; the text engine does not honour isolates here.
            QChar(0x202A) + SpeedUnitFormatting::formatSpeedWithUnit(review.analysedData()->speedUnit(), row.topSpeedKph)
                + QChar(0x202C),
            std::nullopt,
            std::nullopt, true, QStringLiteral("desktop-session-lap-top-speed")));
    return block;
}

QWidget *SessionReviewInspector::videoBlock(const SessionReviewLapRow *row)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QList<SessionVideoSegment> segments;
    if (m_inputs.videoViewModel)
        segments = m_inputs.videoViewModel->segments();
    else if (m_inputs.footage)
        segments = *m_inputs.footage;
    const int recordings = sessionReviewRecordingCount(segments);
    if (recordings == 0) {
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionVideoOnThisComputer(), l10n.desktopSessionVideoNone(),
            DesktopColors::of(DesktopColors::onSurfaceVariant), std::nullopt, false,
            QStringLiteral("desktop-session-video-absent-inspector")));
        return block;
    }
    column->addWidget(new DesktopInspectorField(l10n.cameras(), l10n.desktopSessionVideoRecordings(recordings), std::nullopt,
        std::nullopt, false, QStringLiteral("desktop-session-video-recordings")));
    if (row && row->footageCoverage != SessionLapFootageCoverage::unknown) {
        QString coverage = l10n.desktopSessionVideoCoverageNone();
        if (row->footageCoverage == SessionLapFootageCoverage::full)
            coverage = l10n.desktopSessionVideoCoverageFull();
        else if (row->footageCoverage == SessionLapFootageCoverage::partial)
            coverage = l10n.desktopSessionVideoCoveragePartial();
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionVideoCoverage(), coverage, std::nullopt, std::nullopt, false,
            QStringLiteral("desktop-session-video-coverage")));
    }
    if (m_inputs.videoViewModel && m_inputs.videoViewModel->hasUnsavedSyncOffset())
        column->addWidget(new DesktopInspectorField(l10n.videoSyncButton(), l10n.desktopSessionUnsavedAlignment(),
            DesktopColors::of(kTimingOutlier), std::nullopt, false, QStringLiteral("desktop-session-unsaved-alignment")));
    QList<QWidget *> actions;
    if (auto align = m_inputs.onAlignFootage) {
        auto *button = inspectorTextButton(l10n.videoSyncButton(), QStringLiteral("desktop-session-inspector-align"));
        connect(button, &QPushButton::clicked, this, [align] { align(); });
        actions << button;
    }
    if (auto manage = m_inputs.onManageFootage) {
        auto *button = inspectorTextButton(l10n.desktopSessionManageFootage(), QStringLiteral("desktop-session-inspector-manage"));
        connect(button, &QPushButton::clicked, this, [manage] { manage(); });
        actions << button;
    }
    if (!actions.isEmpty())
        column->addWidget(new DesktopInspectorActions(actions));
    return block;
}

QWidget *SessionReviewInspector::devicesBlock()
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionRecordingSummary &session = m_inputs.review->session();
    QList<QWidget *> fields;
    if (session.gpsName) {
        QString value = *session.gpsName;
        if (session.gpsNominalSampleRateHz)
            value += QStringLiteral(" · %1 Hz").arg(*session.gpsNominalSampleRateHz);
        fields << new DesktopInspectorField(l10n.gps(), value, std::nullopt, std::nullopt, false, QStringLiteral("desktop-session-device-gps"));
    }
    if (session.obdName)
        fields << new DesktopInspectorField(l10n.obd(), *session.obdName, std::nullopt, std::nullopt, false);
    if (session.canBusName)
        fields << new DesktopInspectorField(l10n.desktopSessionDeviceCanBus(), *session.canBusName, std::nullopt, std::nullopt, false);
    if (session.heartRateName)
        fields << new DesktopInspectorField(l10n.heartRateLabel(), *session.heartRateName, std::nullopt, std::nullopt, false);
    QStringList cameras;
    for (const auto &camera : session.cameras) {
        if (!camera.name.isEmpty())
            cameras << camera.name;
    }
    if (session.cameras.isEmpty() && session.cameraName && !session.cameraName->isEmpty())
        cameras << *session.cameraName;
    for (const QString &name : cameras)
        fields << new DesktopInspectorField(l10n.camera(), name, std::nullopt, std::nullopt, false);
    if (fields.isEmpty())
        return nullptr;
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (QWidget *field : fields)
        column->addWidget(field);
    return block;
}

QCoro::Task<> SessionReviewInspector::editNotes()
{
    if (!m_inputs.onSaveNotes)
        co_return;
    // The page rebuilds this inspector whenever the library changes; the dialog and the rest of
    // this flow belong to the window so a note being typed outlives that rebuild.
    const QPointer<QWidget> host = window();
    const auto l10n = m_inputs.localization->of();
    const auto save = m_inputs.onSaveNotes;
    const auto showMessage = m_inputs.showMessage;
    const SessionRecordingSummary session = m_inputs.review->session();
    const auto result = co_await showDesktopSessionNotesDialog(host, *l10n, session.notes);
    if (!result)
        co_return;
    try {
        co_await save(result->notes);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_notes_save_failed"), QStringLiteral("desktop.session_notes"),
            Json{{"sessionId", session.id.toStdString()}});
        if (host && showMessage)
            showMessage(l10n->sessionDetailsSaveFailed());
    }
}

} // namespace quintrel
