#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

namespace quintrel {

DesktopOwnerSignIn::DesktopOwnerSignIn(std::optional<QString> proof, PreferencesStore &preferences)
    : m_proof(proof && !proof->isEmpty() ? std::move(proof) : std::nullopt)
    , m_preferences(preferences)
    , m_signedOut(m_proof && preferences.getBool(QString::fromLatin1(kSignedOutKey)).value_or(false))
{
}

std::optional<QString> DesktopOwnerSignIn::proof() const
{
    return signedOutByOwner() ? std::nullopt : m_proof;
}

bool DesktopOwnerSignIn::signedOutByOwner() const
{
    return m_signedOut;
}

void DesktopOwnerSignIn::ownerSignedOut()
{
    if (!m_proof || m_signedOut)
        return;
    // Kept for this run even when the store refuses it.
    m_signedOut = true;
    if (!m_preferences.setBool(QString::fromLatin1(kSignedOutKey), true))
        AppLog::of("auth.desktop_link").warning(QStringLiteral("The sign-out could not be remembered for the next run."));
}

void DesktopOwnerSignIn::ownerAsksToSignIn()
{
    if (!m_signedOut)
        return;
    m_signedOut = false;
    m_preferences.remove(QString::fromLatin1(kSignedOutKey));
}

} // namespace quintrel
