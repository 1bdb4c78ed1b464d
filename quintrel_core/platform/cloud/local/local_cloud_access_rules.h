#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

// Who makes a request of the embedded backend: the uid of a verified token, nobody, or the
// backend's own functions, which pass every rule.
struct CloudCaller {
    std::optional<QString> uid;
    bool privileged = false;

    static CloudCaller user(QString uid) { return CloudCaller{std::move(uid), false}; }
    static CloudCaller nobody() { return CloudCaller{}; }
    static CloudCaller backend() { return CloudCaller{std::nullopt, true}; }

    bool operator==(const CloudCaller &) const = default;
};

enum class CloudResource { Document, Object };
enum class CloudAccess { Read, Write };
// Owner: the caller's uid is the segment that "{uid}" matched.
enum class CloudAllow { Nobody, Owner, SignedIn };
enum class CloudAccessVerdict { Allowed, Unauthenticated, Denied };

// One line of the access table. Pattern segments are literals, "{uid}" (one segment, the
// owner), "{*}" (any one segment) or a last "**" (one or more segments).
struct CloudAccessRule {
    CloudResource resource = CloudResource::Document;
    QString pattern;
    CloudAllow read = CloudAllow::Nobody;
    CloudAllow write = CloudAllow::Nobody;

    bool operator==(const CloudAccessRule &) const = default;
};

// The embedded backend's access table. A request is allowed when some line of its resource
// matches the path and allows the caller; requests without a uid are refused as
// unauthenticated before any line is read; everything else is denied.
class CloudAccessRules {
public:
    explicit CloudAccessRules(std::vector<CloudAccessRule> rules = {}) : m_rules(std::move(rules)) {}

    // Every user reads and writes its own documents and objects below users/{uid}/.
    static CloudAccessRules standard();

    CloudAccessVerdict check(const CloudCaller &caller, CloudResource resource, const QString &path, CloudAccess access) const;
    // A query or listener over a collection: allowed only when every document that the
    // collection can hold may be read.
    CloudAccessVerdict checkCollectionRead(const CloudCaller &caller, const QString &collectionPath) const;

    const std::vector<CloudAccessRule> &rules() const { return m_rules; }
    bool operator==(const CloudAccessRules &) const = default;

private:
    CloudAccessVerdict checkSegments(const CloudCaller &caller, CloudResource resource, const QStringList &segments, bool lastIsAnyId, CloudAccess access) const;

    std::vector<CloudAccessRule> m_rules;
};

} // namespace quintrel
