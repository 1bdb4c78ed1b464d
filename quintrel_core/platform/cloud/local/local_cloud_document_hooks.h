#pragma once

#include "quintrel_core/platform/cloud/cloud_query_evaluation.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class CloudQuery;

// Documents as the embedded store holds them at the moment a rule or a trigger runs, on the
// store's thread, inside the commit being checked: earlier writes of that commit are seen.
class LocalDocumentView {
public:
    virtual ~LocalDocumentView() = default;
    virtual std::optional<Json> read(const QString &path) const = 0;
    // The query's answer, every filter, order, cursor and limit applied.
    virtual std::vector<CloudStoredDocument> query(const CloudQuery &query) const = 0;
};

enum class LocalRuleAccess { Get, List, Create, Update, Delete };

// One request that the path table refused, as a content rule sees it.
struct LocalRuleRequest {
    QString uid;               // the caller; requests without one never reach a rule
    LocalRuleAccess access = LocalRuleAccess::Get;
    QString path;              // the document, or for List the collection
    QHash<QString, QString> captures; // what each "{name}" of the rule's pattern matched
    const std::optional<Json> *stored = nullptr; // Get, Update, Delete: the stored document
    const Json *written = nullptr;               // Create, Update: the document the write leaves
    const CloudQuery *query = nullptr;           // List: the query, whose filters the rule reads
    const LocalDocumentView *documents = nullptr;
};

// A rule that can allow what the owner-only path table refuses. Its pattern names documents
// with literal segments and "{name}" segments (one segment each); for List it matches the
// query's collection followed by any document id, so "{name}" of the last segment is empty.
// A request is allowed when the path table or any matching rule allows it.
struct LocalDocumentRule {
    QString pattern;
    std::function<bool(const LocalRuleRequest &)> allows;
};

struct LocalDocumentChange {
    QString path;
    QHash<QString, QString> captures;
    std::optional<Json> before; // none: the write created it
    std::optional<Json> after;  // none: the write deleted it
};

// What a trigger may do inside the commit that woke it: read, and write with the backend's
// rights. Its writes commit with the one that woke it and wake no trigger themselves.
class LocalTriggerContext : public LocalDocumentView {
public:
    virtual void set(const QString &path, Json data) = 0; // replaces; may hold server-timestamp sentinels
    virtual void remove(const QString &path) = 0;
    virtual CloudTimestamp commitTime() const = 0;
};

// Runs after every write that changes a document its pattern matches, in the same commit.
// A trigger that throws is logged; its own writes are dropped and the commit stands.
struct LocalDocumentTrigger {
    QString pattern;
    std::function<void(const LocalDocumentChange &, LocalTriggerContext &)> onWrite;
};

// A rule that can allow an object read that the path table refuses; its pattern is matched
// like a document pattern. It reads documents as they are committed.
struct LocalObjectReadRule {
    QString pattern;
    std::function<bool(const QString &uid, const QHash<QString, QString> &captures, const LocalDocumentView &documents)> allows;
};

struct LocalDocumentHooks {
    std::vector<LocalDocumentRule> rules;
    std::vector<LocalDocumentTrigger> triggers;
    std::vector<LocalObjectReadRule> objectReadRules;
};

// The captures of a pattern on a document path, or none when it does not match.
std::optional<QHash<QString, QString>> matchLocalDocumentPattern(const QString &pattern, const QString &documentPath);

} // namespace quintrel
