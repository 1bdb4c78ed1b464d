#pragma once

#include "quintrel_core/features/account/domain/desktop_app_check_token.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace quintrel {

class SecretFileStore;

inline constexpr char kDesktopAppCheckTokenKey[] = "desktop.appCheck.sdkToken.v1";

// Keeps the account's attestation token for the next launch, as one JSON object
// {"uid", "token", "expiresAtMs"[, "issuerExpiresAtMs"]}. The token is a secret, so it lives
// in a private file (mode 0600) under the key's name, not in the preferences store.
class PreferencesDesktopAppCheckTokenStore {
public:
    explicit PreferencesDesktopAppCheckTokenStore(SecretFileStore &files);
    virtual ~PreferencesDesktopAppCheckTokenStore() = default;

    // None when nothing usable is stored; an unreadable or incomplete record is logged
    // (without its content) and gives none.
    virtual std::optional<DesktopAppCheckToken> read() const;
    // Fails with the file store's error.
    virtual QCoro::Task<> write(DesktopAppCheckToken token);

private:
    SecretFileStore &m_files;
};

} // namespace quintrel
