/*
 * Checks the asynchronous side of the session library: the view model that loads, reloads and
 * refreshes the list, the navigator that hands on a session to open, and the deletion that two
 * places may request at once. Timing is controlled by hand: `AnswerGate` holds an answer until it
 * is released, and `FakeTime` moves the clock and runs waiting work. A typical test starts a task,
 * checks the state in between, then releases the gate and lets the work finish.
 */
#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "apps/desktop/features/sessions/desktop_session_deletion.h"
#include "apps/desktop/features/sessions/desktop_sessions_navigator.h"
#include "apps/desktop/features/sessions/session_library_view_model.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::AnswerGate;
using quintrel::testing::runTask;

SessionRecordingSummary listed(const QString &id)
{
    SessionRecordingSummary s;
    s.id = id;
    return s;
}

// A library whose loads can be held and whose next answers can fail.
struct FakeLibrary {
    // The library gets a pointer to this stream and its functions capture this object, so a test
    // declares the fake before the model to let it outlive the model.
    BroadcastStream<std::monostate> changes;
    AnswerGate gate;
    QList<SessionRecordingSummary> sessions{listed("a")};
    std::exception_ptr failure;
    int loads = 0;
    bool reached = true;

    SessionLibraryViewModel::Library library()
    {
        return {[this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
                    // Counted before the gate, so `loads` includes loads that are still held. The
                    // failure is read after it, so a test can set it while a load waits.
                    ++loads;
                    co_await gate.pass();
                    if (failure)
                        std::rethrow_exception(failure);
                    // A copy: co_return of a named member would move it out.
                    co_return QList<SessionRecordingSummary>(sessions);
                },
            [this]() -> QCoro::Task<bool> { co_return reached; }, &changes};
    }
};

