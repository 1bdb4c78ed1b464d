#pragma once

#include "apps/desktop/features/export/desktop_session_export_view_model.h"

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/session_laps.h"

#include <QtCore/QStringList>

#include <deque>
#include <memory>
#include <stdexcept>

namespace quintrel::testing {

// An out lap, `timed` timed laps of 60 s, then an in lap.
inline SessionRecordingSummary videoExportSession(int timed, const QString &id = QStringLiteral("s-1"))
{
    // With two timed laps: out 0 to 30 s, timed 30 to 90 s and 90 to 150 s, in lap 150 to 190 s.
    // With none, the in lap follows the out lap directly.
    SessionRecordingSummary session;
    session.id = id;
    session.trackName = QStringLiteral("Ring");
    session.startedAt = QDateTime(QDate(2026, 5, 10), QTime(9, 30), Qt::UTC);
    session.laps << sessionLap(0, 0, 30'000, SessionLapType::out);
    qint64 at = 30'000;
    for (int i = 1; i <= timed; ++i, at += 60'000)
        session.laps << sessionLap(i, at, at + 60'000);
    session.laps << sessionLap(timed + 1, at, at + 40'000, SessionLapType::inLap);
    return session;
}

inline OptimalLapVideoPlan exportOptimalPlan(bool singleLap)
{
    // The times fit the laps of videoExportSession. The first section is the first 20 s of lap 1;
    // the second is the last 40 s of lap 1 (50 to 90 s) or of lap 2 (110 to 150 s). Both plans
    // total 60 s, and the two-lap one needs a session with at least two timed laps.
    QList<OptimalLapVideoSection> sections {{1, 1, std::nullopt, 30'000, 50'000}, {2, singleLap ? 1 : 2, std::nullopt, singleLap ? 50'000 : 110'000, singleLap ? 90'000 : 150'000}};
    return OptimalLapVideoPlan::fromSections(sections);
}

inline std::shared_ptr<const SessionVideoLayoutDocument> exportLayoutWithIntro(std::optional<int> seconds)
{
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("default"));
    // No value means no intro widget at all, whereas 0 adds one with a duration of zero.
    if (seconds) {
        SessionVideoLayoutWidget intro(OverlayWidgetType::introTitle, OverlayFormulaPlacement {});
        intro.introTitleConfig.durationSeconds = *seconds;
        layout->widgets << intro;
    }
    return layout;
}

// The export root's services, answering from scripts; a check can be held open to overlap.
struct FakeSessionExportServices {
    struct PendingCheck {
        SessionVideoExportTarget target;
        SharedPromise<DesktopExportFootageCheck> answer;
    };

    bool holdChecks = false;
    DesktopExportFootageCheck checkAnswer;
    bool checkThrows = false;
    // Held checks in order of arrival, each with its own promise, so a test can also answer them
    // out of order.
    std::deque<std::shared_ptr<PendingCheck>> pending;
    QList<SessionVideoExportTarget> checkedTargets;
    int dayOptimalChecks = 0;
    DesktopExportFootageCheck dayOptimalAnswer {std::nullopt, std::nullopt, 0, DesktopDayOptimalExportSummary {false, true, 0, std::nullopt, 95'000, 95'000, 2}};
    std::optional<DesktopExportFootageUnavailability> unavailability;
    int explainCalls = 0;
    DesktopSessionOptimalLaps optimalLaps;
    bool optimalLapsThrow = false;
    bool holdOptimalLaps = false;
    // One promise for all held lookups: a single answer reaches every caller waiting on it, unlike
    // the held checks.
    SharedPromise<DesktopSessionOptimalLaps> optimalLapsAnswer;
    int optimalLapsCalls = 0;
    // Separate from checkAnswer, so the hand-over can find something other than the earlier check
    // did.
    DesktopExportFootageCheck handOverCheck;
    bool handOverThrows = false;
    std::optional<QString> queueAnswer = QStringLiteral("entry-1");
    // Set: the queue answers that the same video already goes to this file.
    std::optional<QString> alreadyGoingTo;
    QStringList queuedPaths;
    QStringList suggestedNames;
    std::optional<QString> fileName;
    QList<SessionVideoExportTarget> handOverTargets;
    DesktopRefusedLaps lapsNotCovered;

    DesktopSessionExportServices services()
    {
        // The functions capture this fake by pointer, so it must stay in place and outlive any
        // call made through them.
        DesktopSessionExportServices s;
        s.check = [this](SessionRecordingSummary, SessionVideoExportTarget target) -> QCoro::Task<DesktopExportFootageCheck> {
            checkedTargets << target;
            // Comes before the hold: with both flags set a check throws and never joins the
            // pending list.
            if (checkThrows)
                throw std::runtime_error("link store unreadable");
            if (!holdChecks)
                co_return copyOf(checkAnswer);
            auto held = std::make_shared<PendingCheck>();
            held->target = target;
            pending.push_back(held);
            const SharedFuture<DesktopExportFootageCheck> answer = held->answer.future();
            // Only the list keeps the held check: a check never answered is broken when the fake
            // goes, instead of keeping this frame, and the model it holds, alive for good.
            held.reset();
            auto value = co_await answer;
            co_return value;
        };
        s.checkDayOptimal = [this](SessionRecordingSummary) -> QCoro::Task<DesktopExportFootageCheck> {
            ++dayOptimalChecks;
            co_return copyOf(dayOptimalAnswer);
        };
        s.explainMissingSources = [this](DesktopExportFootageCheck check)
            -> QCoro::Task<std::optional<DesktopExportFootageUnavailability>> {
            // Counts every call, including those answered with nothing because the blocker is a
            // different one.
            ++explainCalls;
            if (check.blocker != DesktopExportCheckBlocker::sourceFileMissing)
                co_return std::nullopt;
            co_return copyOf(unavailability);
        };
        s.lapsNotCovered = [this](SessionRecordingSummary) -> QCoro::Task<DesktopRefusedLaps> {
            const DesktopRefusedLaps found = lapsNotCovered;
            co_return found;
        };
        s.resolveOptimalLaps = [this](SessionRecordingSummary) -> QCoro::Task<DesktopSessionOptimalLaps> {
            ++optimalLapsCalls;
            if (optimalLapsThrow)
                throw std::runtime_error("no streams");
            if (!holdOptimalLaps)
                co_return copyOf(optimalLaps);
            const SharedFuture<DesktopSessionOptimalLaps> answer = optimalLapsAnswer.future();
            auto value = co_await answer;
            co_return value;
        };
        s.prepareHandOver = [this](SessionRecordingSummary, SessionVideoExportTarget target, bool,
                                   std::shared_ptr<const SessionVideoLayoutDocument>) -> QCoro::Task<DesktopExportHandOver> {
            // The target is noted even when the hand-over then throws.
            handOverTargets << target;
            if (handOverThrows)
                throw std::runtime_error("playback data unreadable");
            DesktopExportHandOver handOver;
            handOver.check = handOverCheck;
            handOver.contributors = 2;
            // Set whatever handOverCheck says. It captures the fake rather than the local
            // hand-over, which is gone once returned.
            handOver.queue = [this](QString path, SessionVideoOverlayLabels,
                                    SessionVideoExportJobText) -> QCoro::Task<std::optional<DesktopExportQueued>> {
                queuedPaths << path;
                // An empty queueAnswer wins over alreadyGoingTo, and the path has been noted by
                // then.
                if (!queueAnswer)
                    co_return std::nullopt;
                co_return DesktopExportQueued {*queueAnswer, alreadyGoingTo};
            };
            co_return handOver;
        };
        s.exportFileName = [this](const SessionRecordingSummary &session, const SessionVideoExportTarget &, bool dayOptimal) {
            // A set fileName is used as it is, for either kind of export. Otherwise session s-1
            // gives s-1.mp4, or s-1-day-optimal.mp4 for the day's optimal lap.
            const QString name = fileName ? *fileName
                                          : session.id + (dayOptimal ? QStringLiteral("-day-optimal.mp4") : QStringLiteral(".mp4"));
            suggestedNames << name;
            return name;
        };
        return s;
    }

    void answerOldest(DesktopExportFootageCheck answer)
    {
        // At least one check must be pending, as front() on an empty deque is undefined. The local
        // pointer keeps the promise alive once it has left the list.
        auto held = pending.front();
        // Removed before it is answered, so code that runs on the answer no longer finds this
        // check in the list and may add new ones.
        pending.pop_front();
        held->answer.setValue(std::move(answer));
    }
};

} // namespace quintrel::testing
