/*
 * Builds the panel beside a session's video that manages the selected recording or aligns its
 * footage, together with the label and jump-list helpers the panel uses.
 * SessionVideoInspectorColumn picks the inspector from the controller's workspace tab and replaces
 * it when that tab or the view model changes. Inside an inspector, a change in the model or
 * controller posts one rebuild, which empties the column and calls the subclass's fill() to create
 * the widgets again from current state. Clicks go back through the section controller or a
 * callback, mostly as detached coroutines. Posted work and click handlers check a shared m_alive
 * flag first, because they can run after the widget that queued them is gone.
 */
#include "apps/desktop/features/sessions/presentation/session_video_inspectors.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

// Applied after chirps and lap starts are merged and sorted, so the two kinds share one limit.
constexpr std::size_t kJumpEntriesShown = 12;
// Upper bound for the zoom shown and for enabling the zoom-in button; the two must agree, or the
// button would stay enabled at the shown maximum.
constexpr double kFramingZoomMax = 8;

// Makes a new label on each call. The manage inspector shows the status in both its title and its
// sync header, and one widget cannot sit in two places.
QLabel *statusLabel(SessionVideoSyncStatus status, const AppLocalizations &l10n)
{
    auto *label = new QLabel(sessionVideoSyncStatusLabel(status, l10n));
    // Changes one role in a copy of the label's own palette, so its other colours stay as they
    // were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, sessionVideoSyncStatusColor(status));
    label->setPalette(palette);
    return label;
}

// The key becomes the object name by which the button can be found. The button has no parent yet;
// the layout it ends up in gives it one.
QPushButton *inspectorButton(const QString &text, const QString &key, const char *variant, bool enabled = true)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setEnabled(enabled);
    return button;
}

QLabel *mutedText(const QString &text, const QString &key)
{
    auto *label = new QLabel(text);
    label->setObjectName(key);
    // Without this, QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("tone", QStringLiteral("muted"));
    return label;
}

// A chapter of unknown length counts as zero, so chapters of 60000 ms, unknown and 30000 ms give
// 90000. An empty list gives 0.
qint64 totalDurationMs(const QList<SessionVideoSegment> &segments)
{
    qint64 total = 0;
    for (const SessionVideoSegment &segment : segments)
        total += segment.durationMs.value_or(0);
    return total;
}

} // namespace

// The volume label matters just for linkedUnavailable. When it is absent or empty, the wording
// without a drive name is used.
QString desktopClipStorageLabel(const AppLocalizations &l10n, SessionVideoClipOrigin origin, const std::optional<QString> &volumeLabel)
{
    switch (origin) {
    case SessionVideoClipOrigin::managed: return l10n.desktopVideoStorageManaged();
    case SessionVideoClipOrigin::linked: return l10n.desktopVideoLinkedLabel();
    case SessionVideoClipOrigin::linkedUnavailable:
        return volumeLabel && !volumeLabel->isEmpty() ? l10n.desktopVideoNamedDriveDisconnected(*volumeLabel)
                                                      : l10n.desktopVideoDriveDisconnected();
    case SessionVideoClipOrigin::linkedMissing: return l10n.desktopVideoFootageNotFoundLabel();
    case SessionVideoClipOrigin::linkedRefused: return l10n.desktopVideoFootageCantOpenLabel();
    }
    // Reached only by a value outside the listed enumerators. Leaving out a default case lets the
    // compiler warn when a new origin is not handled.
    return {};
}

// Camera slots count from 0 and are shown from 1, so slot 1 reads as camera 2. A camera assignment
// without a slot reads as camera 1, and off shares the final "none" label.
QString sessionClipAssignmentLabel(const SessionVideoClipAssignment &assignment, const AppLocalizations &l10n)
{
    switch (assignment.kind) {
    case SessionVideoClipAssignmentKind::background: return l10n.videoOverlaySlotBackground();
    case SessionVideoClipAssignmentKind::camera: return l10n.videoOverlaySlotCamera(assignment.cameraSlot.value_or(0) + 1);
    case SessionVideoClipAssignmentKind::off: break;
    }
    return l10n.videoOverlaySlotNone();
}

