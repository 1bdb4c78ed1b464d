/*
 * Answers the friends, data share and profile interfaces from public members that a test sets, so
 * a view model can run without a store behind it. A gated method first waits at its AnswerGate,
 * then looks at its failure switch and its scripted answer, so a test may change either while the
 * call is held. The watch methods drop their listeners and return an empty subscription, which
 * means a model hears of a change here only by loading again. Methods without a script finish at
 * once with an empty or negative answer, except that saving a profile throws.
 */
#pragma once

// Scripted community repositories for the view models: answers set by the test, held at a
// gate while it acts mid-load, and failures on demand.

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/community/domain/friends_repository.h"
#include "quintrel_core/tests/support/answer_gate.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <stdexcept>

namespace quintrel::testing {

class CommunityScriptedFailure : public std::runtime_error {
public:
    CommunityScriptedFailure() : std::runtime_error("scripted failure") {}
};

class ScriptedFriends final : public FriendsRepository {
public:
    QCoro::Task<void> sendRequest(QString) override { co_return; }
    QCoro::Task<void> acceptRequest(QString) override { co_return; }
    QCoro::Task<void> removeFriend(QString) override { co_return; }
    Subscription watchFriends(FriendsListener, ErrorListener) override { return {}; }
    QCoro::Task<std::vector<Friend>> loadFriends() override { co_return std::vector<Friend> {}; }
    QCoro::Task<QStringList> acceptedFriendUids() override
    {
        // Counted before the gate, so a test can tell that a call has arrived while it is still
        // held.
        ++calls;
        co_await gate.pass();
        if (fail)
            throw CommunityScriptedFailure();
        co_return QStringList(accepted); // a copy: the script stays as set
    }

    QStringList accepted;
    bool fail = false;
    int calls = 0;
    AnswerGate gate;
};

class ScriptedShares final : public DataShareRepository {
public:
    QCoro::Task<void> setSharing(QString, bool) override { co_return; }
    Subscription watchOutgoingShares(GrantsListener, ErrorListener) override { return {}; }
    QCoro::Task<QStringList> loadInboundSharerUids() override
    {
        // Counted ahead of the gate and the failure switch, so held and failed loads count too.
        ++sharerLoads;
        co_await sharersGate.pass();
        if (failSharers)
            throw CommunityScriptedFailure();
        co_return QStringList(sharers);
    }
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid) override
    {
        // Separate from sharersGate: the list of sharers can go through while the sessions of one
        // owner are still held.
        co_await gate.pass();
        if (failingOwners.contains(ownerUid))
            throw CommunityScriptedFailure();
        // An owner without an entry gives an empty vector, not a failure.
        co_return sessionsByOwner.value(ownerUid);
    }
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSharedSession(QString ownerUid, QString sessionId) override
    {
        // Logged before the failure check, so a failed read leaves its trace as well, for example
        // "bob/s1". This read has no gate.
        sessionReads.append(ownerUid + QStringLiteral("/") + sessionId);
        if (failingOwners.contains(ownerUid))
            throw CommunityScriptedFailure();
        // value() returns a copy that lives as long as the loop, and co_return copies the match
        // out before that copy goes. An unknown owner has nothing to walk through and ends at
        // nullopt.
        for (const auto &session : sessionsByOwner.value(ownerUid))
            if (session.id == sessionId)
                co_return session;
        co_return std::nullopt;
    }
    QCoro::Task<QByteArray> loadSharedTelemetry(QString, SessionTelemetryStreamSummary) override { co_return QByteArray(); }
    std::shared_ptr<SessionPlaybackDataSource> playbackDataSourceFor(QString ownerUid) override
    {
        sourcesMade.append(ownerUid);
        // Whatever the owner, the one scripted source is handed out, and it is null until the test
        // sets it. sourcesMade tells the owners apart.
        return source;
    }

    QStringList sharers;
    bool failSharers = false;
    int sharerLoads = 0;
    AnswerGate sharersGate;
    QHash<QString, std::vector<SessionRecordingSummary>> sessionsByOwner;
    QSet<QString> failingOwners;
    QStringList sessionReads;
    QStringList sourcesMade;
    std::shared_ptr<SessionPlaybackDataSource> source;
    AnswerGate gate;
};

// Profiles by uid from names the test sets; nothing is saved.
class ScriptedProfiles final : public CommunityProfileRepository {
public:
    QCoro::Task<std::optional<CommunityProfile>> loadMyProfile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<CommunityProfile>> loadProfile(QString uid) override
    {
        if (!names.contains(uid))
            co_return std::nullopt;
        CommunityProfile profile;
        profile.uid = uid;
        profile.displayName = names.value(uid);
        co_return profile;
    }
    Subscription watchMyProfile(ProfileListener, ErrorListener) override { return {}; }
    QCoro::Task<std::optional<CommunityProfile>> findByHandle(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> isHandleAvailable(QString) override { co_return false; }
    // Without a co_ keyword this is a plain function, so the exception leaves the call itself,
    // before there is a task to await.
    QCoro::Task<CommunityProfile> saveProfile(QString, QString, bool, bool) override { throw CommunityScriptedFailure(); }
    QCoro::Task<void> setLeaderboardOptIn(bool) override { co_return; }
    QCoro::Task<void> setActivityFeedOptIn(bool) override { co_return; }
    QHash<QString, QString> names;
};

} // namespace quintrel::testing
