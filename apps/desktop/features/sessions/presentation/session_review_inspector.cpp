/*
 * Fills the side panel of a session review with session figures, notes, the selected lap, footage
 * and recording devices. Changes in the review, the video view model or the section controller
 * lead to one posted rebuild, which reads the current state again instead of applying differences.
 * Widgets are taken by key from kept parts, so a factory runs only when a widget has to be made
 * and its changing texts are set afterwards on each pass. Clicks go out through the model or the
 * input callbacks, and the notes flow works on copies because it can outlast the panel.
 */
#include "apps/desktop/features/sessions/presentation/session_review_inspector.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_kept_parts.h"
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
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

// The report's own delta comes first; without it the difference is taken from the known all-time
// duration. A session best of 90500 ms against 90000 ms gives 500, so positive means slower, and 0
// means the session's best equals the all-time best. Empty means there is no best lap or nothing
// to compare it with.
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
    // The integer division does the rounding before any floating point is involved: 1234 becomes
    // 123 and reads 1.23, 1235 becomes 124 and reads 1.24. This holds for zero and above.
    return fixedDouble(double((ms + 5) / 10) / 100.0, 2);
}

} // namespace

QString sessionReviewSectorText(std::optional<qint64> micros)
{
    // Zero and negative times count as missing, and showLapBlock applies the same limit before it
    // colours a sector.
    if (!micros || *micros < 1)
        return QStringLiteral("—");
    return formatLiveShareSectorSeconds(std::chrono::microseconds(*micros));
}

int sessionReviewRecordingCount(const QList<SessionVideoSegment> &segments)
{
    QSet<QString> groups;
    // Segments that share a group are one recording: groups a, a and b count as 2.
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
    // The callers here pass an empty text and set the real one on each rebuild, so a button that
    // is kept still follows a change of language or state.
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty("variant", QStringLiteral("text"));
    return button;
}

