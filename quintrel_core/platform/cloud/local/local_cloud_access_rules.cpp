/*
 * Decides whether a caller may read or write a slash-separated path. The path is split into
 * segments and tried against the table's lines in turn, and the first line that both fits and
 * admits the caller settles it. A line that fits but refuses does not end the search, so adding a
 * line can only widen access. Collection reads take the same route, with a placeholder for the
 * document id.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"

#include <QtCore/QStringList>

namespace quintrel {

namespace {

const QString kUidSegment = QStringLiteral("{uid}");
const QString kAnySegment = QStringLiteral("{*}");
const QString kRestSegments = QStringLiteral("**");

// Matches the path against the pattern; owner receives what "{uid}" matched. A path segment
// standing for any id matches only a segment that takes any id.
bool accessPatternMatches(const QStringList &pattern, const QStringList &segments, bool lastIsAnyId, std::optional<QString> &owner)
{
    const qsizetype count = segments.size();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString &want = pattern[i];
        if (want == kRestSegments && i == pattern.size() - 1)
            return count > i;
        if (i >= count)
            return false;
        // Where the last segment stands for any id, a literal or "{uid}" must fail, since it would
        // fit only some of the documents. So a list of "users" is not granted through "{uid}",
        // while "{*}" and "**" still match.
        const bool anyId = lastIsAnyId && i == count - 1;
        if (want == kAnySegment)
            continue;
        if (want == kUidSegment) {
            if (anyId)
                return false;
            owner = segments[i];
            continue;
        }
        if (anyId || want != segments[i])
            return false;
    }
    // Refuses paths longer than the pattern: appConfig/a/b has three segments, "appConfig/{*}"
    // two.
    return pattern.size() == count;
}

bool callerAllowed(CloudAllow allow, const CloudCaller &caller, const std::optional<QString> &owner)
{
    switch (allow) {
    case CloudAllow::Nobody:
        return false;
    // No look at the uid is needed, because checkSegments has already turned away callers without
    // one.
    case CloudAllow::SignedIn:
        return true;
    case CloudAllow::Owner:
        // A pattern without "{uid}" leaves owner empty, so Owner then admits nobody.
        return owner && caller.uid && *owner == *caller.uid;
    }
    return false;
}

} // namespace

CloudAccessRules CloudAccessRules::standard()
{
    const QString ownTree = QStringLiteral("users/{uid}/**");
    return CloudAccessRules({
        {CloudResource::Document, ownTree, CloudAllow::Owner, CloudAllow::Owner},
        {CloudResource::Object, ownTree, CloudAllow::Owner, CloudAllow::Owner},
        // the program's shared settings (such as the default overlay layouts): read by every
        // member, written only by the backend itself
        {CloudResource::Document, QStringLiteral("appConfig/{*}"), CloudAllow::SignedIn, CloudAllow::Nobody},
    });
}

CloudAccessVerdict CloudAccessRules::check(const CloudCaller &caller, CloudResource resource, const QString &path, CloudAccess access) const
{
    return checkSegments(caller, resource, path.split(QLatin1Char('/')), false, access);
}

CloudAccessVerdict CloudAccessRules::checkCollectionRead(const CloudCaller &caller, const QString &collectionPath) const
{
    auto segments = collectionPath.split(QLatin1Char('/'));
    // The empty segment holds the place of the document id, and its text is not compared because
    // the flag is set. "appConfig" becomes two segments and so fits "appConfig/{*}".
    segments.append(QString());
    return checkSegments(caller, CloudResource::Document, segments, true, CloudAccess::Read);
}

CloudAccessVerdict CloudAccessRules::checkSegments(const CloudCaller &caller, CloudResource resource, const QStringList &segments, bool lastIsAnyId, CloudAccess access) const
{
    if (caller.privileged)
        return CloudAccessVerdict::Allowed;
    // An empty uid counts as none; otherwise it would equal the empty owner segment of a path such
    // as users//x.
    if (!caller.uid || caller.uid->isEmpty())
        return CloudAccessVerdict::Unauthenticated;
    for (const auto &rule : m_rules) {
        if (rule.resource != resource)
            continue;
        // Fresh for each line, since a match that fails further on may already have set it.
        std::optional<QString> owner;
        if (!accessPatternMatches(rule.pattern.split(QLatin1Char('/')), segments, lastIsAnyId, owner))
            continue;
        if (callerAllowed(access == CloudAccess::Read ? rule.read : rule.write, caller, owner))
            return CloudAccessVerdict::Allowed;
    }
    return CloudAccessVerdict::Denied;
}

} // namespace quintrel