QWidget *sessionSyncJumpRow(const SessionSyncJumpEntry &entry, qint64 shownMs, std::function<void()> onJump)
{
    // A flat button holding the field, so the mouse and the keyboard both jump.
    auto *row = new QPushButton;
    row->setObjectName(QStringLiteral("desktop-session-sync-jump-") + entry.key);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    // A moment before the player's zero would be negative and is shown as zero. Just the text is
    // clamped; the jump itself is left to onJump.
    const QString time = formatSessionDuration(std::chrono::milliseconds(std::max<qint64>(0, shownMs)));
    // The button has no text of its own, so a screen reader would otherwise have nothing to
    // announce for the row.
    row->setAccessibleName(entry.label + QStringLiteral(", ") + time);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *field = new DesktopInspectorField(entry.label, time, DesktopColors::of(DesktopColors::primary), std::nullopt, true);
    // The field covers the button. Letting mouse events pass through it makes the press, hover and
    // pointing cursor belong to the button below.
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(field);
    // QPushButton works out its size hint from its own text and icon, not from a layout placed
    // inside it. Without this minimum the row could be squeezed below the field's height.
    row->setMinimumHeight(field->sizeHint().height());
    // Using the row as the context object ends the connection, and with it the stored callback,
    // when the row is destroyed.
    QObject::connect(row, &QPushButton::clicked, row, std::move(onJump));
    return row;
}

// Collects chirps first and timed laps second, then sorts them together by session time and cuts
// the list.
std::vector<SessionSyncJumpEntry> sessionSyncJumpEntries(const SessionRecordingSummary &session, const AppLocalizations &l10n)
{
    std::vector<SessionSyncJumpEntry> entries;
    // Chirps carry a point in time while laps already carry session milliseconds. Measuring from
    // the start puts both on one clock: a start at 10:00:00 and a chirp at 10:00:05 give 5000. A
    // chirp before the start gives a negative value.
    const QDateTime start = session.startedAtUtc();
    // Numbers follow the stored order of the chirps, not their place in the sorted list, and they
    // form the key as well as the label.
    int number = 0;
    for (const SessionAudioSlate &slate : session.audioSlates) {
        ++number;
        entries.push_back({start.msecsTo(slate.emittedAt), QStringLiteral("slate-%1").arg(number), l10n.desktopSessionSyncSlate(number)});
    }
    // Sorts a copy, since the session is const. Laps with the same start keep their stored order.
    QList<SessionLapSummary> laps = session.laps;
    std::stable_sort(laps.begin(), laps.end(), [](const auto &a, const auto &b) { return a.startedAtMs < b.startedAtMs; });
    for (const SessionLapSummary &lap : laps) {
        if (lap.type == SessionLapType::timed)
            entries.push_back({lap.startedAtMs, QStringLiteral("lap-%1-%2").arg(lap.number).arg(lap.startedAtMs),
                l10n.desktopSessionSyncLapStart(lap.number)});
    }
    // The stable sort keeps insertion order on a tie, so a chirp at 61000 ms comes before a lap
    // starting at 61000 ms.
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.atMs < b.atMs; });
    // Must follow the sort so that the earliest moments are the ones kept: 8 chirps and 10 timed
    // laps make 18 entries, and the last 6 in time are dropped.
    if (entries.size() > kJumpEntriesShown)
        entries.resize(kJumpEntriesShown);
    return entries;
}

// Translates the stored clip state to the status used for labels and colours. It cannot return
// unverified; the manage inspector checks for that first and calls this only when the offset is
// not unverified.
SessionVideoSyncStatus sessionVideoClipStatus(SessionVideoClipSyncStatus status)
{
    switch (status) {
    case SessionVideoClipSyncStatus::autoMeasured:
        return SessionVideoSyncStatus::autoChirp;
    case SessionVideoClipSyncStatus::manual:
        return SessionVideoSyncStatus::manual;
    case SessionVideoClipSyncStatus::estimated:
        return SessionVideoSyncStatus::estimated;
    case SessionVideoClipSyncStatus::nativelyAligned:
        return SessionVideoSyncStatus::native;
    case SessionVideoClipSyncStatus::unsynced:
        break;
    }
    return SessionVideoSyncStatus::unsynced;
}

// The order of the checks decides which hint wins. Without a measured tile the other two facts are
// not looked at. With one, a clip that does not fill its tile at zoom 1 is told to zoom first,
// while at 1.25 it gets the general hint.
QString sessionManageFramingHint(bool tileMeasured, bool fillsCameraTile, double zoom, const AppLocalizations &l10n)
{
    if (!tileMeasured)
        return l10n.desktopSessionManageFramingNoPicture();
    if (!fillsCameraTile && zoom <= 1)
        return l10n.desktopSessionManageFramingZoomFirst();
    return l10n.desktopSessionManageFramingHint();
}