QLabel *plainLabel(const QString &text, const QString &key, bool muted)
{
    auto *label = new QLabel(text);
    // Notes are typed by the user; without this QLabel would guess the format and could render
    // text that looks like markup.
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
    m_column->addStretch(1);
    m_parts = std::make_unique<DesktopKeptParts>(m_column);
    // Changes come in bursts (a selection, then the report): one rebuild at the next turn.
    auto later = [this] {
        // All listeners share this flag, so changes from several sources before the next turn
        // still give a single rebuild. The flag is cleared by rebuild itself.
        if (m_rebuildPosted)
            return;
        m_rebuildPosted = true;
        // The posted call can run after the panel is gone. It holds only a weak reference to the
        // flag: the destructor sets it to false, and once the flag itself is released the lock
        // fails, so this is not touched in either case.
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
    // The first fill runs directly, so the panel already has its content when the constructor
    // returns.
    rebuild();
}

SessionReviewInspector::~SessionReviewInspector()
{
    *m_alive = false;
}

namespace {

// A block of rows kept from one update to the next, as the inspector's column is.
class KeptBlock final : public QWidget {
public:
    KeptBlock()
        : m_column(new QVBoxLayout(this))
        , parts(m_column)
    {
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(4);
    }

private:
    // Has to stay declared before parts: members are initialised in declaration order, and parts
    // is built on this layout.
    QVBoxLayout *m_column;

public:
    DesktopKeptParts parts;
};

// The outer pass keeps the block, while the rows inside belong to the block's own parts. The show
// methods therefore run their own begin and end on what they are given.
KeptBlock *keptBlock(DesktopKeptParts &parts, const QString &key)
{
    return parts.take<KeptBlock>(key, [] { return new KeptBlock; });
}

// The row under part, with these contents; valueKey names it for automation.
DesktopInspectorField *keptRow(DesktopKeptParts &parts, const QString &part, const QString &label, const QString &value,
    std::optional<QColor> colour, std::optional<QString> note, bool monospace, const QString &valueKey)
{
    // The font choice is given only at construction and setContent cannot change it, so it is part
    // of the variant text. The all-time comparison needs this: under one key it switches between
    // words in the normal font and a monospace figure.
    auto *field = parts.take<DesktopInspectorField>(part,
        [&] { return new DesktopInspectorField(label, value, colour, note, monospace, valueKey); },
        monospace ? QStringLiteral("mono") : QString());
    field->setContent(label, value, colour, note);
    return field;
}

DesktopInspectorField *keptField(DesktopKeptParts &parts, const QString &valueKey, const QString &label, const QString &value,
    std::optional<QColor> colour, std::optional<QString> note, bool monospace)
{
    // The value key doubles as the part key, so it must be unique within its block. Rows that need
    // no name for automation call keptRow with an empty one.
    return keptRow(parts, valueKey, label, value, colour, note, monospace, valueKey);
}

void setTextIfChanged(QAbstractButton *button, const QString &text)
{
    if (button->text() != text)
        button->setText(text);
}

void setToned(QLabel *label, const QString &text, std::optional<QColor> colour)
{
    if (label->text() != text)
        label->setText(text);
    // An invalid QVariant is what Qt returns for a property that is not set, so a label that
    // already has no tone compares equal and is not polished again.
    const QVariant tone = colour ? QVariant() : QVariant(QStringLiteral("muted"));
    if (label->property("tone") != tone) {
        // Qt does not apply style sheet rules again when a dynamic property changes; unpolish and
        // polish make a rule on the tone take effect.
        label->setProperty("tone", tone);
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    // Set after the polishing, which may itself touch the palette. A label without a colour of its
    // own gets the muted one here too.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour.value_or(DesktopColors::of(DesktopColors::onSurfaceVariant)));
    label->setPalette(palette);
}

} // namespace

void SessionReviewInspector::rebuild()
{
    // Cleared before anything is read, so a change that arrives during this pass can post another
    // one.
    m_rebuildPosted = false;
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionReviewModel &review = *m_inputs.review;
    const SessionRecordingSummary &session = review.session();
    DesktopKeptParts &parts = *m_parts;
    // Opens the pass that end closes at the bottom. Between the two, parts are taken in the order
    // in which the panel shows them.
    parts.begin();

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
    const QString title
        = joinedIsolated({l10n.desktopSessionPanelTitle(), formatSessionHistoryTime(session.startedAt)}, QStringLiteral(" · "));
    // A missing subtitle has its own marker in the variant text below, and a separator stands
    // between title and subtitle, so a change in either one or the loss of the subtitle gives a
    // different variant.
    const std::optional<QString> subtitleText
        = subtitle.isEmpty() ? std::nullopt : std::optional<QString>(joinedIsolated(subtitle, QStringLiteral(" · ")));
    // The title lays its lines out once: other texts make another title.
    parts.take<DesktopInspectorTitle>(QStringLiteral("title"),
        [&] { return new DesktopInspectorTitle(title, subtitleText, nullptr, QStringLiteral("desktop-session-review-title")); },
        title + QChar(0x1f) + subtitleText.value_or(QStringLiteral("\x1e")));
    parts.take<DesktopInspectorRule>(QStringLiteral("title-rule"), [] { return new DesktopInspectorRule; });
    showSessionBlock(keptBlock(parts, QStringLiteral("session"))->parts);

    // Existing notes are shown even when they cannot be edited. With neither notes nor a way to
    // save them, the whole section is left out.
    if (session.notes || m_inputs.onSaveNotes) {
        auto *header = parts.take<DesktopInspectorSectionHeader>(QStringLiteral("notes-header"), [&] {
            QPushButton *edit = nullptr;
            if (m_inputs.onSaveNotes) {
                edit = inspectorTextButton(QString(), QStringLiteral("desktop-session-notes-edit"));
                std::weak_ptr<bool> alive = m_alive;
                // The coroutine is started without anyone waiting for it, so a failed save has to
                // be dealt with inside editNotes.
                connect(edit, &QPushButton::clicked, this, [this, alive] {
                    if (auto a = alive.lock(); a && *a)
                        startDetached(editNotes());
                });
            }
            return new DesktopInspectorSectionHeader(l10n.sessionNotesLabel(), edit);
        });
        header->setLabel(l10n.sessionNotesLabel());
        // Looked up by name because the factory above does not run for a kept header, so its local
        // pointer is of no use here.
        if (auto *edit = header->findChild<QPushButton *>(QStringLiteral("desktop-session-notes-edit")))
            setTextIfChanged(edit, session.notes ? l10n.sessionNotesEdit() : l10n.sessionNotesAdd());
        if (session.notes) {
            auto *notes = parts.take<QLabel>(QStringLiteral("notes"),
                [&] { return plainLabel(*session.notes, QStringLiteral("desktop-session-notes"), false); });
            if (notes->text() != *session.notes)
                notes->setText(*session.notes);
        }
    }

    // Null when no lap is selected: the lap block and the analyse button are then skipped, and the
    // video block leaves out the lap's coverage.
    const SessionReviewLapRow *row = review.selectedRow();
    if (row) {
        const SessionLapSummary &lap = row->lap;
        const auto best = review.bestLap();
        // Compares the complete lap, not only its number or time.
        const bool standing = best && *best == lap;
        const QString header = lap.type == SessionLapType::timed ? l10n.liveLapNumber(lap.number)
                                                                  : SessionLapTypeLocalizations::localizedLabel(lap.type, l10n);
        // The mark is handed over at construction, so gaining or losing it needs another header;
        // the variant text at the end of the call tells the two apart. The mark's wording and
        // colour can change on a kept header.
        auto *lapHeader = parts.take<DesktopInspectorSectionHeader>(QStringLiteral("lap-header"), [&] {
            QLabel *mark = nullptr;
            if (standing) {
                mark = new QLabel;
                mark->setObjectName(QStringLiteral("desktop-session-lap-standing"));
            }
            return new DesktopInspectorSectionHeader(header, mark);
        }, standing ? QStringLiteral("standing") : QString());
        lapHeader->setLabel(header);
        if (auto *mark = lapHeader->findChild<QLabel *>(QStringLiteral("desktop-session-lap-standing")))
            setToned(mark, review.ownsAllTimeBestLap() ? l10n.allTimeBest() : l10n.analysisBestLap(),
                bestColour(review.ownsAllTimeBestLap()));
        showLapBlock(keptBlock(parts, QStringLiteral("lap"))->parts, *row);
    }

    // Stays empty without a section controller, footage or a known sync status. An empty colour
    // inside a present status means the muted tone in setToned.
    std::optional<std::pair<QString, std::optional<QColor>>> status;
    if (m_inputs.sectionController && review.hasFootage()) {
        if (const auto sync = m_inputs.sectionController->syncStatus()) {
            // A running automatic sync takes precedence over the stored status, which would
            // otherwise be shown as if it were final.
            if (m_inputs.videoViewModel && m_inputs.videoViewModel->unattendedAutoSyncRunning())
                status = std::pair<QString, std::optional<QColor>>(l10n.videoSyncStatusInProgress(), std::nullopt);
            else
                status = std::pair<QString, std::optional<QColor>>(sessionVideoSyncStatusLabel(*sync, l10n), sessionVideoSyncStatusColor(*sync));
        }
    }
    // As with the lap header, the label exists only in one variant, so a status that appears or
    // goes away makes a new header, while a changed status only updates the label.
    auto *videoHeader = parts.take<DesktopInspectorSectionHeader>(QStringLiteral("video-header"), [&] {
        QLabel *label = nullptr;
        if (status) {
            label = new QLabel;
            label->setObjectName(QStringLiteral("desktop-session-video-sync-status"));
        }
        return new DesktopInspectorSectionHeader(l10n.videoLabel(), label);
    }, status ? QStringLiteral("status") : QString());
    videoHeader->setLabel(l10n.videoLabel());
    if (auto *label = videoHeader->findChild<QLabel *>(QStringLiteral("desktop-session-video-sync-status")); label && status)
        setToned(label, status->first, status->second);
    showVideoBlock(keptBlock(parts, QStringLiteral("video"))->parts, row);

    if (row && m_inputs.onOpenLap) {
        parts.take<DesktopInspectorRule>(QStringLiteral("analyse-rule"), [] { return new DesktopInspectorRule; });
        const SessionLapSummary lap = row->lap;
        // Kept by value, because the click comes later, when the row pointer from this pass may no
        // longer be valid. The click handler reads this member, not the lap from the pass that
        // made the button.
        m_analysedLap = lap;
        auto *analyse = parts.take<QPushButton>(QStringLiteral("analyse"), [&] {
            auto *button = new QPushButton(
                desktopIcon(QStringLiteral("insights"), DesktopColors::of(DesktopColors::onPrimary), 16), QString());
            button->setObjectName(QStringLiteral("desktop-session-analyze-lap"));
            button->setProperty("variant", QStringLiteral("filled"));
            // The lap shown when it is pressed: the button stays while the selection moves.
            connect(button, &QPushButton::clicked, this, [this] {
                if (m_analysedLap && m_inputs.onOpenLap)
                    m_inputs.onOpenLap(*m_analysedLap);
            });
            return button;
        });
        setTextIfChanged(analyse, lap.type == SessionLapType::timed ? l10n.desktopSessionAnalyzeLapNumber(lap.number)
                                                                   : l10n.desktopSessionAnalyzeThisLap());
        // Another lap's block may be a row longer: once the user picks it, its action is
        // scrolled into view instead of dropping below the pane's edge.
        const std::pair<int, qint64> picked {lap.number, lap.startedAtMs};
        // The first lap shown does not scroll the pane, nor does a rebuild for the same lap, such
        // as one caused by a report arriving. Only a change from one shown lap to another does.
        if (m_shownLap && *m_shownLap != picked) {
            // Two turns later: the new block's rows and then the pane's content size are laid out.
            QPointer<QPushButton> shown(analyse);
            postToLoop([shown] {
                postToLoop([shown] {
                    // The panel holds no pointer to the pane it sits in, so the nearest scroll
                    // area is found through the parents. Without one nothing happens. The last
                    // argument keeps 16 pixels free above or below the button.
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
    } else {
        // Without a selection or a handler there is no lap to analyse, so a late click finds
        // nothing to open.
        m_analysedLap.reset();
    }

    // The timing notice can appear on its own: the section header is needed for either devices or
    // a notice, but the device rows only for devices.
    std::optional<GpsSpeedMovedNotice> notice;
    if (const SessionPlaybackDataPtr &data = review.analysedData(); data && data->gpsSpeedAlignment())
        notice = data->gpsSpeedAlignment()->memberNotice();
    if (hasDevices() || notice) {
        auto *header = parts.take<DesktopInspectorSectionHeader>(QStringLiteral("devices-header"),
            [&] { return new DesktopInspectorSectionHeader(l10n.desktopSessionRecordedWith()); });
        header->setLabel(l10n.desktopSessionRecordedWith());
        if (hasDevices())
            showDevicesBlock(keptBlock(parts, QStringLiteral("devices"))->parts);
        if (notice) {
            const QString text = gpsSpeedTimingNoticeLabel(*notice, l10n);
            auto *line = parts.take<QLabel>(QStringLiteral("gps-speed-timing"),
                [&] { return plainLabel(text, QStringLiteral("desktop-session-gps-speed-timing"), true); });
            if (line->text() != text)
                line->setText(text);
        }
    }
    parts.end();
}

// Average, spread and the outlier note come only from the report, so until it arrives the first
// two show a dash and the note is absent. The number of timed laps has a fallback and is shown at
// once.
void SessionReviewInspector::showSessionBlock(DesktopKeptParts &parts)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionReviewModel &review = *m_inputs.review;
    const SessionRecordingSummary &session = review.session();
    const auto &report = review.report();
    parts.begin();
    const auto best = review.bestLap();
    keptField(parts, QStringLiteral("desktop-session-best-lap"), l10n.analysisBestLap(),
        best ? formatLapDurationMs(best->durationMs) : QStringLiteral("—"),
        best ? std::optional<QColor>(bestColour(review.ownsAllTimeBestLap())) : std::nullopt,
        best ? std::optional<QString>(QStringLiteral("L%1").arg(best->number)) : std::nullopt, true);
    if (best) {
        const auto versus = sessionReviewVersusAllTimeMs(review);
        // A difference of zero is put into words with the all-time colour. Any other value, or a
        // missing one, goes under the same key as a figure or a dash.
        if (versus && *versus == 0)
            keptField(parts, QStringLiteral("desktop-session-vs-all-time"), l10n.desktopSessionVsAllTime(), l10n.allTimeBest(),
                DesktopColors::of(kTimingAllTimeBest), std::nullopt, false);
        else
            keptField(parts, QStringLiteral("desktop-session-vs-all-time"), l10n.desktopSessionVsAllTime(),
                versus ? signedSeconds(*versus, l10n) : QStringLiteral("—"), std::nullopt, std::nullopt, true);
    }
    int timed = 0;
    if (report) {
        timed = report->insights.timedLapCount;
    } else {
        // The fallback counts outliers as well, because only the lap type is tested.
        for (const SessionLapSummary &lap : session.laps)
            timed += lap.type == SessionLapType::timed ? 1 : 0;
    }
    std::optional<QString> outliers;
    if (report && report->insights.outlierCount > 0)
        outliers = formatLocaleDecimal(report->insights.outlierCount, 0, l10n.localeName()) + QLatin1Char(' ')
            + l10n.desktopSessionLapOutlierLabel().toLower();
    keptField(parts, QStringLiteral("desktop-session-timed-laps"), l10n.desktopSessionTimedLaps(),
        formatLocaleDecimal(timed, 0, l10n.localeName()), std::nullopt, outliers, true);
    QString average = QStringLiteral("—");
    QString spread = QStringLiteral("—");
    if (report && report->insights.averageLapMs)
        average = formatLapDurationMs(report->insights.averageLapMs.value());
    if (report && report->insights.consistencyMs)
        spread = QStringLiteral("±") + spreadSecondsText(report->insights.consistencyMs.value());
    keptField(parts, QStringLiteral("desktop-session-average"), l10n.analysisLapTableAverage(), average, std::nullopt,
        std::nullopt, true);
    keptField(parts, QStringLiteral("desktop-session-consistency"), l10n.analysisConsistency(), spread, std::nullopt,
        std::nullopt, true);
    // This is the time between start and stop, not the sum of the laps. A stop that lies before
    // the start gives 0 instead of a negative duration.
    const qint64 onTrackMs = std::max<qint64>(0, session.startedAtUtc().msecsTo(session.stoppedAtUtc()));
    keptRow(parts, QStringLiteral("time-on-track"), l10n.dayInsightsTimeOnTrack(),
        formatSessionDuration(std::chrono::milliseconds(onTrackMs)), std::nullopt, std::nullopt, true, QString());
    // A line needs two points; sessionLapTrendMarks returns nothing for fewer, which would leave
    // an empty area in the panel.
    if (timed > 1) {
        std::vector<SessionLapTrendRow> trendRows = sessionLapTrendRows(review.rows());
        const QString spoken = sessionLapTrendSpokenLabel(l10n, trendRows);
        auto *trend = parts.take<SessionLapTrend>(QStringLiteral("trend"), [&] {
            // Made empty and filled by setContent below, on the first pass as on later ones. The
            // callback holds the review pointer and only selects on the model; the new highlight
            // comes back through the listener and the next rebuild.
            auto *chart = new SessionLapTrend({}, false, std::nullopt,
                [review = m_inputs.review](const SessionLapSummary &lap) { review->selectLap(lap); });
            chart->setFixedHeight(64);
            return chart;
        });
        trend->setContent(std::move(trendRows), review.ownsAllTimeBestLap(), review.selectedLapKey());
        // Setting the name notifies accessibility clients even when the text is the same, so the
        // comparison avoids repeated notices on each rebuild.
        if (trend->accessibleName() != spoken)
            trend->setAccessibleName(spoken);
    }
    parts.end();
}

void SessionReviewInspector::showLapBlock(DesktopKeptParts &parts, const SessionReviewLapRow &row)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionReviewModel &review = *m_inputs.review;
    const SessionLapSummary &lap = row.lap;
    parts.begin();
    // Only a timed lap that is no outlier is compared with others. An out lap or an outlier still
    // shows its time, in the muted colour, but gets no row against the best or the previous lap.
    const bool counts = lap.type == SessionLapType::timed && !row.isOutlier;
    const auto best = review.bestLap();
    const bool isBest = best && *best == lap;
    QColor colour = DesktopColors::of(DesktopColors::onSurfaceVariant);
    // The best lap takes its colour before the general rule is looked at, and it also gets no
    // comparison with itself further down.
    if (isBest)
        colour = bestColour(review.ownsAllTimeBestLap());
    else if (counts)
        colour = DesktopColors::of(kTimingOtherLap);
    keptField(parts, QStringLiteral("desktop-session-lap-time"), l10n.analysisLapTableTime(), formatLapDurationMs(lap.durationMs),
        colour, std::nullopt, true);
    if (row.isOutlier)
        keptField(parts, QStringLiteral("desktop-session-lap-outlier"), l10n.desktopSessionLapOutlierLabel(),
            l10n.desktopSessionLapOutlierTooltip(), DesktopColors::of(DesktopColors::onSurfaceVariant), std::nullopt, false);
    if (lap.hasMissedSectors())
        keptField(parts, QStringLiteral("desktop-session-lap-missed-sectors"), l10n.analysisLapMissedSectorsTitle(),
            l10n.analysisLapMissedSectorsBody(), DesktopColors::of(DesktopColors::tertiary), std::nullopt, false);
    if (counts && !isBest)
        keptField(parts, QStringLiteral("desktop-session-lap-vs-best"), l10n.desktopSessionVsBest(),
            row.deltaToBestMs ? signedSeconds(*row.deltaToBestMs, l10n) : QStringLiteral("—"), std::nullopt, std::nullopt, true);
    if (counts) {
        if (const auto previous = review.previousTimedLap(lap)) {
            // Negative means faster: 90200 ms after 90700 ms gives -500 and is coloured as a gain.
            // An equal or slower lap keeps the default colour.
            const qint64 change = lap.durationMs - previous->durationMs;
            keptField(parts, QStringLiteral("desktop-session-lap-vs-previous"), l10n.desktopSessionVsPrevious(),
                signedSeconds(change, l10n), change < 0 ? std::optional<QColor>(DesktopColors::of(kTimingSessionBest)) : std::nullopt,
                std::nullopt, true);
        }
    }
    if (row.sectorTimesMicros) {
        // Laps of other kinds list their sector times without any rating.
        const auto statuses = lap.type == SessionLapType::timed ? review.sectorStatusesFor(lap) : std::nullopt;
        for (int i = 0; i < int(row.sectorTimesMicros->size()); ++i) {
            const std::optional<qint64> time = (*row.sectorTimesMicros)[i];
            std::optional<QColor> tone;
            std::optional<QString> note;
            // The status list may be shorter than the list of times, so the index is checked
            // against it. A sector that reads as a dash gets no colour or note either.
            if (time && *time > 0 && statuses && i < int(statuses->size())) {
                switch ((*statuses)[i]) {
                case SessionVideoSectorStatus::allTimeBest:
                    tone = DesktopColors::of(kTimingAllTimeBest);
                    note = l10n.desktopSessionSectorBest();
                    break;
                // Both kinds of best carry the same note; only the colour tells them apart.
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
            // The key counts from 0 and the label from 1, so the row with key ending in 0 is
            // titled as sector 1.
            keptField(parts, QStringLiteral("desktop-session-lap-sector-%1").arg(i), l10n.desktopSessionSectorShort(i + 1),
                sessionReviewSectorText(time), tone, note, true);
        }
    }
    // The speed unit comes from the analysed data, so a known top speed is held back until that
    // data is there.
    if (row.topSpeedKph && review.analysedData())
        keptField(parts, QStringLiteral("desktop-session-lap-top-speed"), l10n.analysisTopSpeed(),
            // Value and unit embedded together left to right (the unit is always Latin), so right
            // to left they still read "101 mph"; the text engine does not honour isolates here.
            QChar(0x202A) + SpeedUnitFormatting::formatSpeedWithUnit(review.analysedData()->speedUnit(), row.topSpeedKph)
                + QChar(0x202C),
            std::nullopt, std::nullopt, true);
    parts.end();
}

void SessionReviewInspector::showVideoBlock(DesktopKeptParts &parts, const SessionReviewLapRow *row)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    parts.begin();
    // The view model's segments take precedence, even when its list is empty; the footage from the
    // inputs is used only when there is no view model.
    QList<SessionVideoSegment> segments;
    if (m_inputs.videoViewModel)
        segments = m_inputs.videoViewModel->segments();
    else if (m_inputs.footage)
        segments = *m_inputs.footage;
    const int recordings = sessionReviewRecordingCount(segments);
    // Without a recording only this one row is shown, and neither coverage nor actions follow. The
    // early return has to close the pass itself.
    if (recordings == 0) {
        keptField(parts, QStringLiteral("desktop-session-video-absent-inspector"), l10n.desktopSessionVideoOnThisComputer(),
            l10n.desktopSessionVideoNone(), DesktopColors::of(DesktopColors::onSurfaceVariant), std::nullopt, false);
        parts.end();
        return;
    }
    keptField(parts, QStringLiteral("desktop-session-video-recordings"), l10n.cameras(),
        l10n.desktopSessionVideoRecordings(recordings), std::nullopt, std::nullopt, false);
    // Unknown coverage gives no row, so that it is not mistaken for a lap without footage. Full
    // and partial replace the default text.
    if (row && row->footageCoverage != SessionLapFootageCoverage::unknown) {
        QString coverage = l10n.desktopSessionVideoCoverageNone();
        if (row->footageCoverage == SessionLapFootageCoverage::full)
            coverage = l10n.desktopSessionVideoCoverageFull();
        else if (row->footageCoverage == SessionLapFootageCoverage::partial)
            coverage = l10n.desktopSessionVideoCoveragePartial();
        keptField(parts, QStringLiteral("desktop-session-video-coverage"), l10n.desktopSessionVideoCoverage(), coverage,
            std::nullopt, std::nullopt, false);
    }
    if (m_inputs.videoViewModel && m_inputs.videoViewModel->hasUnsavedSyncOffset())
        keptField(parts, QStringLiteral("desktop-session-unsaved-alignment"), l10n.videoSyncButton(),
            l10n.desktopSessionUnsavedAlignment(), DesktopColors::of(kTimingOutlier), std::nullopt, false);
    // Inside this branch row names the action row and hides the lap row passed to the method.
    if (m_inputs.onAlignFootage || m_inputs.onManageFootage) {
        // The actions are fixed for the inspector's life; their row stays with its focus.
        auto *row = parts.take<DesktopInspectorActions>(QStringLiteral("actions"), [&] {
            QList<QWidget *> actions;
            // The handler holds its own copy of the callback, and the button is made only if there
            // is one. The texts are set below, since this factory does not run for a kept row.
            if (auto align = m_inputs.onAlignFootage) {
                auto *button = inspectorTextButton(QString(), QStringLiteral("desktop-session-inspector-align"));
                connect(button, &QPushButton::clicked, this, [align] { align(); });
                actions << button;
            }
            if (auto manage = m_inputs.onManageFootage) {
                auto *button = inspectorTextButton(QString(), QStringLiteral("desktop-session-inspector-manage"));
                connect(button, &QPushButton::clicked, this, [manage] { manage(); });
                actions << button;
            }
            return new DesktopInspectorActions(actions);
        });
        if (auto *align = row->findChild<QPushButton *>(QStringLiteral("desktop-session-inspector-align")))
            setTextIfChanged(align, l10n.videoSyncButton());
        if (auto *manage = row->findChild<QPushButton *>(QStringLiteral("desktop-session-inspector-manage")))
            setTextIfChanged(manage, l10n.desktopSessionManageFootage());
    }
    parts.end();
}

// The camera list wins over the single camera name, which is used only when the list is empty. A
// list holding only unnamed cameras therefore gives no names, even if the single name is set.
QStringList SessionReviewInspector::cameraNames() const
{
    const SessionRecordingSummary &session = m_inputs.review->session();
    QStringList cameras;
    for (const auto &camera : session.cameras) {
        if (!camera.name.isEmpty())
            cameras << camera.name;
    }
    if (session.cameras.isEmpty() && session.cameraName && !session.cameraName->isEmpty())
        cameras << *session.cameraName;
    return cameras;
}

// Has to name the same sources as showDevicesBlock: a device added only there would not bring up
// the section by itself, and one added only here could leave an empty block under the header.
bool SessionReviewInspector::hasDevices() const
{
    const SessionRecordingSummary &session = m_inputs.review->session();
    return session.gpsName || session.obdName || session.canBusName || session.heartRateName || !cameraNames().isEmpty();
}

void SessionReviewInspector::showDevicesBlock(DesktopKeptParts &parts)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionRecordingSummary &session = m_inputs.review->session();
    parts.begin();
    if (session.gpsName) {
        QString value = *session.gpsName;
        // The rate is added only when it is known, for example " · 10 Hz" after the device name.
        if (session.gpsNominalSampleRateHz)
            value += QStringLiteral(" · %1 Hz").arg(*session.gpsNominalSampleRateHz);
        keptField(parts, QStringLiteral("desktop-session-device-gps"), l10n.gps(), value, std::nullopt, std::nullopt, false);
    }
    if (session.obdName)
        keptRow(parts, QStringLiteral("obd"), l10n.obd(), *session.obdName, std::nullopt, std::nullopt, false, QString());
    if (session.canBusName)
        keptRow(parts, QStringLiteral("can-bus"), l10n.desktopSessionDeviceCanBus(), *session.canBusName, std::nullopt,
            std::nullopt, false, QString());
    if (session.heartRateName)
        keptRow(parts, QStringLiteral("heart-rate"), l10n.heartRateLabel(), *session.heartRateName, std::nullopt, std::nullopt,
            false, QString());
    const QStringList cameras = cameraNames();
    // Cameras are keyed by position, not by name, so two with the same name keep separate rows and
    // a renamed one reuses its row.
    for (int i = 0; i < cameras.size(); ++i)
        keptRow(parts, QStringLiteral("camera-%1").arg(i), l10n.camera(), cameras[i], std::nullopt, std::nullopt, false, QString());
    parts.end();
}

// Everything needed later is copied before the first co_await, because this object may be gone
// when the dialog closes. Code after that point must use the locals and neither m_inputs nor any
// other member.
QCoro::Task<> SessionReviewInspector::editNotes()
{
    if (!m_inputs.onSaveNotes)
        co_return;
    // The page makes a new inspector when its mode changes; the dialog and the rest of this flow
    // belong to the window so a note being typed outlives that.
    const QPointer<QWidget> host = window();
    const auto l10n = m_inputs.localization->of();
    const auto save = m_inputs.onSaveNotes;
    const auto showMessage = m_inputs.showMessage;
    // A copy, so the dialog starts from these notes and a failure is logged under this session's
    // id even if the review has changed since.
    const SessionRecordingSummary session = m_inputs.review->session();
    const auto result = co_await showDesktopSessionNotesDialog(host, *l10n, session.notes);
    // No result means there is nothing to save, so the stored notes stay as they are.
    if (!result)
        co_return;
    // No caller waits for the outcome, so the failure ends here: it is logged with the session id
    // first, and the user is told only if the window still exists and a message callback was
    // given.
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
