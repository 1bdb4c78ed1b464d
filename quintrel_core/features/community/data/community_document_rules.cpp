/*
 * Decides whether a member's request for a document or a telemetry object is allowed.
 * communityDocumentRules pairs path patterns with rule functions, and each rule judges the
 * caller's uid against the path captures, the stored and written data, or the query. List requests
 * are judged by their filters alone, not by the documents they would return. Session documents and
 * telemetry objects both rest on communitySharesWith, which combines the owner's grant with the
 * pair's friendship. An access that a rule does not allow ends in false.
 */
#include "quintrel_core/features/community/data/community_document_rules.h"

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/cloud/cloud_query.h"

#include <QtCore/QSet>

namespace quintrel {

namespace {



// Null data gives no text, and no text equals no uid, so rules that compare an owner refuse a
// missing document without a separate check.
std::optional<QString> cruleTextOf(const Json *data, std::string_view key)
{
    if (!data)
        return std::nullopt;
    return jsonString(*data, key);
}

// Nothing stored can show at two levels, in r.stored itself or in what it holds; both become a
// null pointer. Otherwise the result points at the request's data and is not a copy.
const Json *cruleStoredOf(const LocalRuleRequest &r)
{
    return r.stored && *r.stored ? &**r.stored : nullptr;
}

bool cruleIsWrite(LocalRuleAccess access)
{
    return access == LocalRuleAccess::Create || access == LocalRuleAccess::Update || access == LocalRuleAccess::Delete;
}

// The keys of the written document, all of them among the allowed ones.
bool cruleOnlyKeys(const Json &data, std::initializer_list<const char *> allowed)
{
    // Only extra keys fail. A document with fewer keys than allowed passes, even an empty one.
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char *key) { return it.key() == key; }))
            return false;
    }
    return true;
}

// The values a query pins a field to: its equality filter, or the list of an "in" filter.
std::optional<std::vector<Json>> crulePinnedValues(const CloudQuery &query, const QString &field)
{
    // The first equality or "in" filter on the field decides, since further filters can only
    // narrow the result. Other operators are passed over, and a field without a usable filter
    // gives no value, which callers must treat as unrestricted.
    for (const auto &filter : query.filters()) {
        if (filter.fieldPath != field)
            continue;
        if (filter.op == CloudFilterOp::Equal)
            return std::vector<Json> {filter.value};
        if (filter.op == CloudFilterOp::In && filter.value.is_array())
            return std::vector<Json>(filter.value.begin(), filter.value.end());
    }
    return std::nullopt;
}

bool crulePinsEqual(const CloudQuery &query, const QString &field, const Json &value)
{
    return std::any_of(query.filters().begin(), query.filters().end(), [&](const CloudQueryFilter &f) {
        return f.fieldPath == field && f.op == CloudFilterOp::Equal && f.value == value;
    });
}

// The member, or an accepted friend of theirs as the member's friend list names them.
bool cruleMemberOrFriend(const LocalRuleRequest &r, const QString &uid)
{
    // The caller's own uid is tested first, which saves reading the friend list.
    return uid == r.uid || communityFriendList(*r.documents, r.uid).contains(uid);
}

// Every uid the query can return documents of is the caller's or an accepted friend's. The
// friend list is read once for the whole query.
bool cruleQueryPinsMembersOrFriends(const LocalRuleRequest &r, const QString &field)
{
    const auto values = crulePinnedValues(*r.query, field);
    // An empty list must be refused here, because all_of below is true for an empty range.
    if (!values || values->empty())
        return false;
    std::optional<QSet<QString>> friends;
    // One outsider refuses the whole query: if b is the caller's only friend, caller a may ask for
    // [a, b] but not for [a, c]. The friend list is read at the first uid that is not the
    // caller's, so a query for one's own documents needs no read.
    return std::all_of(values->begin(), values->end(), [&](const Json &value) {
        if (!value.is_string())
            return false;
        const QString uid = fromStd(value.get<std::string>());
        if (uid == r.uid)
            return true;
        if (!friends)
            friends = communityFriendList(*r.documents, r.uid);
        return friends->contains(uid);
    });
}

