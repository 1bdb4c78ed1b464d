#pragma once

#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class CloudBackendException;
class CloudQuery;

// The backend's document store. Document data is a JSON map; timestamps inside it are
// CloudTimestamp values and writes may hold the sentinels of cloud_field_sentinel.h.
// Every failure is a CloudBackendException of plugin cloud_plugin::documents() with a
// canonical code ("permission-denied", "not-found", "aborted", "unavailable",
// "invalid-argument", "unauthenticated", ...).

enum class CloudSource { Default, Server, Cache };
enum class CloudSetMode { Overwrite, Merge };

struct CloudDocumentSnapshot {
    DocumentRef ref;
    std::optional<Json> data; // none: the document does not exist
    bool fromCache = false;
    bool hasPendingWrites = false;

    bool exists() const { return data.has_value(); }
};

struct CloudQuerySnapshot {
    std::vector<CloudDocumentSnapshot> documents; // in query order
    bool fromCache = false;
};

// One field of an update, by dotted path; the value may be a sentinel.
struct CloudFieldUpdate {
    QString fieldPath;
    Json value;
};

// Writes applied together on commit, or not at all.
class CloudWriteBatch {
public:
    virtual ~CloudWriteBatch() = default;
    virtual void set(const DocumentRef &ref, Json data, CloudSetMode mode = CloudSetMode::Overwrite) = 0;
    virtual void update(const DocumentRef &ref, std::vector<CloudFieldUpdate> fields) = 0;
    virtual void remove(const DocumentRef &ref) = 0;
    virtual QCoro::Task<void> commit() = 0;
};

// Inside a transaction every read comes before the first write.
class CloudTransaction {
public:
    virtual ~CloudTransaction() = default;
    virtual QCoro::Task<CloudDocumentSnapshot> get(const DocumentRef &ref) = 0;
    virtual void set(const DocumentRef &ref, Json data, CloudSetMode mode = CloudSetMode::Overwrite) = 0;
    virtual void update(const DocumentRef &ref, std::vector<CloudFieldUpdate> fields) = 0;
    virtual void remove(const DocumentRef &ref) = 0;
};

// A transaction body runs again when another writer got in between, up to this many runs
// in all; then the transaction fails with "aborted".
inline constexpr int kCloudTransactionMaxAttempts = 5;

class CloudDocuments {
public:
    using DocumentListener = std::function<void(const CloudDocumentSnapshot &)>;
    using QueryListener = std::function<void(const CloudQuerySnapshot &)>;
    using ErrorListener = std::function<void(const CloudBackendException &)>;
    using TransactionBody = std::function<QCoro::Task<void>(CloudTransaction &)>;

    virtual ~CloudDocuments() = default;

    virtual QCoro::Task<CloudDocumentSnapshot> get(DocumentRef ref, CloudSource source = CloudSource::Default) = 0;
    // Merge keeps fields the data does not name; Overwrite replaces the document.
    virtual QCoro::Task<void> set(DocumentRef ref, Json data, CloudSetMode mode = CloudSetMode::Overwrite) = 0;
    // Fails with "not-found" when the document does not exist.
    virtual QCoro::Task<void> update(DocumentRef ref, std::vector<CloudFieldUpdate> fields) = 0;
    // Deleting a missing document succeeds.
    virtual QCoro::Task<void> remove(DocumentRef ref) = 0;

    virtual std::unique_ptr<CloudWriteBatch> batch() = 0;
    // The body may run several times (it must keep its effects inside the transaction);
    // its writes commit together after its last run. A failure of the body ends the
    // transaction with that failure and writes nothing.
    virtual QCoro::Task<void> runTransaction(TransactionBody body) = 0;

    // Refuses a query that checkCloudQuery refuses, with "invalid-argument".
    virtual QCoro::Task<CloudQuerySnapshot> query(CloudQuery query, CloudSource source = CloudSource::Default) = 0;

    // The listener gets the current state first, then every change, until the subscription
    // ends; after an error no more snapshots come.
    [[nodiscard]] virtual Subscription listenDocument(DocumentRef ref, DocumentListener onSnapshot, ErrorListener onError) = 0;
    [[nodiscard]] virtual Subscription listenQuery(CloudQuery query, QueryListener onSnapshot, ErrorListener onError) = 0;
};

} // namespace quintrel
