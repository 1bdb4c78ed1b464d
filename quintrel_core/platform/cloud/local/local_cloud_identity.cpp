/*
 * Keeps the embedded backend's accounts in memory and writes the whole state to one JSON file when
 * it changes. The constructor loads that file or starts a new state, and userOf is the lookup that
 * decides whether a uid names an account. A sign-in sets and saves the uid, then publishes the
 * user through m_changes, where currentUser and idToken read it, while currentCaller reads the uid
 * itself. The two must therefore change together. ID tokens are minted on demand and held in
 * memory only.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_identity.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

namespace quintrel {

namespace {

// A cached token is used only while more than 300000 ms of its life are left: at 300001 ms idToken
// returns it, at exactly 300000 ms it mints a new one.
constexpr qint64 kLocalIdTokenRefreshMarginMs = 5 * 60 * 1000;
constexpr int kLocalUidLength = 28;

AppLogger &localIdentityLog() { return AppLog::of("local_cloud"); }

// Builds a member's whole record from the uid alone, so load can rebuild it from a stored uid. A
// uid that starts with AbCdEfGhIjKlMn gives the address member-abcdefghijkl@localhost: its first
// 12 characters in lower case.
CloudUser localMember(const QString &uid)
{
    CloudUser user;
    user.uid = uid;
    user.displayName = LocalCloudIdentity::kMemberDisplayName.toString();
    // A verified address of this computer, as the owner's: the program signs in only accounts
    // with a verified e-mail or a federated provider, and the owner's approval is the proof.
    user.email = QStringLiteral("member-%1@localhost").arg(uid.left(12).toLower());
    user.isEmailVerified = true;
    user.providerIds = {QStringLiteral("password")};
    return user;
}

// The uid is all there is to such an account, so save stores it as a plain string and userOf
// rebuilds the record at each lookup.
CloudUser localAnonymousUser(const QString &uid)
{
    CloudUser user;
    user.uid = uid;
    user.isAnonymous = true;
    return user;
}

} // namespace

LocalCloudIdentity::LocalCloudIdentity(
    QString folder, std::shared_ptr<const LocalCloudSigner> signer, const Clock &clock)
    : m_folder(std::move(folder))
    , m_signer(std::move(signer))
    , m_clock(clock)
{
    load();
}

QString LocalCloudIdentity::statePath() const { return m_folder + QStringLiteral("/identity.json"); }

std::optional<CloudUser> LocalCloudIdentity::userOf(const QString &uid) const
{
    if (uid.isEmpty())
        return std::nullopt;
    if (uid == m_localAccount.uid)
        return m_localAccount;
    for (const CloudUser &member : m_members) {
        if (member.uid == uid)
            return member;
    }
    if (m_anonymousUids.contains(uid))
        return localAnonymousUser(uid);
    return std::nullopt;
}

CloudUser LocalCloudIdentity::addMember()
{
    CloudUser member = localMember(newUid());
    m_members.append(member);
    save();
    return member;
}

CloudCaller LocalCloudIdentity::currentCaller() const
{
    return m_signedInUid ? CloudCaller::user(*m_signedInUid) : CloudCaller::nobody();
}

std::optional<CloudUser> LocalCloudIdentity::currentUser() const { return m_changes.current(); }

Subscription LocalCloudIdentity::subscribeUserChanges(UserListener listener)
{
    return m_changes.subscribe(std::move(listener));
}

QCoro::Task<CloudUser> LocalCloudIdentity::signInAnonymously()
{
    if (const auto current = currentUser(); current && current->isAnonymous)
        co_return copyOf(*current);
    // Any other signed-in user is replaced. The uid has to be in m_anonymousUids before signIn
    // runs, because signIn saves that list and looks the uid up with userOf; the other way round
    // it would publish no user.
    const QString uid = newUid();
    m_anonymousUids.append(uid);
    signIn(uid);
    co_return localAnonymousUser(uid);
}

QCoro::Task<CloudUser> LocalCloudIdentity::signInWithCustomToken(QString token)
{
    const auto uid = verifyLocalCustomToken(*m_signer, token, m_clock.nowUtcMs());
    // A token that verifies is not enough: its uid must also name an account in the present state,
    // or the token is refused like an invalid one.
    const auto user = uid ? userOf(*uid) : std::nullopt;
    if (!user)
        throw CloudBackendException(cloud_plugin::auth(), cloud_code::invalidCustomToken(),
            QStringLiteral("The custom token is not valid for this backend."));
    signIn(user->uid);
    co_return copyOf(*user);
}

QCoro::Task<void> LocalCloudIdentity::signOut()
{
    // With nobody signed in this neither writes the file nor publishes a change. The account
    // itself stays in the state, but a later anonymous sign-in makes a new uid.
    if (m_signedInUid) {
        m_signedInUid.reset();
        m_cachedToken.reset();
        save();
        m_changes.setCurrent(std::nullopt);
    }
    co_return;
}

QCoro::Task<CloudIdToken> LocalCloudIdentity::idToken(bool forceRefresh)
{
    const auto user = currentUser();
    if (!user)
        throw CloudBackendException(cloud_plugin::auth(), cloud_code::noCurrentUser());
    const qint64 nowMs = m_clock.nowUtcMs();
    // The cached token must carry this user's uid as its subject besides having enough life left,
    // so one minted for another account is not handed out.
    const bool cachedFits = m_cachedToken && jsonString(m_cachedToken->claims, "sub") == user->uid
        && m_cachedToken->expiresAtMs - nowMs > kLocalIdTokenRefreshMarginMs;
    if (forceRefresh || !cachedFits)
        m_cachedToken = mintLocalIdToken(*m_signer, *user, nowMs);
    // A copy: QCoro moves from a non-const lvalue that is co_returned.
    CloudIdToken token = *m_cachedToken;
    co_return token;
}

void LocalCloudIdentity::signIn(const QString &uid)
{
    // Signing in again with the same uid keeps the cached token. The uid is set and saved before
    // the change is published, so code that reacts to the change already finds the new caller.
    if (m_signedInUid != uid)
        m_cachedToken.reset();
    m_signedInUid = uid;
    save();
    m_changes.setCurrent(userOf(uid));
}

void LocalCloudIdentity::load()
{
    QFile file(statePath());
    if (!file.exists()) {
        startFresh();
        return;
    }
    std::optional<Json> state;
    if (file.open(QIODevice::ReadOnly))
        state = tryParseJson(file.readAll());
    // Closed before the file may be renamed, since Windows refuses to rename a file that is open.
    file.close();
    // A failed open, broken JSON and a missing or unusable local account all end in the same fresh
    // start.
    const Json *accountJson = state ? jsonField(*state, "localAccount") : nullptr;
    const auto account = accountJson ? cloudUserFromJson(*accountJson) : std::nullopt;
    if (!account) {
        moveCorruptStateAside();
        startFresh();
        return;
    }
    m_localAccount = *account;
    // The order matters: userOf sees only what has been loaded so far, so the local account wins
    // over a member with the same uid, a member wins over an anonymous entry, and a repeated uid
    // is taken once.
    if (const Json *members = jsonField(*state, "members"); members && members->is_array()) {
        for (const Json &entry : *members) {
            const auto member = cloudUserFromJson(entry);
            // A member's record follows from its uid; older records take today's form.
            if (member && !member->uid.isEmpty() && !userOf(member->uid))
                m_members.append(localMember(member->uid));
        }
    }
    for (const QString &uid : jsonStringList(*state, "anonymousUids").value_or(QStringList())) {
        if (!uid.isEmpty() && !userOf(uid))
            m_anonymousUids.append(uid);
    }
    // A uid that no longer names an account leaves nobody signed in.
    if (const auto uid = jsonString(*state, "signedInUid"); uid && userOf(*uid))
        m_signedInUid = *uid;
    m_changes.setCurrent(m_signedInUid ? userOf(*m_signedInUid) : std::nullopt);
}

void LocalCloudIdentity::startFresh()
{
    const QString user = qEnvironmentVariable("USER").trimmed();
    m_localAccount = CloudUser {};
    m_localAccount.uid = newUid();
    m_localAccount.displayName = user.isEmpty() ? kUnnamedOwnerDisplayName.toString() : user;
    m_localAccount.email = QStringLiteral("driver@localhost");
    m_localAccount.isEmailVerified = true;
    m_localAccount.providerIds = {QStringLiteral("password")};
    m_members.clear();
    m_anonymousUids.clear();
    m_signedInUid.reset();
    m_cachedToken.reset();
    save();
    m_changes.setCurrent(std::nullopt);
}

void LocalCloudIdentity::moveCorruptStateAside()
{
    const QString path = statePath();
    const QString stamp = m_clock.nowUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    // Two corrupt files within one second get the same stamp, so a taken name is followed by one
    // ending in -2, then -3, and no earlier copy is overwritten.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + u'-' + QString::number(n);
    const bool moved = QFile::rename(path, target);
    localIdentityLog().error(QStringLiteral("The local identity state was unreadable; starting a new one"),
        {{"movedAside", moved ? QFileInfo(target).fileName() : QString()}});
}

void LocalCloudIdentity::save() const
{
    // Permissions are narrowed only for a folder made here; one that exists keeps its own.
    if (!QFileInfo::exists(m_folder)) {
        if (QDir().mkpath(m_folder))
            QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    Json state = Json::object();
    state["version"] = 1;
    state["localAccount"] = toJson(m_localAccount);
    Json members = Json::array();
    for (const CloudUser &member : m_members)
        members.push_back(toJson(member));
    state["members"] = std::move(members);
    Json anonymous = Json::array();
    for (const QString &uid : m_anonymousUids)
        anonymous.push_back(uid);
    state["anonymousUids"] = std::move(anonymous);
    state["signedInUid"] = m_signedInUid ? Json(*m_signedInUid) : Json();
    try {
        writeFileAtomically(statePath(), toJsonBytes(state, 2));
    } catch (const FileWriteError &e) {
        // The service goes on in memory; the next change tries again.
        localIdentityLog().error(
            QStringLiteral("The local identity state could not be saved"), {{"reason", QString::fromUtf8(e.what())}});
    }
}

QString LocalCloudIdentity::newUid() const
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    auto *random = QRandomGenerator::system();
    // The bound is the alphabet's 62 characters and is itself excluded, so the index runs from 0
    // to 61. A uid that already names an account is drawn again.
    for (;;) {
        QString uid;
        uid.reserve(kLocalUidLength);
        for (int i = 0; i < kLocalUidLength; ++i)
            uid.append(alphabet.at(static_cast<qsizetype>(random->bounded(static_cast<quint32>(alphabet.size())))));
        if (!userOf(uid))
            return uid;
    }
}

} // namespace quintrel
