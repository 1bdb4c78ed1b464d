#pragma once

#include "quintrel_core/features/account/data/desktop_app_check.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QtCore/QUrl>

#include <memory>

namespace quintrel {

class Clock;
class PreferencesDesktopAppCheckTokenStore;

// The token source and the main callable client, with the mint client they share. Members are
// declared so that the main client goes first and the mint client last on destruction.
struct DesktopCallables {
    std::unique_ptr<HttpsCallableFunctions> mintClient; // ID token only, never an attestation token
    std::unique_ptr<DesktopAppCheck> appCheck;
    std::unique_ptr<HttpsCallableFunctions> mainClient; // ID token and the attestation token
};

// Built once the cloud backend is ready. Inline so that only start-up, which calls it, needs
// the callable client's definition.
inline DesktopCallables createDesktopCallables(QString appId, QUrl baseUri, DesktopAppCheck::CurrentUid currentUid,
    QNetworkAccessManager &http, CloudTokenSource idToken, PreferencesDesktopAppCheckTokenStore &store,
    const Clock &clock)
{
    DesktopCallables callables;
    callables.mintClient
        = std::make_unique<HttpsCallableFunctions>(baseUri, idToken, std::nullopt, kCallableDefaultTimeout, http);
    callables.appCheck = std::make_unique<DesktopAppCheck>(
        std::move(appId), *callables.mintClient, std::move(currentUid), store, clock);
    DesktopAppCheck *appCheck = callables.appCheck.get();
    CloudTokenSource attestation = [appCheck]() { return appCheck->currentToken(); };
    callables.mainClient = std::make_unique<HttpsCallableFunctions>(
        std::move(baseUri), std::move(idToken), std::move(attestation), kCallableDefaultTimeout, http);
    return callables;
}

} // namespace quintrel
