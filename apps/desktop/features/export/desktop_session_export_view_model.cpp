/*
 * Keeps the state of a session's video export: which part of the session is chosen, whether
 * footage covers it, and the hand-over to the queue. A changed choice clears the last enqueue
 * outcome, notifies and starts a detached footage check, whose result is stored only while it is
 * still the newest. Optimal laps are looked up once and may then select the choice the export was
 * opened for, unless a choice was made first. Enqueueing fixes the target, checks it again through
 * the prepared hand-over, asks for a file and queues the job. Coroutines hold a shared reference
 * to the object, so it must be owned by a shared_ptr, and they look at the disposed flag before
 * publishing results after a wait.
 */
#include "apps/desktop/features/export/desktop_session_export_view_model.h"

#include "quintrel_core/platform/start_detached.h"

#include "quintrel_core/features/video_overlay/domain/intro_title_timeline.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <exception>
#include <utility>

namespace quintrel {

namespace {

AppLogger &sessionExportLog()
{
    return AppLog::of("desktop.video_export");
}

// The local key wins over the id when there is one, so sessions must be compared through this
// function and not by id alone.
QString sessionExportSessionKey(const SessionRecordingSummary &session)
{
    return session.localKey.value_or(session.id);
}

Json sessionExportLapNumberOrNull(const std::optional<int> &number)
{
    return number ? Json(*number) : Json(nullptr);
}

} // namespace

QString desktopOptimalExportScopeName(DesktopOptimalExportScope scope)
{
    return scope == DesktopOptimalExportScope::sessionOptimal ? QStringLiteral("sessionOptimal")
                                                              : QStringLiteral("dayOptimal");
}

// True only when a whole-video target without in and out laps was refused because its lap video is
// unavailable. The same blocker for a single lap, or for the whole session with in and out laps,
// gives false.
bool DesktopExportFootageCheck::timedLapsUnfilmed(const SessionVideoExportTarget &target) const
{
    return target.type == SessionVideoExportTargetType::wholeVideo && !target.includeInAndOutLaps
        && blocker == DesktopExportCheckBlocker::targetNotCovered
        && failureReason == SessionVideoExportFailureReason::lapVideoUnavailable;
}

// Stores its arguments and starts nothing: the coroutines call shared_from_this(), which cannot
// work until a shared_ptr owns the finished object. The initial optimal scope is only a wish,
// tried when the optimal laps have been resolved.
DesktopSessionExportViewModel::DesktopSessionExportViewModel(DesktopSessionExportServices services,
                                                             DesktopExportLayoutSnapshot layoutSnapshot,
                                                             SessionRecordingSummary session,
                                                             DesktopSessionExportOptions options)
    : m_services(std::move(services))
    , m_layoutSnapshot(std::move(layoutSnapshot))
    , m_session(std::move(session))
    , m_initialOptimal(options.initialOptimal)
    , m_includeInAndOutLaps(options.includeInAndOutLaps)
    , m_introTitleChoice(options.startWithIntroTitle)
{
}

// Has no value until a day-optimal check has delivered its summary, and also when that summary
// carries no headline lap time.
std::optional<qint64> DesktopSessionExportViewModel::dayOptimalLapMs() const
{
    return m_dayOptimal ? m_dayOptimal->headlineLapMs : std::nullopt;
}

const QList<SessionLapSummary> &DesktopSessionExportViewModel::lapRangeLaps() const
{
    // The candidates are worked out on the first call and kept, so the index arithmetic of the
    // range setters always refers to the same list in the same order.
    if (!m_lapRangeLaps)
        m_lapRangeLaps = SessionVideoExportLapRange::candidates(m_session.laps);
    return *m_lapRangeLaps;
}

// Finds the lap by equality and returns its position, or -1 when it is no candidate. Range ends
// are compared by this position, not by lap number.
int DesktopSessionExportViewModel::candidateIndex(const SessionLapSummary &lap) const
{
    const QList<SessionLapSummary> &laps = lapRangeLaps();
    for (int i = 0; i < laps.size(); ++i) {
        if (laps[i] == lap)
            return i;
    }
    return -1;
}

std::optional<SessionLapSummary> DesktopSessionExportViewModel::lapRangeFrom() const
{
    if (m_rangeStart)
        return m_rangeStart;
    if (!offersLapRange())
        return std::nullopt;
    // Without an explicit start the range opens on the first candidate, and without an explicit
    // end on the second. With candidates A, B, C, D an untouched range is therefore A to B.
    return lapRangeLaps().at(0);
}

std::optional<SessionLapSummary> DesktopSessionExportViewModel::lapRangeTo() const
{
    if (m_rangeEnd)
        return m_rangeEnd;
    if (!offersLapRange())
        return std::nullopt;
    return lapRangeLaps().at(1);
}

// Gives a range only when both ends are known, whether picked or defaulted. Callers must handle
// none, as happens when no range is on offer and nothing was picked.
std::optional<SessionVideoExportLapRange> DesktopSessionExportViewModel::lapRange() const
{
    const auto from = lapRangeFrom();
    const auto to = lapRangeTo();
    if (!from || !to)
        return std::nullopt;
    return SessionVideoExportLapRange::spanning({*from, *to});
}

bool DesktopSessionExportViewModel::startWithIntroTitle() const
{
    // An explicit choice, on or off, beats the layout. Otherwise a layout snapshot is requested on
    // each call, and a missing snapshot function or a null layout means no intro title.
    if (m_introTitleChoice)
        return *m_introTitleChoice;
    const auto layout = m_layoutSnapshot ? m_layoutSnapshot() : nullptr;
    return layout && layoutHasVisibleIntroTitle(*layout);
}

std::optional<int> DesktopSessionExportViewModel::layoutIntroSeconds() const
{
    const auto layout = m_layoutSnapshot ? m_layoutSnapshot() : nullptr;
    return layout ? layoutIntroTitleSeconds(*layout) : std::nullopt;
}

bool DesktopSessionExportViewModel::hasTimedLaps() const
{
    return timedLapsExportWindow(m_session.laps).has_value();
}

// Builds the target from the current choice, testing range, session optimal, day optimal and
// single lap in that order. A choice whose data is absent falls through to the next test, ending
// at the whole session. The in-and-out-laps setting matters only for that last case, while the
// intro title applies to every target.
SessionVideoExportTarget DesktopSessionExportViewModel::currentTarget() const
{
    const bool intro = startWithIntroTitle();
    if (m_lapRangeSelected) {
        if (const auto range = lapRange())
            return SessionVideoExportTarget::lapRangeOf(*range, intro);
    }
    if (m_optimalScope == DesktopOptimalExportScope::sessionOptimal && m_sessionOptimalPlan)
        return m_sessionOptimalPlan->exportTarget().withStartWithIntroTitle(intro);
    // The day-optimal target is its plan's; the export root builds the request from the preparation.
    if (m_optimalScope == DesktopOptimalExportScope::dayOptimal && m_dayOptimal && m_dayOptimal->exportTarget)
        return m_dayOptimal->exportTarget->withStartWithIntroTitle(intro);
    if (m_selectedLap)
        return SessionVideoExportTarget::lap(*m_selectedLap, intro);
    return SessionVideoExportTarget::wholeSession(m_includeInAndOutLaps, m_session.laps, intro);
}

void DesktopSessionExportViewModel::notifyUnlessDisposed()
{
    if (!m_disposed)
        notifyListeners();
}

void DesktopSessionExportViewModel::startCheck()
{
    // The check runs on its own and the caller does not wait for it. Several can overlap after
    // quick changes; the generation counter in refreshPreflight() settles which one counts.
    startDetached(refreshPreflight());
}

// Lap, optimal scope and range flag are replaced together, which keeps the kinds of choice
// exclusive: picking a lap also drops an optimal scope or a range.
void DesktopSessionExportViewModel::choose(Choice choice)
{
    const Choice current {m_selectedLap, m_optimalScope, m_lapRangeSelected};
    // Set before the comparison, so that picking what is already selected still counts as a choice
    // and keeps runOptimalLaps() from switching to the initial optimal lap.
    m_choiceMade = true;
    if (choice == current)
        return;
    m_selectedLap = choice.lap;
    m_optimalScope = choice.optimal;
    m_lapRangeSelected = choice.lapRange;
    m_enqueueFailed = false;
    m_alreadyExportingTo.reset();
    notifyUnlessDisposed();
    startCheck();
}

void DesktopSessionExportViewModel::selectWholeVideo()
{
    // An empty choice means the whole session: no lap, no optimal scope and no range.
    choose({});
}

void DesktopSessionExportViewModel::selectLap(const SessionLapSummary &lap)
{
    choose({lap, std::nullopt, false});
}

void DesktopSessionExportViewModel::selectLapRange()
{
    if (offersLapRange())
        choose({std::nullopt, std::nullopt, true});
}

void DesktopSessionExportViewModel::selectOptimalLap()
{
    if (m_sessionOptimalPlan)
        choose({std::nullopt, DesktopOptimalExportScope::sessionOptimal, false});
}

void DesktopSessionExportViewModel::selectDayOptimal()
{
    // Needs only the offer, not a prepared summary. The check that this choice starts is what
    // delivers the summary, and enqueue() refuses a day-optimal export until it is there.
    if (m_dayOptimalOffered)
        choose({std::nullopt, DesktopOptimalExportScope::dayOptimal, false});
}

void DesktopSessionExportViewModel::setLapRangeFrom(const SessionLapSummary &lap)
{
    const int index = candidateIndex(lap);
    // The last candidate cannot start a range, because at least one candidate must follow it. The
    // range also stays put while an export is being enqueued.
    if (index < 0 || index == lapRangeLaps().size() - 1 || m_enqueueing)
        return;
    const auto to = lapRangeTo();
    const int toIndex = to ? candidateIndex(*to) : -1;
    m_rangeStart = lap;
    // An end at or before the new start moves to the candidate right after it. With A, B, C, D and
    // the range A to B, starting at C (index 2) finds the end at index 1 and moves it to D;
    // starting at A leaves B alone.
    if (toIndex <= index)
        m_rangeEnd = lapRangeLaps().at(index + 1);
    afterRangeChange();
}

void DesktopSessionExportViewModel::setLapRangeTo(const SessionLapSummary &lap)
{
    const int index = candidateIndex(lap);
    const auto from = lapRangeFrom();
    // An end at or before the start is ignored, and the start is not moved to make room. With a
    // range starting at B (index 1), picking A or B does nothing, while C or D is accepted.
    if (index < 0 || !from || index <= candidateIndex(*from) || m_enqueueing)
        return;
    m_rangeEnd = lap;
    afterRangeChange();
}

void DesktopSessionExportViewModel::afterRangeChange()
{
    const auto range = lapRange();
    sessionExportLog().debug(QStringLiteral("Export lap range chosen"),
                             {{"session", m_session.id},
                              {"first", range ? Json(range->firstLapNumber()) : Json(nullptr)},
                              {"last", range ? Json(range->lastLapNumber()) : Json(nullptr)}});
    // Touching an end also selects the range. When it is already selected, choose() would see an
    // unchanged choice, since that holds no range ends, and return early; the reset, notification
    // and check are therefore done below.
    if (!m_lapRangeSelected) {
        choose({std::nullopt, std::nullopt, true});
        return;
    }
    m_enqueueFailed = false;
    m_alreadyExportingTo.reset();
    notifyUnlessDisposed();
    startCheck();
}

void DesktopSessionExportViewModel::setIncludeInAndOutLaps(bool value)
{
    // An unchanged value is dropped here, which avoids a needless check, and a change is ignored
    // while an export is being enqueued.
    if (value == m_includeInAndOutLaps || m_enqueueing)
        return;
    m_includeInAndOutLaps = value;
    m_enqueueFailed = false;
    m_alreadyExportingTo.reset();
    notifyUnlessDisposed();
    startCheck();
}

// An empty value hands the decision back to the layout. Unlike the other setters this one starts
// no footage check, so the last check result stays on display.
void DesktopSessionExportViewModel::setStartWithIntroTitle(std::optional<bool> value)
{
    if (value == m_introTitleChoice || m_enqueueing)
        return;
    m_introTitleChoice = value;
    m_enqueueFailed = false;
    m_alreadyExportingTo.reset();
    sessionExportLog().info(QStringLiteral("Export intro title chosen"),
                            {{"introTitle", value ? Json(*value) : Json(nullptr)}});
    notifyUnlessDisposed();
}

QCoro::Task<> DesktopSessionExportViewModel::refreshPreflight()
{
    auto keepAlive = shared_from_this();
    // Each run takes a new number before its first wait. If checks 4 and 5 overlap, 4 finds the
    // counter at 5 when it ends and drops its result, whichever finishes first.
    const int generation = ++m_checkGeneration;
    const auto scope = m_optimalScope;
    const bool dayOptimal = scope == DesktopOptimalExportScope::dayOptimal;
    m_checking = true;
    notifyUnlessDisposed();

    // Results are gathered in locals and copied to the members only after the generation test, so
    // an outdated check cannot leave a mixture of old and new state.
    std::optional<DesktopExportCheckBlocker> blocker;
    std::optional<DesktopExportFootageUnavailability> unavailability;
    std::optional<DesktopDayOptimalExportSummary> prepared;
    bool timedLapsUnfilmed = false;
    try {
        DesktopExportFootageCheck result;
        if (dayOptimal) {
            auto checked = co_await m_services.checkDayOptimal(m_session);
            result = std::move(checked);
            prepared = result.dayOptimal;
        } else {
            const SessionVideoExportTarget target = currentTarget();
            auto checked = co_await m_services.check(m_session, target);
            result = std::move(checked);
            timedLapsUnfilmed = result.timedLapsUnfilmed(target);
        }
        auto explained = co_await m_services.explainMissingSources(result);
        unavailability = explained;
        blocker = result.blocker;
    } catch (...) {
        logbridge::reportable(QStringLiteral("desktop.video_export"), std::current_exception(),
                              QStringLiteral("export_preflight_failed"), QStringLiteral("export_preflight_failed"),
                              {{"session", m_session.id}});
        unavailability.reset();
        timedLapsUnfilmed = false;
        // A check that throws still blocks the export, with a blocker that fits the kind of
        // target, instead of passing as covered.
        blocker = dayOptimal ? DesktopExportCheckBlocker::optimalLapUnavailable
                             : DesktopExportCheckBlocker::noLinkedFootage;
    }
    // An outdated run leaves the checking flag set on purpose: the newer run is the one that
    // clears it.
    if (m_disposed || generation != m_checkGeneration)
        co_return;
    // A run without a summary, such as a check of a single lap, keeps the day-optimal summary
    // found earlier.
    if (prepared)
        m_dayOptimal = prepared;
    m_blocker = blocker;
    m_unavailability = unavailability;
    m_timedLapsUnfilmed = timedLapsUnfilmed;
    m_checking = false;
    notifyListeners();
}

QCoro::Task<> DesktopSessionExportViewModel::findLapsNotCovered()
{
    auto keepAlive = shared_from_this();
    // This service is optional; without it no lap gets marked as not covered.
    if (!m_services.lapsNotCovered)
        co_return;
    try {
        auto found = co_await m_services.lapsNotCovered(m_session);
        // An unchanged result causes no notification, so calling this again is cheap for
        // listeners.
        if (m_disposed || found == m_lapsNotCovered)
            co_return;
        m_lapsNotCovered = std::move(found);
        notifyListeners();
    } catch (...) {
        // Only the marks are missing; choosing a lap still checks it.
        logbridge::reportable(QStringLiteral("desktop.video_export"), std::current_exception(),
                              QStringLiteral("export_lap_coverage_failed"), QStringLiteral("export_lap_coverage_failed"),
                              {{"session", m_session.id}});
    }
}

QCoro::Task<> DesktopSessionExportViewModel::resolveOptimalLaps()
{
    auto keepAlive = shared_from_this();
    // The first call starts the lookup and later calls wait for that same run, or get its finished
    // result at once. A failed lookup is not repeated either, because runOptimalLaps() handles its
    // own exceptions and completes normally.
    if (!m_optimalLapsWork)
        m_optimalLapsWork = SharedFuture<void>::fromTask(runOptimalLaps());
    const SharedFuture<void> work = *m_optimalLapsWork;
    co_await work;
}

QCoro::Task<> DesktopSessionExportViewModel::runOptimalLaps()
{
    auto keepAlive = shared_from_this();
    m_resolvingOptimalLaps = true;
    notifyUnlessDisposed();
    try {
        auto found = co_await m_services.resolveOptimalLaps(m_session);
        if (m_disposed)
            co_return;
        m_sessionOptimalPlan = found.sessionOptimalPlan;
        m_dayOptimalCandidates = found.dayOptimalCandidates;
        const QString ownKey = sessionExportSessionKey(m_session);
        bool otherSession = false;
        // The candidates may include this session itself, which alone makes no day optimal. A list
        // holding only this session gives no offer; one with another session does, provided there
        // are sector split lines.
        for (const SessionRecordingSummary &candidate : std::as_const(m_dayOptimalCandidates))
            otherSession = otherSession || sessionExportSessionKey(candidate) != ownKey;
        m_dayOptimalOffered = found.hasSectorSplitLines && otherSession;
        sessionExportLog().info(QStringLiteral("Optimal laps resolved for export."),
                                {{"session", m_session.id},
                                 {"session_optimal", m_sessionOptimalPlan.has_value()},
                                 {"reason", found.unavailableReason},
                                 {"day_sessions", m_dayOptimalCandidates.size()}});
        // Listeners hear of the offers before the opening choice is applied, and the choice flag
        // is read only afterwards, so a choice made in response to this notification is respected
        // too.
        notifyListeners();
        // A choice the driver made meanwhile stands: the export is what the dialog shows.
        const std::optional<DesktopOptimalExportScope> opening = m_choiceMade ? std::nullopt : m_initialOptimal;
        if (opening == DesktopOptimalExportScope::dayOptimal && m_dayOptimalOffered) {
            selectDayOptimal();
        } else if (opening == DesktopOptimalExportScope::sessionOptimal && m_sessionOptimalPlan) {
            selectOptimalLap();
        } else if (opening) {
            // The requested optimal lap is not on offer, so the current choice stays and the flag
            // lets listeners tell the user.
            m_requestedOptimalUnavailable = true;
            sessionExportLog().info(QStringLiteral("The optimal lap the export was opened for is not on offer."),
                                    {{"session", m_session.id},
                                     {"requested", desktopOptimalExportScopeName(*m_initialOptimal)}});
            notifyListeners();
        }
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("export_optimal_laps_failed"),
                                  QStringLiteral("desktop.video_export"), {{"session", m_session.id}});
        m_requestedOptimalUnavailable = m_initialOptimal.has_value();
    }
    if (m_disposed)
        co_return;
    m_resolvingOptimalLaps = false;
    notifyListeners();
}

