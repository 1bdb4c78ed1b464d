/*
 * Decides what can be exported from a day's sessions and queues it, either as one optimal lap of a
 * group or as all exportable sessions in turn. The constructor forms the groups, and load() starts
 * the layout list, the session checks and the opening of the selected group side by side. In the
 * optimal scopes the state queries read the session export model of the selected group; in the
 * all-sessions scope they read m_checks. enqueue() goes through canExport() and then takes one of
 * the two paths. The coroutines hold shared_from_this(), so the object must be owned by a
 * shared_ptr.
 */
#include "apps/desktop/features/export/desktop_day_export_view_model.h"

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/domain_labels.h"

#include <exception>
#include <utility>

namespace quintrel {

namespace {

AppLogger &dayExportLog()
{
    return AppLog::of("desktop.video_export");
}

// Has to be called from inside a catch block, because it picks up the exception through
// std::current_exception().
void reportDayExportFailure(const QString &code, Json fields = Json::object())
{
    logbridge::reportable(QStringLiteral("desktop.video_export"), std::current_exception(), code, code, std::move(fields));
}

// Logs an unset choice as JSON null, which keeps it apart from an explicit false.
Json dayExportOptionalBool(const std::optional<bool> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Picks the session with the shortest counting lap. With bests of 92100, none, 91800 and 91800 ms
// it returns the third: sessions without a counting lap are passed over and the strict comparison
// keeps the earlier of two equals. If no session has such a lap the first one is returned, so the
// bucket must not be empty.
SessionRecordingSummary dayFastestSession(const QList<SessionRecordingSummary> &bucket)
{
    std::optional<qint64> best;
    const SessionRecordingSummary *fastest = nullptr;
    for (const SessionRecordingSummary &session : bucket) {
        const auto lap = bestCountingLap(session);
        if (!lap)
            continue;
        if (!best || lap->durationMs < *best) {
            best = lap->durationMs;
            fastest = &session;
        }
    }
    return fastest ? *fastest : bucket.first();
}

// Walks the sessions in order and asks for the day each one belongs to, so groups appear in the
// order of their first session in the list.
QList<DesktopDayOptimalGroup> dayOptimalGroupsOf(const QList<SessionRecordingSummary> &sessions,
                                                 const DesktopDayExportServices &services)
{
    QSet<QString> layoutIds;
    for (const SessionRecordingSummary &session : sessions) {
        // An absent layout id counts as one value of its own.
        layoutIds.insert(session.layoutId ? QStringLiteral("id:") + *session.layoutId : QStringLiteral("none"));
    }
    QList<DesktopDayOptimalGroup> groups;
    QSet<QString> grouped;
    for (const SessionRecordingSummary &session : sessions) {
        if (grouped.contains(session.storageKey()))
            continue;
        const DayOptimalLapDay day = services.dayOf ? services.dayOf(session, sessions) : DayOptimalLapDay{{session}};
        // Members are marked before the day is judged, so a day that is turned down is not worked
        // out again for its other sessions.
        for (const SessionRecordingSummary &member : day.sessions)
            grouped.insert(member.storageKey());
        // The rule every screen that offers a day's optimal lap keeps: another session in it.
        if (!day.hasOwnOptimalLap())
            continue;
        const QList<SessionRecordingSummary> bucket(day.sessions.begin(), day.sessions.end());
        const SessionRecordingSummary &first = bucket.first();
        QString label = services.carDisplayName ? services.carDisplayName(first.carName) : first.carName;
        // The layout is added to the car name only when the whole list covers two or more layouts.
        // It counts all sessions, not just those that end up in a group, and falls back to the
        // track name when there is no layout name.
        if (layoutIds.size() >= 2) {
            label = joinedIsolated(
                {label, (services.layoutDisplayName ? services.layoutDisplayName(first) : first.layoutName).value_or(first.trackName)},
                QStringLiteral(" · "));
        }
        groups << DesktopDayOptimalGroup {label, dayFastestSession(bucket)};
    }
    return groups;
}

} // namespace

// Members are initialised in the order of their declaration, whatever the order here: m_services
// and m_sessions must be declared before m_groups, and m_groups before m_scope, since each is
// computed from the ones before it.
DesktopDayExportViewModel::DesktopDayExportViewModel(DesktopDayExportServices services, QList<SessionRecordingSummary> sessions)
    : m_services(std::move(services))
    , m_sessions(std::move(sessions))
    , m_groups(dayOptimalGroupsOf(m_sessions, m_services))
    , m_scope(m_groups.isEmpty() ? DesktopDayExportScope::allSessions : DesktopDayExportScope::dayOptimal)
{
}

DesktopDayExportViewModel::~DesktopDayExportViewModel()
{
    if (!m_disposed)
        dispose();
}

// Passes on a change of this object or of an opened model, and goes quiet after dispose().
void DesktopDayExportViewModel::relay()
{
    if (!m_disposed)
        notifyListeners();
}

void DesktopDayExportViewModel::startTask(QCoro::Task<> task)
{
    // The task moves into the wrapper's own coroutine frame and stays there until it has finished,
    // although the caller drops the wrapper. The lambda captures nothing because the closure is a
    // temporary that is gone once the wrapper suspends.
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

std::optional<DesktopDayOptimalGroup> DesktopDayExportViewModel::selectedGroup() const
{
    if (m_groupIndex < 0 || m_groupIndex >= m_groups.size())
        return std::nullopt;
    return m_groups[m_groupIndex];
}

std::shared_ptr<DesktopSessionExportViewModel> DesktopDayExportViewModel::optimalModel() const
{
    // value() yields a null pointer for a group that has not been opened, so null here means "no
    // model yet" as well as "no such group".
    const auto opened = m_openedGroups.value(m_groupIndex);
    return opened ? opened->model : nullptr;
}

std::optional<DesktopDayOptimalExportSummary> DesktopDayExportViewModel::preparation() const
{
    const auto model = optimalModel();
    return model ? model->dayOptimalPreparation() : std::nullopt;
}

int DesktopDayExportViewModel::exportableSessionCount() const
{
    // Zero also stands for checks that are still running; isChecking() tells the two apart.
    if (!m_checks)
        return 0;
    int count = 0;
    for (const DesktopDaySessionCheck &check : *m_checks)
        count += check.blocker ? 0 : 1;
    return count;
}

// In the all-sessions scope this lasts until m_checks is filled. In the optimal scopes it lasts
// until the selected group has a model that has settled.
bool DesktopDayExportViewModel::isChecking() const
{
    if (!isOptimalScope())
        return !m_checks.has_value();
    // Without groups nothing will be opened, so waiting would not end; blocker() then reports the
    // optimal lap as unavailable.
    if (m_groups.isEmpty())
        return false;
    const auto model = optimalModel();
    if (!model || model->resolvingOptimalLaps() || model->checking())
        return true;
    // Covers a model that is idle but has not reached an optimal scope, as when
    // openSelectedGroup() notifies before it resolves the laps. It counts as checking until the
    // model reports the requested optimal as unavailable.
    if (!model->optimalScope())
        return !model->requestedOptimalUnavailable();
    return false;
}

std::optional<DesktopExportCheckBlocker> DesktopDayExportViewModel::blocker() const
{
    // Reports nothing while the checks run, so a provisional state does not show up as a reason.
    if (!isOptimalScope() || isChecking())
        return std::nullopt;
    const auto model = optimalModel();
    if (!model || model->requestedOptimalUnavailable())
        return DesktopExportCheckBlocker::optimalLapUnavailable;
    return model->blocker();
}

std::optional<DesktopExportFootageUnavailability> DesktopDayExportViewModel::missingSource() const
{
    const auto model = optimalModel();
    // Going through blocker() keeps this empty in the all-sessions scope and during checks, even
    // if the model already has a reason of its own.
    if (blocker() != DesktopExportCheckBlocker::sourceFileMissing || !model
        || model->blocker() != DesktopExportCheckBlocker::sourceFileMissing)
        return std::nullopt;
    return model->footageUnavailability();
}

bool DesktopDayExportViewModel::isDayOptimalUnfilmed() const
{
    const auto prepared = preparation();
    // A plan without issues that had to substitute even one sector counts as unfilmed. canExport()
    // refuses it for the day's optimal lap but not for the video optimal.
    return prepared && !prepared->hasIssue && prepared->hasPlan && prepared->substitutedSectors > 0;
}

bool DesktopDayExportViewModel::isEnqueuing() const
{
    const auto model = optimalModel();
    // Independent of the scope: while the selected group's model is queuing, the all-sessions
    // export is held back too, and the other way round.
    return m_enqueuingAll || (model && model->enqueueing());
}

bool DesktopDayExportViewModel::enqueueFailed() const
{
    const auto model = optimalModel();
    return isOptimalScope() && model && model->enqueueFailed();
}

std::optional<QString> DesktopDayExportViewModel::alreadyExportingTo() const
{
    const auto model = optimalModel();
    if (!isOptimalScope() || !model)
        return std::nullopt;
    return model->alreadyExportingTo();
}

bool DesktopDayExportViewModel::canExport() const
{
    if (isChecking() || isEnqueuing())
        return false;
    switch (m_scope) {
    case DesktopDayExportScope::dayOptimal:
        return !blocker() && !isDayOptimalUnfilmed();
    case DesktopDayExportScope::videoOptimal:
        return !blocker();
    case DesktopDayExportScope::allSessions:
        break;
    }
    return exportableSessionCount() > 0;
}

DesktopExportLayoutPtr DesktopDayExportViewModel::selectedLayout() const
{
    // The chosen layout applies to every group; without a choice each group shows the snapshot
    // taken when it was opened.
    if (m_chosenLayout)
        return m_chosenLayout;
    const auto opened = m_openedGroups.value(m_groupIndex);
    return opened ? opened->snapshot : nullptr;
}

QList<DesktopExportLayoutPtr> DesktopDayExportViewModel::layoutChoices() const
{
    QList<DesktopExportLayoutPtr> all = m_layouts;
    // Added last so that the layout in use is among the choices even if the list lacks it, and
    // replaces a listed one with the same id. Layouts A and B with a selected newer A give the
    // newer A, then B.
    if (const auto selected = selectedLayout())
        all << selected;
    QList<DesktopExportLayoutPtr> choices;
    QHash<QString, int> positions;
    for (const DesktopExportLayoutPtr &layout : std::as_const(all)) {
        if (!layout)
            continue;
        const auto at = positions.constFind(layout->id);
        if (at != positions.constEnd()) {
            choices[*at] = layout; // the last document keeps the first position
        } else {
            positions.insert(layout->id, int(choices.size()));
            choices << layout;
        }
    }
    return choices;
}

// An explicit choice wins in every scope. Otherwise an optimal export follows its layout, or is
// false without one, while the all-sessions scope has no single layout to ask and returns no
// value.
std::optional<bool> DesktopDayExportViewModel::startWithIntroTitle() const
{
    if (m_introTitle)
        return m_introTitle;
    if (!isOptimalScope())
        return std::nullopt;
    const auto layout = selectedLayout();
    return layout ? layoutHasVisibleIntroTitle(*layout) : false;
}

std::optional<int> DesktopDayExportViewModel::layoutIntroSeconds() const
{
    const auto layout = selectedLayout();
    if (!isOptimalScope() || !layout)
        return std::nullopt;
    return layoutIntroTitleSeconds(*layout);
}

QCoro::Task<> DesktopDayExportViewModel::load()
{
    auto keepAlive = shared_from_this();
    // QCoro tasks start when they are called, so all three are under way before the first is
    // awaited, and a slow layout list does not delay the checks.
    auto layouts = loadLayouts();
    auto checks = checkSessions();
    auto opening = openSelectedGroup();
    co_await std::move(layouts);
    co_await std::move(checks);
    co_await std::move(opening);
}

void DesktopDayExportViewModel::selectScope(DesktopDayExportScope scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    m_outcome.reset();
    relay();
    // Does nothing when the new scope is all sessions or the group is already open or opening.
    startTask(openSelectedGroup());
}

void DesktopDayExportViewModel::selectGroup(int index)
{
    if (index == m_groupIndex || index < 0 || index >= m_groups.size())
        return;
    m_groupIndex = index;
    relay();
    startTask(openSelectedGroup());
}

void DesktopDayExportViewModel::selectLayout(DesktopExportLayoutPtr layout)
{
    if (!layout)
        return;
    // Compares with an earlier explicit choice only. Picking the layout that a group already shows
    // from its snapshot still counts as a choice and then applies to all groups.
    const std::optional<QString> chosenId = m_chosenLayout ? std::optional<QString>(m_chosenLayout->id) : std::nullopt;
    if (chosenId == layout->id)
        return;
    m_chosenLayout = std::move(layout);
    relay();
    // All opened groups are checked again, not just the selected one, because their providers all
    // return the chosen layout from now on.
    for (const auto &opened : std::as_const(m_openedGroups))
        startTask(opened->model->refreshPreflight());
}

void DesktopDayExportViewModel::setStartWithIntroTitle(std::optional<bool> value)
{
    // Compares with the effective value: if the layout already shows a title, setting true stores
    // nothing and the setting goes on following the layout.
    if (m_enqueuingAll || value == startWithIntroTitle())
        return;
    m_introTitle = value;
    m_outcome.reset();
    dayExportLog().info(QStringLiteral("Day export intro title chosen"), {{"introTitle", dayExportOptionalBool(value)}});
    relay();
}

void DesktopDayExportViewModel::setIncludeInAndOutLaps(bool value)
{
    if (m_enqueuingAll || value == m_includeInAndOutLaps)
        return;
    m_includeInAndOutLaps = value;
    m_outcome.reset();
    // Dropping the old results makes isChecking() true and canExport() false until the sessions
    // are checked against the new setting.
    m_checks.reset();
    relay();
    startTask(checkSessions());
}

QCoro::Task<> DesktopDayExportViewModel::checkSessions()
{
    auto keepAlive = shared_from_this();
    // Marks this run as the latest. If the setting changes twice in quick succession, the earlier
    // run finds a higher number when it ends and leaves the results alone.
    const int generation = ++m_checkGeneration;
    // The setting and the list are copied before the first wait, so one run judges all sessions by
    // the same values.
    const bool includeInAndOut = m_includeInAndOutLaps;
    const QList<SessionRecordingSummary> sessions = m_sessions;
    QList<DesktopDaySessionCheck> checks;
    int timedLapsUnfilmed = 0;
    for (const SessionRecordingSummary &session : sessions) {
        const SessionVideoExportTarget target = SessionVideoExportTarget::wholeSession(includeInAndOut, session.laps);
        DesktopDaySessionCheck check {std::nullopt, session};
        try {
            auto result = co_await m_services.check(session, target);
            check.blocker = result.blocker;
            if (result.timedLapsUnfilmed(target))
                ++timedLapsUnfilmed;
        } catch (...) {
            reportDayExportFailure(QStringLiteral("export_preflight_failed"), {{"session", session.id}});
            // A check that throws blocks only its own session, which is then left out of the count
            // and of the export; the loop goes on with the rest.
            check.blocker = DesktopExportCheckBlocker::noLinkedFootage;
        }
        checks << check;
    }
    if (m_disposed || generation != m_checkGeneration)
        co_return;
    // Stored before the log line because exportableSessionCount() reads m_checks.
    m_checks = checks;
    m_timedLapsUnfilmedCount = timedLapsUnfilmed;
    dayExportLog().info(QStringLiteral("Day export sessions checked."),
                        {{"sessions", checks.size()},
                         {"include_in_and_out_laps", includeInAndOut},
                         {"with_video", exportableSessionCount()},
                         {"timed_laps_unfilmed", timedLapsUnfilmed},
                         {"day_optimal_groups", m_groups.size()}});
    notifyListeners();
}

QCoro::Task<> DesktopDayExportViewModel::loadLayouts()
{
    auto keepAlive = shared_from_this();
    try {
        auto layouts = co_await m_services.layoutChoices();
        if (m_disposed)
            co_return;
        m_layouts = layouts;
        notifyListeners();
    } catch (...) {
        // After a failure m_layouts stays as it was, and layoutChoices() can still offer the
        // selected layout.
        reportDayExportFailure(QStringLiteral("day_export_layouts_failed"));
    }
}

QCoro::Task<> DesktopDayExportViewModel::openSelectedGroup()
{
    auto keepAlive = shared_from_this();
    // The selection can move on during the waits below, so the index is fixed here and the result
    // is filed under the group it was started for.
    const int index = m_groupIndex;
    const auto group = selectedGroup();
    if (!isOptimalScope() || !group || m_openedGroups.contains(index) || m_openingGroups.contains(index))
        co_return;
    // Keeps a second call for the same group from building another model while this one waits. It
    // is taken out again on each way out, so a group whose model could not be created can be tried
    // again.
    m_openingGroups.insert(index);

    DesktopExportLayoutPtr snapshot;
    try {
        auto loaded = co_await m_services.layoutSnapshotFor(group->session);
        snapshot = loaded;
    } catch (...) {
        reportDayExportFailure(QStringLiteral("day_optimal_layout_snapshot_failed"), {{"session", group->session.id}});
        // Falls back to the default landscape layout, or to none if the services have no default.
        snapshot = m_services.defaultLandscapeLayout ? m_services.defaultLandscapeLayout() : nullptr;
    }
    if (m_disposed) {
        m_openingGroups.remove(index);
        co_return;
    }
    try {
        // A later layout choice reaches the model through the provider.
        std::weak_ptr<DesktopDayExportViewModel> weak = weak_from_this();
        // The weak pointer avoids a cycle: this object owns the model, and the model is given the
        // provider. A strong pointer there could keep both alive for good.
        DesktopExportLayoutSnapshot provider = [weak, snapshot]() -> DesktopExportLayoutPtr {
            const auto self = weak.lock();
            return self && self->m_chosenLayout ? self->m_chosenLayout : snapshot;
        };
        DesktopSessionExportOptions options;
        options.initialOptimal = DesktopOptimalExportScope::dayOptimal;
        auto model = m_services.createSessionModel(group->session, std::move(provider), options);
        auto opened = std::make_shared<OpenedGroup>();
        opened->model = model;
        opened->snapshot = snapshot;
        // Captures a plain this, which is why dispose() cancels the subscription.
        opened->relay = model->addListener([this] { relay(); });
        // Filed before the laps are resolved, so that listeners can follow the progress and
        // dispose() reaches the model during the wait.
        m_openedGroups.insert(index, opened);
        relay();
        co_await model->resolveOptimalLaps();
    } catch (...) {
        reportDayExportFailure(QStringLiteral("day_optimal_open_failed"), {{"session", group->session.id}});
    }
    m_openingGroups.remove(index);
}

// Returns the id from the model in the optimal scopes. The all-sessions path returns no value,
// whether or not anything was queued; its result is in m_outcome. Only one of the two choosers is
// used per call.
QCoro::Task<std::optional<QString>> DesktopDayExportViewModel::enqueue(DesktopExportFileChooser chooseFile,
                                                                       DesktopExportFolderChooser chooseFolder,
                                                                       SessionVideoOverlayLabels labels,
                                                                       SessionVideoExportJobText texts)
{
    auto keepAlive = shared_from_this();
    if (!canExport())
        co_return std::nullopt;
    if (isOptimalScope()) {
        const auto model = optimalModel();
        if (!model)
            co_return std::nullopt;
        // Handed over at the last moment because the model was created without this choice.
        model->setStartWithIntroTitle(startWithIntroTitle());
        auto id = co_await model->enqueue(std::move(chooseFile), std::move(labels), std::move(texts));
        co_return id;
    }
    co_await enqueueAllSessions(std::move(chooseFolder), std::move(labels), std::move(texts));
    co_return std::nullopt;
}

QCoro::Task<> DesktopDayExportViewModel::enqueueAllSessions(DesktopExportFolderChooser chooseFolder,
                                                            SessionVideoOverlayLabels labels, SessionVideoExportJobText texts)
{
    auto keepAlive = shared_from_this();
    // The sessions and both settings are copied before the folder panel opens, so the run keeps to
    // what was on offer when it was started.
    QList<SessionRecordingSummary> exportable;
    if (m_checks) {
        for (const DesktopDaySessionCheck &check : std::as_const(*m_checks)) {
            if (!check.blocker)
                exportable << check.session;
        }
    }
    const bool includeInAndOut = m_includeInAndOutLaps;
    const std::optional<bool> intro = startWithIntroTitle();
    // Set before the panel opens: canExport() then refuses a second export, and the setters for
    // the intro title and for in and out laps ignore changes until the run is over.
    m_enqueuingAll = true;
    m_outcome.reset();
    relay();

    try {
        auto folder = co_await chooseFolder();
        if (!folder) {
            dayExportLog().info(QStringLiteral("Day export abandoned at the folder panel."), {{"sessions", exportable.size()}});
        } else {
            dayExportLog().info(QStringLiteral("Day export of all sessions started."),
                                {{"sessions", exportable.size()},
                                 {"include_in_and_out_laps", includeInAndOut},
                                 {"intro_title", dayExportOptionalBool(intro)}});
            DayVideoExportOutcome outcome;
            const QString chosenFolder = *folder;
            for (int i = 0; i < exportable.size(); ++i) {
                const SessionRecordingSummary session = exportable[i];
                // The first number is the count of sessions already dealt with. Three sessions
                // give 0, 1 and 2 of 3, and the progress is cleared afterwards without reaching 3
                // of 3.
                m_progress = DayVideoExportProgress {i, int(exportable.size())};
                relay();
                std::shared_ptr<DesktopSessionExportViewModel> model;
                // Shared with the chooser below so that the claimed path can still be read here
                // after the model has failed or thrown.
                auto claimed = std::make_shared<std::optional<QString>>();
                bool queued = false;
                try {
                    auto snapshot = co_await m_services.layoutSnapshotFor(session);
                    DesktopSessionExportOptions options;
                    options.includeInAndOutLaps = includeInAndOut;
                    options.startWithIntroTitle = intro;
                    // Each session uses its own layout snapshot; the layout chosen for the optimal
                    // lap plays no part in this run.
                    model = m_services.createSessionModel(session, [snapshot] { return snapshot; }, options);
                    auto claimIn = m_services.claimIn;
                    // Stands in for the file panel: it claims a path in the chosen folder under
                    // the suggested name. Without claimIn it returns no path.
                    DesktopExportFileChooser claiming = [claimIn, chosenFolder,
                                                         claimed](QString suggested) -> QCoro::Task<std::optional<QString>> {
                        std::optional<QString> path;
                        if (claimIn) {
                            auto claiming = claimIn(chosenFolder, suggested);
                            path = co_await std::move(claiming);
                        }
                        *claimed = path;
                        co_return path;
                    };
                    auto id = co_await model->enqueue(std::move(claiming), labels, texts);
                    if (id) {
                        queued = true;
                        ++outcome.queued;
                    } else if (model->blocker()) {
                        ++outcome.skipped;
                    } else {
                        outcome.failures << DayVideoExportFailure {session.id, std::nullopt};
                    }
                } catch (...) {
                    reportDayExportFailure(QStringLiteral("day_export_session_failed"), {{"session", session.id}});
                    // One failing session is recorded with its error type and the loop goes on to
                    // the next.
                    outcome.failures << DayVideoExportFailure {session.id, logbridge::failureTypeName(std::current_exception())};
                }
                // These models are not kept in m_openedGroups, so dispose() would not reach them.
                // The pointer is null if the layout or the model could not be obtained.
                if (model)
                    model->dispose();
                if (!queued && claimed->has_value()) {
                    // The claim of an export that was not queued goes again.
                    if (const int error = discardDesktopSaveClaim(**claimed); error != 0) {
                        dayExportLog().debug(QStringLiteral("Unqueued export placeholder not removed."),
                                             {{"os_error", error}});
                    }
                }
            }
            // Set only once a folder was chosen and the loop has ended; a cancelled panel leaves
            // the outcome empty.
            m_outcome = outcome;
            dayExportLog().info(QStringLiteral("Day export of all sessions finished."),
                                {{"queued", outcome.queued},
                                 {"skipped", outcome.skipped},
                                 {"failures", outcome.failures.size()}});
        }
    } catch (...) {
        reportDayExportFailure(QStringLiteral("day_export_session_failed"));
    }
    // Reached after success, cancellation and a caught exception alike; otherwise isEnqueuing()
    // would stay true and block every later export.
    m_enqueuingAll = false;
    m_progress.reset();
    relay();
}

void DesktopDayExportViewModel::dispose()
{
    // Set first so that relay() ignores anything the models announce while they are being closed.
    // Each subscription is cancelled before its model is disposed, and the base class comes last.
    m_disposed = true;
    for (const auto &opened : std::as_const(m_openedGroups)) {
        opened->relay.cancel();
        opened->model->dispose();
    }
    ChangeNotifier::dispose();
}

} // namespace quintrel
