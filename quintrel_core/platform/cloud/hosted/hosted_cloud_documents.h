#pragma once

#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

class QNetworkAccessManager;

namespace quintrel {

class TimerService;

// The documents of a hosted project over the document service's REST protocol (v1). Every
// write goes through ":commit" (a set, update or delete is a batch of one), transactions
// through ":beginTransaction" and a commit that names them, queries through ":runQuery".
// Listeners poll: the first snapshot comes from the loop right after listening, then one more
// whenever a poll sees the answer changed; polls follow each other pollIntervalMs apart.
// Requests carry the ID token and, when the host holds one, the attestation token.
// Every failure is a CloudBackendException of cloud_plugin::documents() with the service's
// status as canonical code ("not-found", "aborted", ...), "unavailable" when the service
// cannot be reached and "deadline-exceeded" when it does not answer in time.
class HostedCloudDocuments final : public CloudDocuments {
public:
    struct Options {
        // "https://host" or a loopback "http://127.0.0.1:port" for the emulator.
        QUrl endpoint;
        QString projectId;
        QString databaseId = QStringLiteral("(default)");
        // The signed-in user's ID token; none sends the request without one.
        CloudTokenSource idToken;
        // The attestation token the host holds now; none sends the request unattested.
        CloudTokenSource attestationToken;
        qint64 requestTimeoutMs = 60'000;
        qint64 pollIntervalMs = 5'000;
    };
    static constexpr qint64 kReplyMaxBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kMinPollIntervalMs = 250;

    HostedCloudDocuments(Options options, QNetworkAccessManager &http, TimerService &timers);
    ~HostedCloudDocuments() override;

    QCoro::Task<CloudDocumentSnapshot> get(DocumentRef ref, CloudSource source = CloudSource::Default) override;
    QCoro::Task<void> set(DocumentRef ref, Json data, CloudSetMode mode = CloudSetMode::Overwrite) override;
    QCoro::Task<void> update(DocumentRef ref, std::vector<CloudFieldUpdate> fields) override;
    QCoro::Task<void> remove(DocumentRef ref) override;
    std::unique_ptr<CloudWriteBatch> batch() override;
    QCoro::Task<void> runTransaction(TransactionBody body) override;
    QCoro::Task<CloudQuerySnapshot> query(CloudQuery query, CloudSource source = CloudSource::Default) override;
    [[nodiscard]] Subscription listenDocument(DocumentRef ref, DocumentListener onSnapshot, ErrorListener onError) override;
    [[nodiscard]] Subscription listenQuery(CloudQuery query, QueryListener onSnapshot, ErrorListener onError) override;

    // Offline, listeners hold their polls; back online, each polls at once, with the tokens
    // the sources hold then. Reads and writes are not affected.
    QCoro::Task<void> disableNetwork();
    QCoro::Task<void> enableNetwork();

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace quintrel
