#pragma once

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>

namespace quintrel {

// How cloud failures are treated: expected and passing, refused for good, worth a retry
// attempt, and how they are recorded. None of these throw.
std::optional<QString> cloudFailureCode(const std::exception_ptr &error);
std::optional<QString> remoteFailureCode(const std::exception_ptr &error);
bool isUnnamedWindowsStorageFailure(const std::exception_ptr &error);
bool isUnnamedFirestoreNetworkFailure(const std::exception_ptr &error);
bool isUnexplainedFirestoreUnauthenticated(const std::exception_ptr &error);
bool isExpectedTransientCloudFailure(const std::exception_ptr &error);
bool isPermanentlyRefusedCloudFailure(const std::exception_ptr &error);
bool cloudFailureSpendsRetryAttempt(const std::exception_ptr &error);

// Records a sync failure with the App Check and identity context: a non-fatal report, or
// for expected failures a warning and an event only.
QCoro::Task<> recordCloudSyncFailure(std::exception_ptr error, QString stackTrace, Json fields, QString eventName, QString logScope,
                                     bool expected = false);

// true when the probe finds a local account session, false when it finds none, and
// "unavailable" when it throws.
Json describeLocalSessionPresence(const std::function<bool()> &hasSession);
// Whether the current user id differs from the given one; false when the reader throws.
bool cloudUserChanged(const std::optional<QString> &userId, const std::function<std::optional<QString>()> &reader);

} // namespace quintrel