// Any caller may get a single profile, but nobody may list them, and writing is kept to the member
// named in the path.
bool cruleProfileRule(const LocalRuleRequest &r)
{
    if (r.access == LocalRuleAccess::Get)
        return true;
    if (!cruleIsWrite(r.access))
        return false;
    return r.captures.value(QStringLiteral("uid")) == r.uid;
}

// A handle has no update, so it changes hands only when its holder deletes it and another member
// creates it anew. Deleting a handle that is not stored is refused, because there is no uid to
// match.
bool cruleHandleRule(const LocalRuleRequest &r)
{
    switch (r.access) {
    case LocalRuleAccess::Get:
        return true;
    case LocalRuleAccess::Create:
        return cruleTextOf(r.written, "uid") == r.uid;
    case LocalRuleAccess::Delete:
        return cruleTextOf(cruleStoredOf(r), "uid") == r.uid;
    case LocalRuleAccess::List:
    case LocalRuleAccess::Update:
        return false;
    }
    return false;
}

std::optional<QStringList> cruleMembersOf(const Json *data)
{
    if (!data)
        return std::nullopt;
    const Json *members = jsonField(*data, "members");
    if (!members || !members->is_array())
        return std::nullopt;
    return jsonStringList(*members);
}

bool cruleFriendshipRule(const LocalRuleRequest &r)
{
    const QString pairId = r.captures.value(QStringLiteral("pair"));
    const Json *stored = cruleStoredOf(r);
    const auto storedMembers = cruleMembersOf(stored);
    const bool storedMember = storedMembers && storedMembers->contains(r.uid);
    switch (r.access) {
    // For a missing document the id is all there is to judge: caller a may read the absent a__b or
    // b__a, but not b__c. Once it exists, the stored members decide.
    case LocalRuleAccess::Get:
        // A request reads its pair's document first, which may not exist yet.
        if (!stored)
            return pairId.startsWith(r.uid + QStringLiteral("__")) || pairId.endsWith(QStringLiteral("__") + r.uid);
        return storedMember;
    case LocalRuleAccess::List:
        return crulePinsEqual(*r.query, QStringLiteral("members"), toStd(r.uid))
            || std::any_of(r.query->filters().begin(), r.query->filters().end(), [&](const CloudQueryFilter &f) {
                   // This is the filter that loading and watching friends use; it limits the list
                   // to friendships that include the caller.
                   return f.fieldPath == QLatin1String("members") && f.op == CloudFilterOp::ArrayContains
                       && f.value == Json(toStd(r.uid));
               });
    case LocalRuleAccess::Create: {
        const auto members = cruleMembersOf(r.written);
        // The strict comparison demands ascending, distinct members: [a, b] passes, while [b, a]
        // and [a, a] fail.
        if (!members || members->size() != 2 || !members->contains(r.uid) || (*members)[0] >= (*members)[1])
            return false;
        // The raw array is counted as well as the decoded list, so a third element is refused
        // however decoding treats entries that are not text.
        if (jsonField(*r.written, "members")->size() != 2)
            return false;
        // Rebuilding the id from the members stops a request from being filed under another pair's
        // id, and the status check stops a friendship from starting out accepted.
        return Friendship::pairIdFor((*members)[0], (*members)[1]) == pairId
            && cruleTextOf(r.written, "requestedBy") == r.uid && cruleTextOf(r.written, "status") == QLatin1String("pending");
    }
    case LocalRuleAccess::Update: {
        // Only the member who was asked accepts, and only a pending request.
        if (!storedMember || cruleTextOf(stored, "status") != QLatin1String("pending"))
            return false;
        const auto requestedBy = cruleTextOf(stored, "requestedBy");
        if (!requestedBy || *requestedBy == r.uid)
            return false;
        // If a asked b, only b gets this far, and only to set the status to accepted with members
        // and requestedBy unchanged. Reading the stored members without a null check relies on
        // storedMember, which is true only if that array exists.
        return cruleTextOf(r.written, "status") == QLatin1String("accepted")
            && jsonField(*r.written, "members") && *jsonField(*r.written, "members") == *jsonField(*stored, "members")
            && cruleTextOf(r.written, "requestedBy") == requestedBy;
    }
    case LocalRuleAccess::Delete:
        // Either member may delete, whatever the status. Deleting a missing friendship is allowed,
        // so removing it twice is not an error.
        return !stored || storedMember;
    }
    return false;
}

