/*
 * Gives the plugin names and status codes one spelling each, so that the code that raises a
 * CloudBackendException and the code that compares its texts cannot drift apart. A code has
 * meaning only together with its plugin, since each service has its own set and the sets differ
 * even for similar failures.
 */
#pragma once

#include <QtCore/QString>

namespace quintrel {

// The plugin names and status codes that cloud failures carry, as the hosted clients
// spell them; the failure classification matches on these texts.
namespace cloud_plugin {
inline QString auth() { return QStringLiteral("cloud_identity"); }
inline QString documents() { return QStringLiteral("cloud_firestore"); }
inline QString storage() { return QStringLiteral("firebase_storage"); }
} // namespace cloud_plugin

namespace cloud_code {
// Document store (canonical status names).
inline QString aborted() { return QStringLiteral("aborted"); }
inline QString alreadyExists() { return QStringLiteral("already-exists"); }
inline QString cancelled() { return QStringLiteral("cancelled"); }
inline QString deadlineExceeded() { return QStringLiteral("deadline-exceeded"); }
inline QString failedPrecondition() { return QStringLiteral("failed-precondition"); }
inline QString internal() { return QStringLiteral("internal"); }
// Raised with documents() by the path checks and the write rules when the input itself is refused,
// so repeating the same write gives the same failure.
inline QString invalidArgument() { return QStringLiteral("invalid-argument"); }
// A missing document gives this code, a missing stored object objectNotFound(); a test for one
// does not match the other.
inline QString notFound() { return QStringLiteral("not-found"); }
inline QString permissionDenied() { return QStringLiteral("permission-denied"); }
inline QString resourceExhausted() { return QStringLiteral("resource-exhausted"); }
inline QString unauthenticated() { return QStringLiteral("unauthenticated"); }
inline QString unavailable() { return QStringLiteral("unavailable"); }
inline QString unknown() { return QStringLiteral("unknown"); }
// Object storage.
inline QString objectNotFound() { return QStringLiteral("object-not-found"); }
// Also the answer to a createOnly upload whose object already exists, so it does not always mean a
// lack of rights.
inline QString unauthorized() { return QStringLiteral("unauthorized"); }
inline QString unauthorizedApp() { return QStringLiteral("unauthorized-app"); }
inline QString quotaExceeded() { return QStringLiteral("quota-exceeded"); }
inline QString retryLimitExceeded() { return QStringLiteral("retry-limit-exceeded"); }
inline QString downloadSizeExceeded() { return QStringLiteral("download-size-exceeded"); }
// Identity.
inline QString invalidCustomToken() { return QStringLiteral("invalid-custom-token"); }
inline QString userTokenExpired() { return QStringLiteral("user-token-expired"); }
inline QString networkRequestFailed() { return QStringLiteral("network-request-failed"); }
// What a token request gives while nobody is signed in.
inline QString noCurrentUser() { return QStringLiteral("no-current-user"); }
} // namespace cloud_code

} // namespace quintrel
