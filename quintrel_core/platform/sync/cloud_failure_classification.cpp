#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"

namespace quintrel {

namespace {

template <typename E>
const E *as(const std::exception_ptr &error)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        // The exception object outlives this handler: the exception_ptr keeps it.
        return &e;
    } catch (...) {
        return nullptr;
    }
}

bool isSchemaNewer(const std::exception_ptr &error) { return as<CloudDocumentSchemaNewerException>(error) != nullptr; }

bool codeIn(const std::optional<QString> &code, std::initializer_list<const char *> set)
{
    if (!code)
        return false;
    for (const char *c : set) {
        if (*code == QLatin1String(c))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> cloudFailureCode(const std::exception_ptr &error)
{
    if (const auto *e = as<CloudBackendException>(error))
        return e->plugin() + u'/' + e->code();
    return std::nullopt;
}

std::optional<QString> remoteFailureCode(const std::exception_ptr &error)
{
    if (const auto *e = as<CallableFunctionsException>(error))
        return QStringLiteral("callable/") + e->code();
    return cloudFailureCode(error);
}

bool isUnnamedWindowsStorageFailure(const std::exception_ptr &error)
{
    return cloudFailureCode(error) == QStringLiteral("firebase_storage/unknown");
}

bool isUnnamedFirestoreNetworkFailure(const std::exception_ptr &error)
{
    if (cloudFailureCode(error) != QStringLiteral("cloud_firestore/unknown"))
        return false;
    const auto *e = as<CloudBackendException>(error);
    return e->message() && e->message()->toLower().contains(QStringLiteral("(such as timeout, interrupted connection or unreachable host)"));
}

bool isUnexplainedFirestoreUnauthenticated(const std::exception_ptr &error)
{
    if (cloudFailureCode(error) != QStringLiteral("cloud_firestore/unauthenticated"))
        return false;
    const auto *e = as<CloudBackendException>(error);
    return e->message() && e->message()->trimmed().toUpper() == QLatin1String("UNAUTHENTICATED");
}

bool isExpectedTransientCloudFailure(const std::exception_ptr &error)
{
    if (isSchemaNewer(error) || isUnnamedWindowsStorageFailure(error) || isUnnamedFirestoreNetworkFailure(error)
        || isUnexplainedFirestoreUnauthenticated(error))
        return true;
    return codeIn(cloudFailureCode(error), {"cloud_firestore/unavailable", "cloud_firestore/deadline-exceeded", "cloud_firestore/cancelled",
                                            "firebase_storage/retry-limit-exceeded", "firebase_storage/canceled"});
}

bool isPermanentlyRefusedCloudFailure(const std::exception_ptr &error)
{
    if (isSchemaNewer(error))
        return true;
    return codeIn(cloudFailureCode(error), {"cloud_firestore/permission-denied", "cloud_firestore/unauthenticated",
                                            "firebase_storage/unauthorized", "firebase_storage/unauthenticated"});
}

bool cloudFailureSpendsRetryAttempt(const std::exception_ptr &error)
{
    if (!isExpectedTransientCloudFailure(error))
        return true;
    return isUnnamedWindowsStorageFailure(error) || isUnexplainedFirestoreUnauthenticated(error);
}

QCoro::Task<> recordCloudSyncFailure(std::exception_ptr error, QString stackTrace, Json fields, QString eventName, QString logScope,
                                     bool expected)
{
    // Both refreshes run together; each is made in a statement of its own.
    auto appCheck = AppObservability::refreshAppCheckStatus();
    auto identity = AppObservability::refreshAuthIdentityStatus();
    co_await appCheck;
    co_await identity;

    Json parameters = fields.is_object() ? fields : Json::object();
    parameters["error_code"] = toStd(cloudFailureCode(error).value_or(QStringLiteral("none")));
    const Json appCheckParameters = AppObservability::appCheckReportParameters();
    for (auto it = appCheckParameters.begin(); it != appCheckParameters.end(); ++it)
        parameters[it.key()] = it.value();
    parameters["auth_identity"] = toStd(AppObservability::authIdentityStatus());
    parameters["auth_identity_age_s"] = AppObservability::authIdentityStatusAgeSeconds();
    AppObservability::publishAppCheckAge();

    ErrorInfo info;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            info = ErrorInfo::current();
        }
    }
    if (!expected && !isExpectedTransientCloudFailure(error)) {
        AppObservability::publishCloudFailureContext(parameters, eventName, logScope);
        AppObservability::recordNonFatal(info, stackTrace, eventName, logScope, std::nullopt, parameters);
    } else {
        AppObservability::recordExpectedFailure(info, eventName, logScope, parameters);
    }
}

Json describeLocalSessionPresence(const std::function<bool()> &hasSession)
{
    try {
        return hasSession();
    } catch (...) {
        return "unavailable";
    }
}

bool cloudUserChanged(const std::optional<QString> &userId, const std::function<std::optional<QString>()> &reader)
{
    try {
        return reader() != userId;
    } catch (...) {
        return false;
    }
}

} // namespace quintrel