bool cruleDataShareRule(const LocalRuleRequest &r)
{
    const QString shareId = r.captures.value(QStringLiteral("share"));
    const Json *stored = cruleStoredOf(r);
    switch (r.access) {
    case LocalRuleAccess::Get:
        // setSharing reads the grant before its first write, so the owner's side of an absent id
        // must be readable. With a__b not yet stored, a may read it and b may not.
        if (!stored)
            return shareId.startsWith(r.uid + QStringLiteral("__"));
        return cruleTextOf(stored, "ownerUid") == r.uid || cruleTextOf(stored, "viewerUid") == r.uid;
    case LocalRuleAccess::List:
        // Callers may list the grants they gave or those given to them, matching the outgoing and
        // inbound queries of the share repository.
        return crulePinsEqual(*r.query, QStringLiteral("ownerUid"), toStd(r.uid))
            || crulePinsEqual(*r.query, QStringLiteral("viewerUid"), toStd(r.uid));
    case LocalRuleAccess::Create:
    case LocalRuleAccess::Update: {
        // Ownership is checked in the stored grant as well as in the written one, so nobody can
        // take over an existing grant by writing their own uid into it.
        if (stored && cruleTextOf(stored, "ownerUid") != r.uid)
            return false;
        const auto viewer = cruleTextOf(r.written, "viewerUid");
        // The id is rebuilt from the caller and the written viewer. A viewer therefore cannot
        // write a grant toward themselves in the owner's name.
        return cruleTextOf(r.written, "ownerUid") == r.uid && viewer && DataShare::shareIdFor(r.uid, *viewer) == shareId;
    }
    case LocalRuleAccess::Delete:
        return !stored || cruleTextOf(stored, "ownerUid") == r.uid;
    }
    return false;
}

// A viewer reads an owner's sessions while the owner's grant is active and the two are
// accepted friends. Writes stay the owner's.
bool cruleSharedSessionRule(const LocalRuleRequest &r)
{
    if (r.access != LocalRuleAccess::Get && r.access != LocalRuleAccess::List)
        return false;
    return communitySharesWith(*r.documents, r.captures.value(QStringLiteral("owner")), r.uid);
}

bool cruleLeaderboardRule(const LocalRuleRequest &r)
{
    if (r.access == LocalRuleAccess::Get) {
        const Json *stored = cruleStoredOf(r);
        if (!stored)
            return false;
        // A public entry is open to any caller. A missing or unreadable isPublic counts as
        // private, which leaves the entry to its member and their friends.
        if (jsonBool(*stored, "isPublic").value_or(false))
            return true;
        const auto uid = cruleTextOf(stored, "uid");
        return uid && cruleMemberOrFriend(r, *uid);
    }
    // The global board passes by pinning isPublic to true, and the friends board by pinning uid to
    // the caller and accepted friends.
    if (r.access == LocalRuleAccess::List)
        return crulePinsEqual(*r.query, QStringLiteral("isPublic"), true) || cruleQueryPinsMembersOrFriends(r, QStringLiteral("uid"));
    return false;
}

bool cruleActivityRule(const LocalRuleRequest &r)
{
    if (r.access == LocalRuleAccess::Get) {
        // Without a stored event there is no author, so the read is refused. Unlike leaderboard
        // entries, events have no public case.
        const auto author = cruleTextOf(cruleStoredOf(r), "authorUid");
        return author && cruleMemberOrFriend(r, *author);
    }
    if (r.access == LocalRuleAccess::List)
        return cruleQueryPinsMembersOrFriends(r, QStringLiteral("authorUid"));
    return false;
}

// The member asks; only the backend answers with a status.
bool cruleBackfillRule(const LocalRuleRequest &r)
{
    if (r.captures.value(QStringLiteral("uid")) != r.uid)
        return false;
    switch (r.access) {
    case LocalRuleAccess::Get:
        return true;
    case LocalRuleAccess::Create:
    case LocalRuleAccess::Update:
        // Update is allowed so that a member can ask again, but a written document that carries a
        // status is refused.
        return cruleOnlyKeys(*r.written, {"schemaVersion", "requestedAt"});
    case LocalRuleAccess::List:
    case LocalRuleAccess::Delete:
        return false;
    }
    return false;
}

} // namespace