// Tests run from the most current state to the oldest: analysis in progress, no outcome yet, did
// not run, found nothing, found an offset.
SessionSyncMethodValue sessionSyncMethodValue(VideoAutoSyncMethod method, const SessionVideoAutoSyncController &controller,
    const AppLocalizations &l10n)
{
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    // Checked before the outcome, so a repeated analysis shows the ellipsis rather than the result
    // of the earlier run.
    if (controller.analysingMethods().contains(method))
        return {QStringLiteral("…"), muted};
    const std::optional<VideoAutoSyncMethodOutcome> outcome = controller.outcomeOf(method);
    // With no outcome, availability separates a method that can still be run from one that cannot
    // be used for this clip.
    if (!outcome)
        return {controller.availableMethods().contains(method) ? l10n.desktopSessionSyncNotRun()
                                                                : l10n.desktopSessionSyncNotAvailable(),
            muted};
    if (!outcome->ran)
        return {l10n.desktopSessionSyncNotAvailable(), muted};
    // A result marked found but lacking an offset is treated as not found. This also guarantees
    // that the optional dereferenced below holds a value.
    if (!outcome->found || !outcome->offsetMs)
        return {l10n.desktopSessionSyncNotFound(), muted};
    QString text = formatSignedSeconds(std::chrono::milliseconds(*outcome->offsetMs), true);
    // These four methods get the "estimated" suffix even when their offset has been applied. A new
    // estimating method has to be added here to be marked as such.
    const bool estimating = method == VideoAutoSyncMethod::captureWindow || method == VideoAutoSyncMethod::recordingClock
        || method == VideoAutoSyncMethod::loudness || method == VideoAutoSyncMethod::phoneClock;
    if (estimating)
        text += QStringLiteral(" · ") + l10n.videoSyncStatusEstimated().toLower();
    if (outcome->applied)
        return {text, DesktopColors::of(DesktopColors::primary)};
    // No colour means the offset was found but is not the applied one; the field then chooses its
    // own colour.
    return {text, std::nullopt};
}

// Model and controller are kept by reference and must outlive the inspector. The subscriptions are
// members, so they last as long as it does.
SessionVideoInspectorBase::SessionVideoInspectorBase(DesktopSessionVideoViewModel &model,
    DesktopSessionVideoSectionController &controller, LocalizationService &localization, const QString &key, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_controller(controller)
    , m_localization(localization)
{
    setObjectName(key);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(8);
    m_modelChanges = m_model.addListener([this] { scheduleRebuild(); });
    m_controllerChanges = m_controller.addListener([this] { scheduleRebuild(); });
    // The first fill has to be posted. fill() is pure virtual and the subclass is not constructed
    // yet at this point, so calling rebuild() directly here would be invalid.
    scheduleRebuild();
}

// Marks the inspector as gone for callbacks that still hold a weak reference to the flag. They
// find it either expired or false and do nothing.
SessionVideoInspectorBase::~SessionVideoInspectorBase()
{
    *m_alive = false;
}

// Merges bursts of changes: however many notifications arrive before the loop runs, one rebuild is
// posted. Deferring it also means a button whose click caused the change is not removed in the
// middle of its own signal.
void SessionVideoInspectorBase::scheduleRebuild()
{
    if (m_posted)
        return;
    m_posted = true;
    // A weak copy, so that a queued callback does not keep the flag alive after the inspector is
    // destroyed.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a)
            rebuild();
    });
}

void SessionVideoInspectorBase::rebuild()
{
    // Cleared before fill(), so a change reported while the column is being filled posts another
    // rebuild instead of being lost.
    m_posted = false;
    clearLayoutForRebuild(m_column);
    fill(m_column);
    // Takes up the spare height at the bottom, which keeps the fields packed at the top.
    m_column->addStretch(1);
}

// Returns an empty list both when no recording is selected and when the model has no segments for
// the selected one. Callers must test for that before taking front().
QList<SessionVideoSegment> SessionVideoInspectorBase::selectedGroupSegments() const
{
    QList<SessionVideoSegment> group;
    const auto &selected = m_model.selectedSyncGroup();
    if (!selected)
        return group;
    for (const SessionVideoSegment &segment : m_model.segments()) {
        if (segment.groupId == *selected)
            group.push_back(segment);
    }
    // Callers treat front() as the recording's first chapter and read its name, format and framing
    // from it, so this order matters. Chapters with equal indexes keep the model's order.
    std::stable_sort(group.begin(), group.end(), [](const auto &a, const auto &b) { return a.chapterIndex < b.chapterIndex; });
    return group;
}

SessionManageInspector::SessionManageInspector(DesktopSessionVideoViewModel &model,
    DesktopSessionVideoSectionController &controller, LocalizationService &localization,
    std::function<void(const QString &)> onAlign, QWidget *parent)
    : SessionVideoInspectorBase(model, controller, localization, QStringLiteral("desktop-session-manage-inspector"), parent)
    , m_onAlign(std::move(onAlign))
{
}

