#pragma once

#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace quintrel {

class CloudIdentity;
class DesktopAppCheck;
class DesktopHost;
struct DesktopStartupServices;
struct DesktopStartupWiring;

// The cloud backend and the account repository (local mode when either fails), the identity and
// attestation hooks, sign-in by link, the updater and bug reports. False when a quit came
// while it waited.
QCoro::Task<bool> buildStartupBackend(
    DesktopStartupServices &s, DesktopHost &host, const bool &abandoned, DesktopStartupWiring &wiring);

// What a storage client sends with each request: the app's attestation and, when someone is
// signed in, their identity token.
std::pair<CloudTokenSource, CloudTokenSource> storageTokensOf(DesktopAppCheck &appCheck, CloudIdentity &identity);

} // namespace quintrel