bool communityFriendsAccepted(const LocalDocumentView &documents, const QString &a, const QString &b)
{
    if (a == b)
        return false;
    const auto friendship = documents.read(QStringLiteral("friendships/") + Friendship::pairIdFor(a, b));
    if (!friendship || jsonString(*friendship, "status") != QLatin1String("accepted"))
        return false;
    // An accepted status is not enough; the document must also list exactly these two members.
    const auto members = cruleMembersOf(&*friendship);
    return members && members->size() == 2 && members->contains(a) && members->contains(b);
}

// The leaderboard and activity rules take friendship from this list, while communitySharesWith
// goes by the pair's own document. A uid that makes no valid path, a missing list or a malformed
// one gives an empty set, so the check fails closed.
QSet<QString> communityFriendList(const LocalDocumentView &documents, const QString &uid)
{
    QSet<QString> friends;
    if (cloudPathProblem(QStringLiteral("friendLists/") + uid, CloudPathKind::Document))
        return friends;
    const auto list = documents.read(QStringLiteral("friendLists/") + uid);
    const Json *uids = list ? jsonField(*list, "uids") : nullptr;
    if (uids && uids->is_array()) {
        for (const QString &friendUid : jsonStringList(*uids).value_or(QStringList()))
            friends.insert(friendUid);
    }
    return friends;
}

bool communitySharesWith(const LocalDocumentView &documents, const QString &ownerUid, const QString &viewerUid)
{
    // Equal uids count as no sharing, so this check does not cover owners reading their own
    // sessions. The path is tested before anything is read with it.
    if (ownerUid.isEmpty() || ownerUid == viewerUid || cloudPathProblem(QStringLiteral("dataShares/") + DataShare::shareIdFor(ownerUid, viewerUid), CloudPathKind::Document))
        return false;
    const auto grant = documents.read(QStringLiteral("dataShares/") + DataShare::shareIdFor(ownerUid, viewerUid));
    // The id alone can be ambiguous: owner a with viewer b__c and owner a__b with viewer c both
    // give a__b__c. Comparing the stored uids tells them apart.
    if (!grant || jsonString(*grant, "ownerUid") != ownerUid || jsonString(*grant, "viewerUid") != viewerUid)
        return false;
    const Json *active = jsonField(*grant, "active");
    // Only a real boolean true counts as active. The friendship is read last and on every check,
    // so ending it stops the sharing even while the grant stays switched on.
    return active && active->is_boolean() && active->get<bool>() && communityFriendsAccepted(documents, ownerUid, viewerUid);
}

std::vector<LocalObjectReadRule> communityObjectReadRules()
{
    // Telemetry objects use the same check as the session documents, so access to both opens and
    // closes together.
    return {{QStringLiteral("users/{owner}/sessions/{session}/telemetry/{object}"),
        [](const QString &uid, const QHash<QString, QString> &captures, const LocalDocumentView &documents) {
            return communitySharesWith(documents, captures.value(QStringLiteral("owner")), uid);
        }}};
}

std::vector<LocalDocumentRule> communityDocumentRules()
{
    // The names in braces must match the ones the rules look up: uid, pair, share and owner. An
    // unknown name yields an empty string without an error, so renaming {owner} here alone would
    // make every shared read fail.
    return {
        {QStringLiteral("profiles/{uid}"), cruleProfileRule},
        {QStringLiteral("handles/{handle}"), cruleHandleRule},
        {QStringLiteral("friendships/{pair}"), cruleFriendshipRule},
        {QStringLiteral("dataShares/{share}"), cruleDataShareRule},
        {QStringLiteral("users/{owner}/sessionIndex/{session}"), cruleSharedSessionRule},
        {QStringLiteral("users/{owner}/sessions/{session}"), cruleSharedSessionRule},
        {QStringLiteral("leaderboardEntries/{entry}"), cruleLeaderboardRule},
        {QStringLiteral("activityEvents/{event}"), cruleActivityRule},
        {QStringLiteral("leaderboardBackfillRequests/{uid}"), cruleBackfillRule},
    };
}

} // namespace quintrel