void startDetached(QCoro::Task<> task)
{
    // A QCoro task runs at once up to its first suspension. The task is passed as a parameter
    // because parameters live in the coroutine frame, while the lambda object is gone when this
    // statement ends.
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

// Keeps a running task's answer; the coroutine holds its parameters, never a lambda's captures.
template <typename T>
QCoro::Task<> answerInto(std::optional<T> &answer, QCoro::Task<T> task)
{
    // The optional stays empty until the task answers. It is held by reference, so it has to
    // outlive the task.
    answer = co_await std::move(task);
}

TEST(SessionLibraryViewModel, ASecondLoadWhileLoadingBecomesOneReloadAfterIt)
{
    FakeTime time;
    FakeLibrary fake;
    SessionLibraryViewModel model(fake.library(), time);
    fake.gate.hold();
    // The first call starts a load and stops at the gate. The other two merge into one request, so
    // two loads run in total, not three.
    startDetached(model.load());
    startDetached(model.load());
    startDetached(model.load());
    EXPECT_TRUE(model.loading());
    EXPECT_FALSE(model.isEmpty()); // loading is never empty
    EXPECT_EQ(fake.loads, 1);
    fake.gate.release();
    time.flush();
    EXPECT_FALSE(model.loading());
    EXPECT_EQ(fake.loads, 2);
    ASSERT_EQ(model.sessions()->size(), 1u);
}

// Until the library first answers, the list is unknown: the model reads as loading, never as an
// empty library. Either a load or a change-driven reload can be that first answer.
TEST(SessionLibraryViewModel, UntilTheFirstAnswerTheListReadsAsLoadingNeverAsEmpty)
{
    FakeTime time;
    FakeLibrary fake;
    fake.sessions.clear();
    SessionLibraryViewModel loaded(fake.library(), time);
    EXPECT_TRUE(loaded.loading());
    EXPECT_FALSE(loaded.isEmpty());
    runTask(loaded.load(), &time);
    EXPECT_FALSE(loaded.loading());
    EXPECT_TRUE(loaded.isEmpty());

    // `load` is not called on this model: the published change alone leads to its first answer, 50
    // ms later.
    SessionLibraryViewModel reloaded(fake.library(), time);
    fake.changes.publish({});
    time.advance(50);
    EXPECT_FALSE(reloaded.loading());
    EXPECT_TRUE(reloaded.isEmpty());
}

TEST(SessionLibraryViewModel, ABurstOfChangesCostsOneReloadFiftyMillisecondsAfterTheLast)
{
    FakeTime time;
    FakeLibrary fake;
    SessionLibraryViewModel model(fake.library(), time);
    runTask(model.load(), &time);
    const auto first = model.sessions();
    int notified = 0;
    Subscription listening = model.addListener([&] { ++notified; });
    // The loop ends 40 ms after the first change and 4 ms after the last. 45 more make 49 after
    // the last, still too early, although 85 after the first; another 5 make 54 and the reload
    // runs. A wait counted from the first change would have ended sooner.
    for (int i = 0; i < 10; ++i) {
        fake.changes.publish({});
        time.advance(4);
    }
    EXPECT_EQ(fake.loads, 1);
    time.advance(45);
    EXPECT_EQ(fake.loads, 1);
    time.advance(5);
    EXPECT_EQ(fake.loads, 2);
    EXPECT_EQ(notified, 1);
    EXPECT_NE(model.sessions(), first); // a new list object, never changed in place
}

TEST(SessionLibraryViewModel, AFailedReloadHidesNothingListedButShowsOnAnEmptyList)
{
    FakeTime time;
    FakeLibrary fake;
    SessionLibraryViewModel model(fake.library(), time);
    runTask(model.load(), &time);
    fake.failure = std::make_exception_ptr(std::runtime_error("disk gone"));
    fake.changes.publish({});
    time.advance(50);
    EXPECT_EQ(fake.loads, 2);
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.sessions()->size(), 1u);

    // This model has no list yet, so the same failure is shown. The error also keeps `isEmpty`
    // false, so a library that failed is not taken for an empty one.
    SessionLibraryViewModel empty(fake.library(), time);
    fake.changes.publish({});
    time.advance(50);
    EXPECT_EQ(empty.error(), QStringLiteral("disk gone"));
    EXPECT_EQ(empty.errorKind(), SessionLibraryErrorKind::unknown);
    EXPECT_FALSE(empty.isEmpty());

    // A good reload clears the error again.
    fake.failure = nullptr;
    fake.changes.publish({});
    time.advance(50);
    EXPECT_FALSE(empty.error());
    EXPECT_EQ(empty.sessions()->size(), 1u);
}

TEST(SessionLibraryViewModel, LoadFailuresAreClassedAndQuitIsNoError)
{
    struct Case {
        std::exception_ptr failure;
        std::optional<SessionLibraryErrorKind> kind;
    };
    const Case cases[] = {
        {std::make_exception_ptr(CloudBackendException("cloud_firestore", "unavailable")), SessionLibraryErrorKind::offline},
        {std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied")),
            SessionLibraryErrorKind::permissionDenied},
        {std::make_exception_ptr(CloudBackendException("firebase_storage", "unauthorized")),
            SessionLibraryErrorKind::permissionDenied},
        // Transient as well, but never worded as offline.
        {std::make_exception_ptr(CloudBackendException("firebase_storage", "unknown")), SessionLibraryErrorKind::unknown},
        {std::make_exception_ptr(std::runtime_error("boom")), SessionLibraryErrorKind::unknown},
        {std::make_exception_ptr(SessionStoreClosedForQuitError()), std::nullopt},
    };
    // A new clock, library and model for each case keep one failure from carrying over into the
    // next. For the quit error both kind and message stay empty.
    for (const Case &c : cases) {
        FakeTime time;
        FakeLibrary fake;
        fake.failure = c.failure;
        SessionLibraryViewModel model(fake.library(), time);
        runTask(model.load(), &time);
        EXPECT_EQ(model.errorKind(), c.kind);
        EXPECT_EQ(model.error().has_value(), c.kind.has_value());
    }
}

