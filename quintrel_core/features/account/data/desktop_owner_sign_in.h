#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class PreferencesStore;

// The program that runs the embedded backend signs its owner in without a typed code, by the
// backend's owner proof. After the owner signs out that stays off, across restarts too, until
// the owner asks to sign in again from the sign-in page.
class DesktopOwnerSignIn {
public:
    static constexpr const char *kSignedOutKey = "desktop.auth.ownerSignedOut";

    // proof: none when this program runs no embedded backend.
    DesktopOwnerSignIn(std::optional<QString> proof, PreferencesStore &preferences);

    // What a link start sends: none without a backend of our own or while signed out.
    std::optional<QString> proof() const;
    // The sign-in page offers "sign in on this computer" while this is true.
    bool signedOutByOwner() const;
    void ownerSignedOut();
    void ownerAsksToSignIn();

private:
    std::optional<QString> m_proof;
    PreferencesStore &m_preferences;
    bool m_signedOut = false;
};

} // namespace quintrel