QCoro::Task<std::optional<QString>> DesktopSessionExportViewModel::enqueue(DesktopExportFileChooser chooseFile,
                                                                           SessionVideoOverlayLabels labels,
                                                                           SessionVideoExportJobText texts)
{
    auto keepAlive = shared_from_this();
    const bool dayOptimal = m_optimalScope == DesktopOptimalExportScope::dayOptimal;
    // A second call during a running hand-over returns none without setting the failure flag, as
    // does a day-optimal export whose summary has not arrived.
    if (m_enqueueing || (dayOptimal && !m_dayOptimal))
        co_return std::nullopt;
    // Taken before the first wait: the check, the suggested file name and the log entries all use
    // this copy, so a choice changed meanwhile does not alter the running export.
    const SessionVideoExportTarget target = currentTarget();
    // What is exported is what was shown at the click: nothing may choose for the driver now.
    m_choiceMade = true;
    m_enqueueing = true;
    m_enqueueFailed = false;
    m_alreadyExportingTo.reset();
    notifyUnlessDisposed();

    std::optional<QString> entryId;
    try {
        auto layout = m_layoutSnapshot ? m_layoutSnapshot() : nullptr;
        auto handOver = co_await m_services.prepareHandOver(m_session, target, dayOptimal, std::move(layout));
        // The hand-over brings its own check, which can find a blocker the earlier one did not.
        // The blocker is then shown and no file is asked for.
        if (handOver.check.blocker) {
            auto explained = co_await m_services.explainMissingSources(handOver.check);
            if (!m_disposed) {
                m_blocker = handOver.check.blocker;
                m_unavailability = explained;
                m_timedLapsUnfilmed = !dayOptimal && handOver.check.timedLapsUnfilmed(target);
            }
        } else {
            const QString suggested = m_services.exportFileName(m_session, target, dayOptimal);
            auto chosen = co_await chooseFile(suggested);
            // Cancelling the file choice is no failure: the method returns none and leaves the
            // failure flag clear.
            if (!chosen) {
                sessionExportLog().info(QStringLiteral("Export abandoned at the save panel."),
                                        {{"session", m_session.id},
                                         {"target", sessionVideoExportTargetTypeName(target.type)},
                                         {"day_optimal", dayOptimal}});
            } else {
                auto queued = co_await handOver.queue(*chosen, std::move(labels), std::move(texts));
                if (!queued) {
                    // An empty answer from the queue counts as a failed enqueue, just like an
                    // exception.
                    if (!m_disposed)
                        m_enqueueFailed = true;
                } else if (queued->alreadyGoingTo) {
                    // The export running for this video keeps its file; the driver is told where.
                    if (!m_disposed)
                        m_alreadyExportingTo = queued->alreadyGoingTo;
                    sessionExportLog().info(QStringLiteral("Export already under way to another file."),
                                            {{"session", m_session.id}, {"entry", queued->entryId},
                                             {"target", sessionVideoExportTargetTypeName(target.type)}});
                } else {
                    // Only a newly queued export returns its entry id. When the video is already
                    // going to another file the caller gets none and finds that file in the member
                    // set above.
                    entryId = queued->entryId;
                    const auto range = target.lapRange;
                    Json fields = {{"session", m_session.id},
                                   {"target", sessionVideoExportTargetTypeName(target.type)},
                                   {"timed_laps_only", target.type == SessionVideoExportTargetType::wholeVideo
                                                           && !target.includeInAndOutLaps},
                                   {"lap_range_first", sessionExportLapNumberOrNull(
                                                           range ? std::optional<int>(range->firstLapNumber()) : std::nullopt)},
                                   {"lap_range_last", sessionExportLapNumberOrNull(
                                                          range ? std::optional<int>(range->lastLapNumber()) : std::nullopt)},
                                   {"day_optimal", dayOptimal}};
                    if (dayOptimal)
                        fields["contributors"] = handOver.contributors;
                    sessionExportLog().info(QStringLiteral("Export handed to the queue."), fields);
                }
            }
        }
    } catch (...) {
        logbridge::reportable(QStringLiteral("desktop.video_export"), std::current_exception(),
                              QStringLiteral("export_enqueue_failed"), QStringLiteral("export_enqueue_failed"),
                              {{"session", m_session.id}});
        entryId.reset();
        if (!m_disposed)
            m_enqueueFailed = true;
    }
    // Disposal during a wait suppresses state changes and notifications, but not the work: a job
    // already queued stays queued and its entry id is still returned.
    if (!m_disposed) {
        m_enqueueing = false;
        notifyListeners();
    }
    co_return entryId;
}

void DesktopSessionExportViewModel::dispose()
{
    // The hook runs on the first disposal only, while the object does not yet count as disposed.
    // The flag is set before the base class is disposed, so coroutines that resume later publish
    // nothing.
    if (!m_disposed && m_services.disposed)
        m_services.disposed();
    m_disposed = true;
    ChangeNotifier::dispose();
}

} // namespace quintrel