TEST(SessionLibraryViewModel, ASecondRefreshReturnsFalseAndDisposalSilencesALateLoad)
{
    FakeTime time;
    FakeLibrary fake;
    SessionLibraryViewModel model(fake.library(), time);
    fake.gate.hold();
    std::optional<bool> first;
    startDetached(answerInto(first, model.refreshFromCloud()));
    EXPECT_TRUE(model.refreshing());
    // `runTask` finishes although the gate is closed, so the second refresh answers without
    // waiting for the first. It adds no load either: the count below is 1.
    EXPECT_FALSE(runTask(model.refreshFromCloud(), &time));
    fake.gate.release();
    time.flush();
    EXPECT_EQ(first, true);
    EXPECT_FALSE(model.refreshing());
    EXPECT_EQ(fake.loads, 1);

    int notified = 0;
    Subscription listening = model.addListener([&] { ++notified; });
    fake.gate.hold();
    startDetached(model.load());
    // Starting a load may notify, so the counter is cleared here. From now on a notification could
    // come just from the change, the disposal or the late answer.
    notified = 0;
    fake.changes.publish({});
    model.dispose();
    fake.gate.release();
    // 100 ms is well past the 50 ms wait, so a reload still pending from the change would have run
    // by now.
    time.advance(100);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(fake.loads, 2); // no reload after disposal
}

TEST(DesktopSessionsNavigator, HoldsOnlyTheLastRequestUntilAPageAttaches)
{
    DesktopSessionsNavigator navigator;
    navigator.openSession("one");
    navigator.openSession("two");
    QStringList opened;
    // Attaching delivers the held request at once; after that, requests go straight to the opener.
    auto id = navigator.attach([&](const QString &sessionId) { opened << sessionId; });
    EXPECT_EQ(opened, QStringList{"two"});
    navigator.openSession("three");
    EXPECT_EQ(opened, (QStringList{"two", "three"}));
    // Another page's detach leaves this opener attached.
    navigator.detach(std::make_shared<const DesktopSessionsNavigator::Opener>());
    // Openers are told apart by the handle `attach` returned. The one just passed was made here,
    // so it removes nothing.
    EXPECT_TRUE(navigator.hasOpener());
    navigator.detach(id);
    // With the opener gone, a request is held again instead of being delivered.
    navigator.openSession("four");
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(navigator.pendingSessionId(), QStringLiteral("four"));
}

TEST(DesktopSessionDeletion, TwoPlacesDeleteOnceAndARefusalKeepsTheSession)
{
    using O = DesktopSessionDeletionOutcome;
    AnswerGate gate;
    int removals = 0;
    bool refuse = false;
    // Removals are counted before the gate and so include refused ones: one for "a" and two for
    // "b" make the final 3. `refuse` is read after the gate.
    DesktopSessionDeletion deletion([&](SessionRecordingSummary) -> QCoro::Task<> {
        ++removals;
        co_await gate.pass();
        if (refuse)
            throw SessionStoreClosedForQuitError();
    });
    gate.hold();
    std::optional<O> first;
    std::optional<O> second;
    startDetached(answerInto(first, deletion.deleteSession(listed("a"))));
    startDetached(answerInto(second, deletion.deleteSession(listed("a"))));
    gate.release();
    // No fake clock is used here, so the posted events have to run before the two waiting answers
    // are filled in.
    drainPostedEvents();
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(first, O::deleted);
    EXPECT_EQ(second, O::joined);
    // Asked again later, from a list that still showed it: nothing to do, nothing to announce.
    EXPECT_EQ(runTask(deletion.deleteSession(listed("a"))), O::joined);
    EXPECT_EQ(removals, 1);

    refuse = true;
    EXPECT_EQ(runTask(deletion.deleteSession(listed("b"))), O::failed);
    refuse = false;
    EXPECT_EQ(runTask(deletion.deleteSession(listed("b"))), O::deleted); // a refusal is not remembered
    EXPECT_EQ(removals, 3);
}

} // namespace
} // namespace quintrel
