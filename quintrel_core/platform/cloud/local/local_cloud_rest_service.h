#pragma once

#include "quintrel_core/platform/net/loopback_http_server.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class LocalCloudDocumentStore;
class LocalCloudIdentity;
class LocalCloudSigner;

// What another install on this computer needs of the embedded backend when its backend.json
// names it as a hosted project: the document service's REST protocol (v1: get, ":commit",
// ":beginTransaction", ":batchGet", ":rollback", ":runQuery") and the identity services
// ("/v1/accounts:signInWithCustomToken", ":lookup", "/v1/token"). Every document request acts
// as the uid of its ID token through the same access rules and hooks as the owner's own
// program; nothing is served with the backend's own rights. Only accounts this backend made
// (the owner's and approved members') can sign in, and only with a custom token it signed.
class LocalCloudRestService {
public:
    static constexpr const char *kProjectId = "quintrel-local";
    static constexpr qint64 kDocumentsBodyLimit = 16LL * 1024 * 1024;
    // Open transactions at most; the oldest is dropped beyond it.
    static constexpr int kMaxOpenTransactions = 256;
    static constexpr qint64 kTransactionLifetimeMs = 60'000;
    static constexpr qint64 kRefreshTokenLifetimeMs = 30LL * 24 * 3600 * 1000;

    LocalCloudRestService(const LocalCloudSigner &signer, const Clock &clock, LocalCloudDocumentStore &documents,
        const LocalCloudIdentity &identity);
    ~LocalCloudRestService();

    static bool serves(const QString &path);
    static bool isDocumentsPath(const QString &path);
    // A request that its head already refuses (no valid ID token for documents), or none.
    std::optional<HttpServerResponse> checkHead(const HttpServerRequest &head) const;
    // The uid of the request's valid ID token, or none.
    std::optional<QString> callerOf(const HttpServerRequest &request) const;
    QCoro::Task<HttpServerResponse> handle(HttpServerRequest request);

    // A document as a transaction read it.
    struct Read {
        QString path;
        std::optional<Json> data;
    };

private:
    struct Transaction {
        QString uid;
        qint64 startedMs = 0;
        std::vector<Read> reads;
    };

    QCoro::Task<HttpServerResponse> handleDocuments(HttpServerRequest request);
    HttpServerResponse handleIdentity(const HttpServerRequest &request);
    void dropEndedTransactions(qint64 nowMs);

    const LocalCloudSigner &m_signer;
    const Clock &m_clock;
    LocalCloudDocumentStore &m_store;
    const LocalCloudIdentity &m_identity;
    QHash<QString, Transaction> m_transactions;
};

} // namespace quintrel