// Lays out title, file facts, storage, framing and sync actions from top to bottom. Facts that
// belong to the recording as a whole are read from its first chapter; length and size are summed
// over chapters.
void SessionManageInspector::fill(QVBoxLayout *column)
{
    const AppLocalizations &l10n = m_localization.l10n();
    const QList<SessionVideoSegment> group = selectedGroupSegments();
    // Has to return here, because everything below relies on the group having a first segment.
    if (group.isEmpty()) {
        column->addWidget(mutedText(l10n.desktopSessionManageSelectRecording(), QStringLiteral("desktop-session-manage-inspector-empty")));
        return;
    }
    // Copied because the click handlers below capture it and run long after this function's locals
    // are gone. They therefore act on the segment as it was when the column was filled.
    const SessionVideoSegment first = group.front();
    const QString groupId = first.groupId;
    // One name for the clip's sync wherever the page shows it: an offset nothing verified is
    // "not verified" here too.
    const SessionVideoSyncStatus status = m_model.isVideoSyncOffsetUnverified(first)
        ? SessionVideoSyncStatus::unverified
        : sessionVideoClipStatus(m_model.videoSyncClipStatusFor(first));
    QStringList subtitle;
    if (auto detail = sessionVideoClipDetail(first, l10n, group))
        subtitle << *detail;
    if (const auto assignment = m_controller.assignmentFor(first))
        subtitle << sessionClipAssignmentLabel(*assignment, l10n);
    column->addWidget(new DesktopInspectorTitle(sessionVideoClipName(m_model.segments(), groupId, l10n, m_model.composition().clipOrder()),
        subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle.join(QLatin1Char('\n'))), statusLabel(status, l10n),
        QStringLiteral("desktop-session-manage-title")));

    column->addWidget(new DesktopInspectorSectionHeader(l10n.desktopSessionManageFile()));
    // A chapter whose file is gone adds nothing to the length and size and is named by the storage;
    // a recording none of whose files is here keeps the facts it was linked with.
    QList<SessionVideoSegment> here;
    QStringList gone;
    for (const SessionVideoSegment &segment : group) {
        if (!m_controller.clipFileMissing(segment))
            here.append(segment);
        else
            gone.append(segment.sourceFileName.value_or(QFileInfo(segment.localPath).fileName()));
    }
    // With three 10-minute chapters and one file missing, 20 minutes are shown. With all three
    // missing, the whole group is counted and 30 minutes are shown.
    const QList<SessionVideoSegment> &counted = here.isEmpty() ? group : here;
    const qint64 duration = totalDurationMs(counted);
    // A total of zero means that no counted chapter knows its length, so a dash is shown rather
    // than a zero time.
    column->addWidget(new DesktopInspectorField(l10n.analysisDuration(),
        duration >= 1 ? formatSessionDuration(std::chrono::milliseconds(duration)) : QStringLiteral("—"), std::nullopt,
        std::nullopt, true, QStringLiteral("desktop-session-manage-duration")));
    // Needs both dimensions; otherwise the row is left out.
    if (first.format && first.format->displayWidth && first.format->displayHeight)
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionManageFormat(),
            QStringLiteral("%1×%2").arg(*first.format->displayWidth).arg(*first.format->displayHeight), std::nullopt, std::nullopt,
            true, QStringLiteral("desktop-session-manage-format")));
    qint64 size = 0;
    for (const SessionVideoSegment &segment : counted)
        size += segment.fileSizeBytes.value_or(0);
    // Unknown sizes add zero, so the row disappears when no counted chapter has a size.
    if (size > 0)
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionManageSize(), formatStorageBytes(size, l10n.localeName()),
            std::nullopt, std::nullopt, true, QStringLiteral("desktop-session-manage-size")));

    const std::optional<SessionVideoClipOrigin> origin = m_controller.clipOriginFor(first);
    if (origin) {
        // True for one missing file out of three, false for none or all three. When all are
        // missing, the controller's own origin is shown unchanged.
        const bool partlyGone = !gone.isEmpty() && gone.size() < group.size();
        // A recording with one chapter deleted still resolves as its own origin: the storage says
        // that chapter is not found.
        const SessionVideoClipOrigin shown =
            partlyGone && (*origin == SessionVideoClipOrigin::linked || *origin == SessionVideoClipOrigin::managed)
            ? SessionVideoClipOrigin::linkedMissing
            : *origin;
        const bool failing = shown == SessionVideoClipOrigin::linkedUnavailable || shown == SessionVideoClipOrigin::linkedMissing
            || shown == SessionVideoClipOrigin::linkedRefused;
        // A disconnected drive is named when its label is known.
        std::optional<QString> volume;
        // Asks about the real origin, not the one shown. The substitution above touches just
        // linked and managed recordings, so a disconnected drive keeps its own wording and name.
        if (*origin == SessionVideoClipOrigin::linkedUnavailable) {
            if (const auto unavailable = m_controller.clipUnavailabilityFor(first))
                volume = unavailable->volumeLabel;
        }
        QString storage = desktopClipStorageLabel(l10n, shown, volume);
        if (partlyGone)
            storage += QStringLiteral(" · ") + joinedNameList(gone, l10n);
        column->addWidget(new DesktopInspectorField(l10n.desktopVideoStorageColumn(), storage,
            failing ? std::optional<QColor>(DesktopColors::of(DesktopColors::error)) : std::nullopt, std::nullopt, false,
            QStringLiteral("desktop-session-manage-storage")));
    }

    // Captured by value in the handlers below. They must not capture this function's locals by
    // reference, since the clicks come after it has returned.
    std::weak_ptr<bool> alive = m_alive;
    DesktopSessionVideoSectionController *controller = &m_controller;
    if (m_controller.clipTakesFraming(groupId)) {
        // Clamped for display and for the button states: a stored 0.5 is shown as 1 with zoom-out
        // disabled, and a stored 12 as 8 with zoom-in disabled.
        const double zoom = std::clamp(first.zoomScale, 1.0, kFramingZoomMax);
        // Up to two fraction digits, and none that are trailing zeros: "1.25×", "1.5×", "2×".
        const int hundredths = qRound(zoom * 100);
        // Works on whole hundredths to avoid floating-point remainders: 200 gives no digits, 150
        // gives one and 125 gives two.
        const int digits = hundredths % 100 == 0 ? 0 : hundredths % 10 == 0 ? 1 : 2;
        column->addWidget(new DesktopInspectorSectionHeader(l10n.desktopSessionManageFraming()));
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionManageZoom(),
            formatLocaleDecimal(hundredths / 100.0, digits, l10n.localeName()) + QStringLiteral("×"), std::nullopt,
            std::nullopt, true, QStringLiteral("desktop-session-manage-zoom-value")));
        column->addWidget(mutedText(sessionManageFramingHint(m_controller.clipTileIsMeasured(groupId),
                                        m_controller.clipFillsCameraTile(groupId), zoom, l10n),
            QStringLiteral("desktop-session-manage-framing-hint")));
        // The helper may capture by reference because it is called only within this function. The
        // click handler inside it outlives the function and so copies what it needs.
        auto zoomButton = [&](const QString &icon, const QString &tip, const QString &key, bool enabled, double factor) {
            auto *button = new QToolButton;
            button->setObjectName(key);
            button->setIcon(desktopIcon(icon, DesktopColors::of(DesktopColors::onSurface), 18));
            button->setToolTip(tip);
            button->setEnabled(enabled);
            connect(button, &QToolButton::clicked, this, [controller, alive, groupId, factor] {
                // The coroutine lambda captures nothing and takes its values as parameters, which
                // are copied into the coroutine frame. Captures would live in the temporary lambda
                // object and be gone when the coroutine resumes after a suspension.
                if (auto a = alive.lock(); a && *a)
                    startDetached([](DesktopSessionVideoSectionController *c, QString group, double by) -> QCoro::Task<> {
                        co_await c->zoomClip(std::move(group), by);
                    }(controller, groupId, factor));
            });
            return button;
        };
        // Disabled when there is nothing to reset: no pan in either direction and a clamped zoom
        // of exactly 1.
        auto *reset = inspectorButton(l10n.resetAction(), QStringLiteral("desktop-session-manage-reset-framing"), "text",
            !(first.panX == 0 && first.panY == 0 && zoom == 1));
        connect(reset, &QPushButton::clicked, this, [controller, alive, groupId] {
            if (auto a = alive.lock(); a && *a)
                startDetached([](DesktopSessionVideoSectionController *c, QString group) -> QCoro::Task<> {
                    co_await c->resetClipFraming(std::move(group));
                }(controller, groupId));
        });
        // The two factors are reciprocals, since 1.25 × 0.8 = 1, so one step in followed by one
        // step out returns to the same zoom unless a limit intervenes.
        column->addWidget(new DesktopInspectorActions({zoomButton(QStringLiteral("zoom_out"), l10n.videoClipZoomOut(),
                                                           QStringLiteral("desktop-session-manage-zoom-out"), zoom > 1, 0.8),
            zoomButton(QStringLiteral("zoom_in"), l10n.videoClipZoomIn(), QStringLiteral("desktop-session-manage-zoom-in"),
                zoom < kFramingZoomMax, 1.25),
            reset}));
    }

    column->addWidget(new DesktopInspectorSectionHeader(l10n.videoSyncButton(), statusLabel(status, l10n)));
    auto *align = inspectorButton(l10n.desktopSessionAlignInSync(), QStringLiteral("desktop-session-manage-align"), "tonal");
    // Captures this, unlike the handlers that use just the controller, because the callback is a
    // member. An empty callback makes the click do nothing.
    connect(align, &QPushButton::clicked, this, [this, alive, groupId] {
        if (auto a = alive.lock(); a && *a && m_onAlign)
            m_onAlign(groupId);
    });
    // The list order is the button order: align, then copy when it applies, then remove. An
    // unknown origin matches neither comparison below, so it offers no copy.
    QList<QWidget *> actions{align};
    // Linked footage can be copied, also from a drive that is away now: the copy says so if the
    // drive is still missing. Footage that is gone or refused cannot be copied at all.
    if (origin == SessionVideoClipOrigin::linked || origin == SessionVideoClipOrigin::linkedUnavailable) {
        auto *copy = inspectorButton(l10n.desktopVideoCopyToQuintrel(), QStringLiteral("desktop-session-manage-copy"), "text");
        connect(copy, &QPushButton::clicked, this, [controller, alive, first] {
            if (auto a = alive.lock(); a && *a)
                startDetached(controller->copyClipIntoLibrary(first));
        });
        actions << copy;
    }
    auto *remove = inspectorButton(l10n.sessionAudioRemove(), QStringLiteral("desktop-session-manage-remove"), "text");
    connect(remove, &QPushButton::clicked, this, [controller, alive, first] {
        if (auto a = alive.lock(); a && *a)
            startDetached(controller->deleteClip(first));
    });
    actions << remove;
    column->addWidget(new DesktopInspectorActions(actions));
    // Its labels are short words beside a storage that can name a drive and deleted chapters:
    // the storage is what gets cut.
    for (DesktopInspectorField *field : findChildren<DesktopInspectorField *>())
        field->keepLabelWhole();
}

