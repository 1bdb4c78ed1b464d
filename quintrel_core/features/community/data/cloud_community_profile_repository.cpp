/*
 * Stores a member's profile and the claim on its handle as two separate documents. Saving runs one
 * transaction that checks the claim, takes the new handle, releases the old one and writes the
 * profile; a lookup by handle goes from claim to uid to profile. Loads, the live listener and the
 * save methods share one cache keyed by uid. Account changes are noticed lazily: a method about to
 * touch the cache first compares the current uid with the last one seen and clears the cache when
 * they differ.
 */
#include "quintrel_core/features/community/data/cloud_community_profile_repository.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/community/data/community_documents.h"
#include "quintrel_core/features/community/domain/community_exceptions.h"
#include "quintrel_core/features/community/domain/community_handle.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"

namespace quintrel {

namespace {

AppLogger &cpProfileLog()
{
    return AppLog::of("community_profile");
}

DocumentRef cpProfileDocument(const QString &uid)
{
    return DocumentRef::at(QStringLiteral("profiles/") + uid);
}

DocumentRef cpHandleDocument(const QString &handle)
{
    return DocumentRef::at(QStringLiteral("handles/") + handle);
}

// A missing document and one that does not decode both give nullopt, so callers cannot tell them
// apart by the result.
std::optional<CommunityProfile> cpDecodeSnapshot(const CloudDocumentSnapshot &snapshot)
{
    return snapshot.data ? decodeCommunityProfile(*snapshot.data) : std::nullopt;
}

// Keeps the handle as typed apart from outer spaces and one leading @: " @Fox" becomes "Fox".
QString cpDisplayHandleOf(const QString &handle)
{
    QString text = handle.trimmed();
    if (text.startsWith(u'@'))
        text.remove(0, 1);
    return text;
}

} // namespace

CloudCommunityProfileRepository::CloudCommunityProfileRepository(CloudDocuments &documents, const AuthRepository &auth, const Clock &clock)
    : m_documents(documents)
    , m_auth(auth)
    , m_cache(kCacheTtlMs, clock)
{
}

std::optional<QString> CloudCommunityProfileRepository::currentUid() const
{
    const AuthState state = m_auth.currentSession();
    if (!state || state->uid.isEmpty())
        return std::nullopt;
    return state->uid;
}

QString CloudCommunityProfileRepository::requireUid() const
{
    auto uid = currentUid();
    if (!uid)
        throw CommunityNotSignedInException();
    return *uid;
}

void CloudCommunityProfileRepository::forgetCacheOnAccountChange()
{
    // Signing out counts as a change too, since an empty uid differs from a set one.
    const auto uid = currentUid();
    if (uid == m_lastUid)
        return;
    m_lastUid = uid;
    if (m_cache.length() > 0)
        cpProfileLog().debug(QStringLiteral("Account changed; dropped cached profiles."));
    m_cache.clear();
}

QCoro::Task<std::optional<CommunityProfile>> CloudCommunityProfileRepository::loadMyProfile()
{
    const auto uid = currentUid();
    if (!uid)
        co_return std::nullopt;
    co_return co_await loadProfile(*uid);
}

QCoro::Task<std::optional<CommunityProfile>> CloudCommunityProfileRepository::loadProfile(QString uid)
{
    forgetCacheOnAccountChange();
    CloudDocuments *documents = &m_documents;
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. As a
    // named local, load stays alive until the await below has finished.
    auto load = [documents, uid]() -> QCoro::Task<std::optional<CommunityProfile>> {
        const CloudDocumentSnapshot snapshot = co_await documents->get(cpProfileDocument(uid));
        co_return cpDecodeSnapshot(snapshot);
    };
    auto read = m_cache.read(uid, load);
    co_return co_await read;
}

Subscription CloudCommunityProfileRepository::watchMyProfile(ProfileListener onProfile, ErrorListener onError)
{
    const auto uid = currentUid();
    if (!uid) {
        // Signed out, the listener gets a single nullopt through the loop. Dropping the
        // subscription first clears the flag, so the posted call then does nothing. A later
        // sign-in is not picked up here; it takes a new call.
        auto alive = std::make_shared<bool>(true);
        postToLoop([alive, onProfile] {
            if (*alive)
                onProfile(std::nullopt);
        });
        return Subscription([alive] { *alive = false; });
    }
    // The snapshot callback uses this, so the repository must outlive the subscription. The uid is
    // fixed when listening starts and does not follow an account change.
    return m_documents.listenDocument(
        cpProfileDocument(*uid),
        [this, uid = *uid, onProfile](const CloudDocumentSnapshot &snapshot) {
            const auto profile = cpDecodeSnapshot(snapshot);
            // Has to come before the put: a change noticed only later would wipe the entry just
            // stored.
            forgetCacheOnAccountChange();
            m_cache.put(uid, profile);
            onProfile(profile);
        },
        [onError](const CloudBackendException &e) {
            if (onError)
                onError(std::make_exception_ptr(e));
        });
}

QCoro::Task<std::optional<CommunityProfile>> CloudCommunityProfileRepository::findByHandle(QString handle)
{
    const QString normalised = CommunityHandle::normalize(handle);
    if (normalised.isEmpty())
        co_return std::nullopt;
    // The claim is read afresh on each call; only the profile behind it can come from the cache.
    const CloudDocumentSnapshot claim = co_await m_documents.get(cpHandleDocument(normalised));
    const auto uid = claim.data ? jsonString(*claim.data, "uid") : std::nullopt;
    if (!uid)
        co_return std::nullopt;
    co_return co_await loadProfile(*uid);
}

// An answer for the moment only: another member can claim the handle before it is saved, which is
// why saveProfile checks the claim again inside its transaction.
QCoro::Task<bool> CloudCommunityProfileRepository::isHandleAvailable(QString handle)
{
    const QString normalised = CommunityHandle::normalize(handle);
    if (!CommunityHandle::isValid(normalised))
        co_return false;
    const CloudDocumentSnapshot claim = co_await m_documents.get(cpHandleDocument(normalised));
    if (!claim.data)
        co_return true;
    const auto uid = currentUid();
    // The member's own handle counts as available. A claim without a readable uid compares unequal
    // and so counts as taken.
    co_return uid && jsonString(*claim.data, "uid") == *uid;
}

QCoro::Task<CommunityProfile> CloudCommunityProfileRepository::saveProfile(
    QString displayName, QString handle, bool leaderboardOptIn, bool activityFeedOptIn)
{
    // Taken once, before anything is awaited, so the whole save stays with the account that
    // started it even if the session changes meanwhile.
    const QString uid = requireUid();
    const QString normalised = CommunityHandle::normalize(handle);
    if (!CommunityHandle::isValid(normalised))
        throw CommunityInvalidArgumentException(QStringLiteral("handle"), QStringLiteral("Invalid Community handle"), handle);
    const QString name = displayName.trimmed();
    const QString shownHandle = cpDisplayHandleOf(handle);

    // The body returns no value, so it hands the saved profile out through this shared object.
    auto result = std::make_shared<CommunityProfile>();
    auto body = [uid, normalised, name, shownHandle, leaderboardOptIn, activityFeedOptIn, result](CloudTransaction &tx) -> QCoro::Task<void> {
        const DocumentRef profileRef = cpProfileDocument(uid);
        const CloudDocumentSnapshot stored = co_await tx.get(profileRef);
        const auto existing = cpDecodeSnapshot(stored);
        // The claims are read and checked before the first write, so a handle held by someone else
        // throws with nothing set or removed.
        const CloudDocumentSnapshot claim = co_await tx.get(cpHandleDocument(normalised));
        if (claim.data && jsonString(*claim.data, "uid") != uid)
            throw HandleUnavailableException(normalised);
        // The profile may name a handle someone else holds now: only our own claim goes.
        std::optional<DocumentRef> releasedClaim;
        // Going from "fox" to "wolf" looks up the claim on "fox" and marks it for removal if it
        // carries this uid. An unchanged handle must not get here, or the claim being kept would
        // be removed. A stored handle that cannot form a document path is skipped.
        if (existing && !existing->handle.isEmpty() && existing->handle != normalised
            && !cloudPathProblem(QStringLiteral("handles/") + existing->handle, CloudPathKind::Document)) {
            const DocumentRef oldRef = cpHandleDocument(existing->handle);
            const CloudDocumentSnapshot oldClaim = co_await tx.get(oldRef);
            if (oldClaim.data && jsonString(*oldClaim.data, "uid") == uid)
                releasedClaim = oldRef;
        }
        // A claim that exists at this point is our own, as checked above; leaving it alone keeps
        // its claimedAt.
        if (!claim.data)
            tx.set(cpHandleDocument(normalised), Json {{"uid", toStd(uid)}, {"claimedAt", cloudServerTimestamp()}});
        if (releasedClaim)
            tx.remove(*releasedClaim);
        Json data = {{"schemaVersion", 1}, {"uid", toStd(uid)}, {"displayName", toStd(name)}, {"handle", toStd(normalised)},
            {"handleDisplay", toStd(shownHandle)}, {"leaderboardOptIn", leaderboardOptIn}, {"activityFeedOptIn", activityFeedOptIn},
            {"updatedAt", cloudServerTimestamp()}};
        // Tests the stored document, not the decoded profile: one that exists but does not decode
        // must not have its createdAt overwritten.
        if (!stored.exists())
            data["createdAt"] = cloudServerTimestamp();
        if (existing && existing->photoUrl)
            data["photoUrl"] = toStd(*existing->photoUrl);
        // Merge leaves stored fields that data does not name, such as an earlier createdAt, as
        // they are.
        tx.set(profileRef, std::move(data), CloudSetMode::Merge);
        *result = CommunityProfile {uid, name, normalised, shownHandle, std::nullopt, existing ? existing->photoUrl : std::nullopt,
            leaderboardOptIn, activityFeedOptIn, existing ? existing->createdAtMs : std::nullopt, std::nullopt};
    };
    co_await m_documents.runTransaction(body);
    // Reached only when the transaction succeeded; a failed save throws above and leaves the cache
    // untouched. The account may have changed during the wait, hence the check here.
    forgetCacheOnAccountChange();
    m_cache.put(uid, *result);
    cpProfileLog().info(QStringLiteral("Saved Community profile (handle claimed)."));
    co_return copyOf(*result);
}

// The field pointer is read again after the await, so it must stay valid until the task ends; the
// callers pass string literals.
QCoro::Task<void> CloudCommunityProfileRepository::setOptIn(const char *field, bool value)
{
    const QString uid = requireUid();
    Json patch = {{field, value}, {"updatedAt", cloudServerTimestamp()}};
    co_await m_documents.set(cpProfileDocument(uid), std::move(patch), CloudSetMode::Merge);
    forgetCacheOnAccountChange();
    // The outer optional says whether the uid is cached, the inner one whether a profile was
    // found. If either is empty there is nothing to patch.
    if (const auto cached = m_cache.peek(uid); cached && *cached) {
        const bool leaderboard = std::string_view(field) == "leaderboardOptIn";
        // Just the changed flag is passed: switching the activity feed off calls copyWith(nullopt,
        // false). A field name other than leaderboardOptIn is taken as the activity feed flag.
        m_cache.put(uid, (*cached)->copyWith(leaderboard ? std::optional(value) : std::nullopt, leaderboard ? std::nullopt : std::optional(value)));
    }
}

QCoro::Task<void> CloudCommunityProfileRepository::setLeaderboardOptIn(bool value)
{
    co_await setOptIn("leaderboardOptIn", value);
    cpProfileLog().info(QStringLiteral("Updated global leaderboard opt-in: %1.").arg(value ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<void> CloudCommunityProfileRepository::setActivityFeedOptIn(bool value)
{
    co_await setOptIn("activityFeedOptIn", value);
    cpProfileLog().info(QStringLiteral("Updated activity feed opt-in: %1.").arg(value ? QStringLiteral("true") : QStringLiteral("false")));
}

} // namespace quintrel
