#pragma once

#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_user_changes.h"
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace quintrel {

class Clock;

// The embedded backend's identity service. One local e-mail account (the owner's) is made on
// first run; each desktop link the owner approves adds a member account with a random uid, and
// anonymous sign-ins add accounts that have only a uid. The accounts and the signed-in uid
// live in "identity.json" in the folder, so a sign-in survives a restart. Lives on one
// event loop and is called only from it.
class LocalCloudIdentity : public CloudIdentity {
public:
    // Reads the state or starts it. A state file that cannot be read is moved aside
    // ("identity.json.corrupt-<UTC stamp>"), an error is logged and a new one is made.
    LocalCloudIdentity(QString folder, std::shared_ptr<const LocalCloudSigner> signer, const Clock &clock);

    // The owner account's name when the computer tells no user name; screens show it in the
    // reader's language.
    static constexpr QStringView kUnnamedOwnerDisplayName = u"Local driver";
    // The name every approved member account starts with, until its member saves a profile.
    static constexpr QStringView kMemberDisplayName = u"Member";

    const CloudUser &localAccount() const { return m_localAccount; }
    // Makes and stores a new member account (a random uid, signed in by custom token only).
    CloudUser addMember();
    const LocalCloudSigner &signer() const { return *m_signer; }
    // The account of a uid this service made, for the backend's functions.
    std::optional<CloudUser> userOf(const QString &uid) const;
    CloudCaller currentCaller() const;
    QString statePath() const;

    std::optional<CloudUser> currentUser() const override;
    [[nodiscard]] Subscription subscribeUserChanges(UserListener listener) override;

    // Gives the signed-in anonymous user again rather than making another.
    QCoro::Task<CloudUser> signInAnonymously() override;
    // The token must be a valid custom token of this backend naming a known uid;
    // otherwise "invalid-custom-token".
    QCoro::Task<CloudUser> signInWithCustomToken(QString token) override;
    QCoro::Task<void> signOut() override;
    // Minted again when forced or within five minutes of its expiry.
    QCoro::Task<CloudIdToken> idToken(bool forceRefresh = false) override;

private:
    void load();
    void startFresh();
    void moveCorruptStateAside();
    void save() const;
    void signIn(const QString &uid);
    QString newUid() const;

    QString m_folder;
    std::shared_ptr<const LocalCloudSigner> m_signer;
    const Clock &m_clock;
    CloudUser m_localAccount;
    QList<CloudUser> m_members;
    QStringList m_anonymousUids;
    std::optional<QString> m_signedInUid;
    std::optional<CloudIdToken> m_cachedToken;
    CloudUserChanges m_changes;
};

} // namespace quintrel