SessionSyncInspector::SessionSyncInspector(SessionRecordingSummary session, DesktopSessionVideoViewModel &model,
    DesktopSessionVideoSectionController &controller, LocalizationService &localization, std::function<void()> onDone,
    QWidget *parent)
    : SessionVideoInspectorBase(model, controller, localization, QStringLiteral("desktop-session-sync-inspector"), parent)
    , m_session(std::move(session))
    , m_onDone(std::move(onDone))
{
    // A third source of rebuilds besides the model and controller, so the detected values follow
    // the analysis. It shares the base's posting and is merged with the other two.
    m_autoSyncChanges = m_model.autoSyncController().addListener([this] { scheduleRebuild(); });
}

// Shows either an audio track or the selected video recording. Audio takes precedence and drops
// the detected methods, the unsaved mark, Save and Discard. Title, offset, jump list and Done are
// common to both.
void SessionSyncInspector::fill(QVBoxLayout *column)
{
    const AppLocalizations &l10n = m_localization.l10n();
    const QList<SessionVideoSegment> group = selectedGroupSegments();
    // An audio recording being aligned takes the clip's place: its name and its own offset.
    const std::optional<SessionAudioTrack> audio = m_controller.alignedAudioTrack();
    // Stays empty when there is neither an audio track nor a selected recording; the title and the
    // remaining sections are still built.
    QString name;
    std::optional<QString> facts;
    if (audio) {
        name = audio->label();
    } else if (!group.isEmpty()) {
        name = sessionVideoClipName(m_model.segments(), group.front().groupId, l10n, m_model.composition().clipOrder());
        QStringList parts;
        // The recording's length: every chapter's, or the first chapter's own when one is unknown.
        if (const std::optional<qint64> duration = sessionVideoRecordingDurationMs(group.front(), m_model.segments());
            duration && *duration > 0)
            parts << formatSessionDuration(std::chrono::milliseconds(*duration));
        parts << l10n.desktopSessionManageFiles(group.size());
        facts = joinedIsolated(parts, QStringLiteral(" · "));
    }
    const std::optional<SessionVideoSyncStatus> status = m_controller.syncStatus();
    // The status trails the title in small type.
    QLabel *trailingStatus = status ? statusLabel(*status, l10n) : nullptr;
    if (trailingStatus) {
        trailingStatus->setObjectName(QStringLiteral("desktop-session-sync-status"));
        trailingStatus->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    }
    column->addWidget(new DesktopInspectorTitle(joinedIsolated({l10n.desktopSessionSyncAligning(), name}, QStringLiteral(" · ")), facts,
        trailingStatus, QStringLiteral("desktop-session-sync-title")));

    // The model's unsaved flag concerns the video offset, so it is ignored while an audio track is
    // being aligned.
    const bool unsaved = !audio && m_model.hasUnsavedSyncOffset();
    QLabel *unsavedLabel = nullptr;
    if (unsaved) {
        unsavedLabel = new QLabel(l10n.desktopSessionUnsavedAlignment());
        unsavedLabel->setObjectName(QStringLiteral("desktop-session-sync-unsaved"));
        QPalette palette = unsavedLabel->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(kTimingOutlier));
        unsavedLabel->setPalette(palette);
    }
    // The automatic methods: what each found for this clip, then run them or see the details.
    if (!audio) {
        const SessionVideoAutoSyncController &autoSync = m_model.autoSyncController();
        column->addWidget(new DesktopInspectorSectionHeader(l10n.detected()));
        // The clip's source decides which methods are listed. With no recording selected the list
        // is empty and the section holds just its two buttons.
        const std::vector<VideoAutoSyncMethod> methods
            = group.isEmpty() ? std::vector<VideoAutoSyncMethod>{} : videoAutoSyncMethodsForClip(group.front().sourceId);
        for (const VideoAutoSyncMethod method : methods) {
            const SessionSyncMethodValue value = sessionSyncMethodValue(method, autoSync, l10n);
            column->addWidget(new DesktopInspectorField(sessionVideoSyncMethodName(method, l10n), value.text, value.color,
                std::nullopt, true, QStringLiteral("desktop-session-sync-method-") + videoAutoSyncMethodName(method)));
        }
        std::weak_ptr<bool> running = m_alive;
        DesktopSessionVideoSectionController *sections = &m_controller;
        // Enabled only when a run is possible and none is in progress, no result is being applied
        // and no offset is being saved. The state is computed here, so it changes with the next
        // rebuild.
        auto *autoButton = inspectorButton(l10n.videoSyncAutoButton(), QStringLiteral("desktop-session-sync-auto"), "text",
            autoSync.canRun() && !autoSync.isRunning() && !autoSync.isApplying() && !m_model.isSavingVideoSyncOffset());
        connect(autoButton, &QPushButton::clicked, this, [sections, running] {
            if (auto a = running.lock(); a && *a)
                startDetached(sections->runAutoSync());
        });
        auto *details = inspectorButton(l10n.videoSyncDetailsTitle(), QStringLiteral("desktop-session-sync-details"), "text");
        connect(details, &QPushButton::clicked, this, [sections, running] {
            if (auto a = running.lock(); a && *a)
                startDetached(sections->openSyncDetails());
        });
        column->addWidget(new DesktopInspectorActions({autoButton, details}));
    }
    column->addWidget(new DesktopInspectorSectionHeader(l10n.desktopSessionSyncOffset(), unsavedLabel));
    // Both offsets are brought to microseconds: the audio mapping already uses them, while the
    // model's milliseconds are multiplied, so -1250 ms becomes -1250000 µs. Widening to 64 bits
    // comes first because an offset of 3600000 ms gives 3600000000, too large for a 32-bit int.
    column->addWidget(new DesktopInspectorField(l10n.analysisTelemetry(),
        formatSignedSeconds(std::chrono::microseconds(
                                audio ? audio->mapping().offsetUs : qint64 {m_model.videoSyncOffsetMs()} * 1000),
            true),
        DesktopColors::of(DesktopColors::primary),
        std::nullopt, true, QStringLiteral("desktop-session-sync-offset")));
    if (status)
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionSyncSource(), sessionVideoSyncStatusLabel(*status, l10n),
            std::nullopt, std::nullopt, false, QStringLiteral("desktop-session-sync-source")));

    column->addWidget(new DesktopInspectorSectionHeader(l10n.desktopSessionSyncJumpTo()));
    const auto entries = sessionSyncJumpEntries(m_session, l10n);
    // A session without chirps or timed laps gets a placeholder row, so the heading is not left
    // with nothing under it.
    if (entries.empty())
        column->addWidget(new DesktopInspectorField(l10n.desktopSessionSyncJumpTo(), QStringLiteral("—"),
            DesktopColors::of(DesktopColors::onSurfaceVariant), std::nullopt, false, QStringLiteral("desktop-session-sync-jump-none")));
    std::weak_ptr<bool> alive = m_alive;
    DesktopSessionVideoSectionController *controller = &m_controller;
    // The times read on the player's clock, where the jump lands; on the session's without a stage.
    for (const SessionSyncJumpEntry &entry : entries)
        column->addWidget(sessionSyncJumpRow(entry, m_controller.stageClockMsFor(entry.atMs).value_or(entry.atMs), [controller, alive, at = entry.atMs] {
            // Seeks by the entry's session time, not by the player time printed on the row. The
            // value is copied into the handler because the entries are local to this function.
            if (auto a = alive.lock(); a && *a)
                startDetached(controller->seekTelemetry(at));
        }));

    // Done just calls the owner's callback; it neither saves nor discards an offset.
    auto *done = inspectorButton(l10n.done(), QStringLiteral("desktop-session-sync-done"), "text");
    connect(done, &QPushButton::clicked, this, [this, alive] {
        if (auto a = alive.lock(); a && *a && m_onDone)
            m_onDone();
    });
    // Aligning an audio track offers no Save or Discard here.
    if (audio) {
        column->addWidget(new DesktopInspectorActions({done}));
        return;
    }
    // Save and Discard are both disabled during a save, so the offset cannot be discarded or saved
    // a second time from here while it is being written.
    const bool saving = m_model.isSavingVideoSyncOffset();
    auto *save = inspectorButton(l10n.save(), QStringLiteral("desktop-session-sync-save"), "filled", unsaved && !saving);
    connect(save, &QPushButton::clicked, this, [controller, alive] {
        if (auto a = alive.lock(); a && *a)
            startDetached(controller->saveSyncOffset());
    });
    auto *discard = inspectorButton(l10n.discard(), QStringLiteral("desktop-session-sync-discard"), "text", unsaved && !saving);
    // Discarding is a plain call that finishes within the click, so it needs no detached
    // coroutine.
    connect(discard, &QPushButton::clicked, this, [controller, alive] {
        if (auto a = alive.lock(); a && *a)
            controller->discardSyncOffset();
    });
    column->addWidget(new DesktopInspectorActions({save, discard, done}));
}

