/*
 * Checks which sessions the active account may see and which cloud state it is shown. The sessions
 * come from one builder that sets the save state, the saved time and whether telemetry is still
 * owed. The tests pass them with an owner and an active user through sessionAsSeenByActiveUser,
 * which returns a copy that may be marked hidden. They then check that the mark survives later
 * copies, that list filtering drops marked sessions, and that the direct yes-or-no rule follows
 * the same ownership lines.
 */
#include "quintrel_core/features/session/domain/session_visibility.h"
#include "quintrel_core/tests/features/session/data/db/session_fixtures.h"

namespace quintrel {
namespace {

using testing::sampleSession;

SessionRecordingSummary withSaveState(SessionFirebaseSaveState state, bool savedAt = true, bool telemetryOwed = false)
{
    SessionRecordingSummary s = sampleSession("s1"); // its streams have local files and no storage path
    // A stream counts as owed when it has a local file but no storage path, so filling in the path
    // is what turns the upload debt off.
    for (auto &stream : s.telemetryStreams)
        stream.storagePath = telemetryOwed ? std::nullopt : std::optional<QString>("users/u/telemetry/" + stream.streamId);
    s.firebaseSaveState = state;
    if (!savedAt)
        s.firebaseSavedAt.reset();
    return s;
}

TEST(SessionVisibilityTest, ActiveUserSeesTheCloudStateTheRulesGive)
{
    using State = SessionFirebaseSaveState;
    const std::optional<QString> none;
    const std::optional<QString> me("me"), other("other");
    // A null owner means the session belongs to nobody yet, a null active user that nobody is
    // signed in. The saved state is shown to the owner when the telemetry is uploaded and a saved
    // time exists; otherwise it falls back to pending and the time is dropped.
    const struct {
        const char *name;
        SessionRecordingSummary session;
        std::optional<QString> owner, active;
        State shown;
        bool savedAtKept, hidden;
    } cases[] = {
        {"own pending", withSaveState(State::pending), me, me, State::pending, true, false},
        {"own saved, all uploaded", withSaveState(State::saved), me, me, State::saved, true, false},
        {"own saved, telemetry owed", withSaveState(State::saved, true, true), me, me, State::pending, false, false},
        {"own saved, no saved time", withSaveState(State::saved, false), me, me, State::pending, false, false},
        {"ownerless pending", withSaveState(State::pending), none, me, State::notSaved, false, false},
        {"ownerless saved", withSaveState(State::saved), none, me, State::notSaved, false, true},
        {"another user's", withSaveState(State::pending), other, me, State::notSaved, false, true},
        {"owned, nobody active", withSaveState(State::saved), me, none, State::notSaved, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = sessionAsSeenByActiveUser(c.session, c.owner, c.active);
        EXPECT_EQ(shown.firebaseSaveState, c.shown);
        EXPECT_EQ(shown.firebaseSavedAt.has_value(), c.savedAtKept);
        // Hidden is a separate mark and can't be read off the save state: an ownerless pending
        // session and another user's session are both shown as notSaved, yet the second alone is
        // hidden.
        EXPECT_EQ(isAccountHiddenSession(shown), c.hidden);
        EXPECT_EQ(shown.trackId, c.session.trackId);
    }
}

TEST(SessionVisibilityTest, HiddenCopiesStayHiddenAndKeepTheOwnersFields)
{
    const auto hidden = sessionAsSeenByActiveUser(sampleSession("s1"), QString("owner"), QString("me"));
    const auto renamed = hidden.copyWith({.firebaseSaveState = SessionFirebaseSaveState::pending, .trackId = "elsewhere"});
    EXPECT_TRUE(isAccountHiddenSession(renamed));
    // On a hidden copy the new track id is ignored while the new save state is taken, so an edit
    // made under the wrong account can't overwrite the owner's fields.
    EXPECT_EQ(renamed.trackId, "track");
    EXPECT_EQ(renamed.firebaseSaveState, SessionFirebaseSaveState::pending);
    // A visible session takes every change.
    EXPECT_EQ(sampleSession("s1").copyWith({.trackId = "elsewhere"}).trackId, "elsewhere");

    const QList<SessionRecordingSummary> mixed{sampleSession("a"), hidden, sampleSession("b")};
    const auto visible = accountVisibleSessions(mixed);
    ASSERT_EQ(visible.size(), 2);
    EXPECT_EQ(visible[0].id, "a");
    EXPECT_EQ(visible[1].id, "b");
    EXPECT_TRUE(accountVisibleSessions({}).isEmpty());
}

TEST(SessionVisibilityTest, SignedInAccountSeesOwnAndUnsavedOwnerlessSessions)
{
    const auto saved = withSaveState(SessionFirebaseSaveState::saved);
    const auto pending = withSaveState(SessionFirebaseSaveState::pending);
    EXPECT_TRUE(isSessionVisibleToAccount(pending, std::nullopt, std::nullopt));
    EXPECT_FALSE(isSessionVisibleToAccount(saved, std::nullopt, QString("me")));
    EXPECT_TRUE(isSessionVisibleToAccount(saved, QString("me"), QString("me")));
    EXPECT_FALSE(isSessionVisibleToAccount(saved, QString("me"), QString("other")));
    EXPECT_FALSE(isSessionVisibleToAccount(pending, QString("me"), std::nullopt));

    auto recording = withSaveState(SessionFirebaseSaveState::pending, true, true);
    EXPECT_TRUE(sessionNeedsTelemetryUpload(recording));
    // The same session owes telemetry until its phase becomes recording, since its stream files
    // are still growing then.
    recording.phase = SessionRecordingPhase::recording;
    EXPECT_FALSE(sessionNeedsTelemetryUpload(recording));
}

} // namespace
} // namespace quintrel