SessionVideoInspectorColumn::SessionVideoInspectorColumn(SessionRecordingSummary session,
    DesktopSessionVideoSectionController &controller, LocalizationService &localization, QWidget *parent)
    : QWidget(parent)
    , m_session(std::move(session))
    , m_controller(controller)
    , m_localization(localization)
{
    setObjectName(QStringLiteral("desktop-session-video-inspector"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Deferred because the tab can be changed from inside the inspector being replaced: its Done
    // button selects the view tab, and refreshing at once would remove that button during its own
    // click. Repeated posts are not merged, but refresh() returns early when nothing has changed.
    auto later = [this] {
        std::weak_ptr<bool> alive = m_alive;
        postToLoop([this, alive] {
            if (auto a = alive.lock(); a && *a)
                refresh();
        });
    };
    m_tabChanges = m_controller.workspaceTab().addListener(later);
    m_controllerChanges = m_controller.addListener(later);
    // Can run directly, unlike the inspectors' first fill, because this class is final and calls
    // no subclass code. The right inspector is in place as soon as construction ends.
    refresh();
}

SessionVideoInspectorColumn::~SessionVideoInspectorColumn()
{
    *m_alive = false;
}

// Compares the wanted tab and model with those last shown and swaps the inspector only when one
// differs.
void SessionVideoInspectorColumn::refresh()
{
    const SessionVideoWorkspaceTab tab = m_controller.workspaceTab().value();
    // Null when no section is attached or the section has no view model; the column is then hidden
    // whatever the tab is.
    DesktopSessionVideoViewModel *model = m_controller.attachedSection() ? m_controller.attachedSection()->viewModel() : nullptr;
    const bool wanted = model && (tab == SessionVideoWorkspaceTab::manage || tab == SessionVideoWorkspaceTab::sync);
    // Keeps the current inspector, which rebuilds itself on model and controller changes. The
    // first call always gets past this, since m_shownTab is still empty and equals no tab.
    if (m_shownTab == tab && m_shownModel == model)
        return;
    // Recorded even when the column ends up hidden, so that further notifications for the same
    // state return early. The model pointer is part of the state because an inspector holds a
    // reference to its model and cannot be moved to another.
    m_shownTab = tab;
    m_shownModel = model;
    clearLayoutForRebuild(m_column);
    // Reset together with the layout, so inspector() returns null while nothing is shown and does
    // not point at the removed widget.
    m_inspector = nullptr;
    setVisible(wanted);
    if (!wanted)
        return;
    DesktopSessionVideoSectionController *controller = &m_controller;
    if (tab == SessionVideoWorkspaceTab::manage) {
        std::weak_ptr<bool> alive = m_alive;
        m_inspector = new SessionManageInspector(*model, m_controller, m_localization, [controller, model, alive](const QString &groupId) {
            // Aligning a recording selects it for syncing, then shows the sync tab. The column
            // goes before the section that owns the model, so a live column means a live model.
            startDetached([](DesktopSessionVideoSectionController *controller, DesktopSessionVideoViewModel *model,
                              std::weak_ptr<bool> alive, QString groupId) -> QCoro::Task<> {
                co_await model->selectVideoSyncGroup(groupId);
                // Checked again after the await, because the column may have been destroyed while
                // the selection was in progress. The flag comes in as a parameter, so it can be
                // read without touching the column.
                if (auto a = alive.lock(); a && *a)
                    controller->selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
            }(controller, model, alive, groupId));
        });
    } else {
        // The session is copied, since the column may have to build this inspector again later.
        // Done switches to the view tab, and the refresh that follows hides the column.
        m_inspector = new SessionSyncInspector(m_session, *model, m_controller, m_localization,
            [controller] { controller->selectWorkspaceTab(SessionVideoWorkspaceTab::view); });
    }
    // The layout makes the column the inspector's parent, so the column owns it from here on.
    m_column->addWidget(m_inspector);
}

} // namespace quintrel
