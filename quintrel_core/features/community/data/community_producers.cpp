/*
 * Keeps leaderboard rows, activity events and friend lists in step with the sessions, profiles and
 * friendships they are derived from. A write to a watched path runs its handler, which works out
 * the affected members and layouts and rebuilds the derived documents from the source documents
 * rather than patching them. Everything is read and written through the trigger context, and no
 * state is kept between runs. The rebuilds therefore need the context to show the write that
 * triggered them.
 */
#include "quintrel_core/features/community/data/community_producers.h"

#include "quintrel_core/features/community/data/community_document_rules.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_path.h"
#include "quintrel_core/platform/cloud/cloud_query.h"

#include <QtCore/QSet>

namespace quintrel {

namespace {

const QString kCprodEntries = QStringLiteral("leaderboardEntries");
const QString kCprodEvents = QStringLiteral("activityEvents");

// The parts of a session the producers decide by, plus the whole document for copying display
// fields. The track id is never empty, the layout id is empty when the session names none, and the
// lap is set only when it is above zero.
struct CprodSession {
    QString id;
    QString trackId;
    QString layoutId;
    std::optional<qint64> eligibleLapMs;
    Json data;
};

std::optional<CprodSession> cprodSessionFacts(const QString &id, const std::optional<Json> &data)
{
    if (!data || !data->is_object())
        return std::nullopt;
    auto trackId = jsonString(*data, "trackId");
    if (!trackId || trackId->isEmpty())
        return std::nullopt;
    CprodSession facts {id, *trackId, jsonString(*data, "layoutId").value_or(QString()), std::nullopt, *data};
    // A lap that is absent, zero, negative or not an integer leaves the session without an
    // eligible lap. The facts are still returned, because such a session can still have an
    // activity event.
    if (const Json *lap = jsonField(*data, "bestEligibleLapMs"); lap && lap->is_number_integer() && lap->get<qint64>() > 0)
        facts.eligibleLapMs = lap->get<qint64>();
    return facts;
}

// An absent or null source leaves the key out of the target instead of storing null, so derived
// documents hold only fields that have a value.
void cprodCopyField(Json &to, const Json &from, const char *key, const char *as = nullptr)
{
    if (const Json *value = jsonField(from, key); value && !value->is_null())
        to[as ? as : key] = *value;
}

// One document id per member and track layout; ids that are no path segment get no row.
std::optional<QString> cprodEntryPath(const QString &uid, const QString &trackId, const QString &layoutId)
{
    // Member u1 on track t1 and layout l1 gets leaderboardEntries/u1__t1__l1; without a layout the
    // id ends in the separator, as u1__t1__.
    const QString path = kCprodEntries + u'/' + uid + QStringLiteral("__") + trackId + QStringLiteral("__") + layoutId;
    if (cloudPathProblem(path, CloudPathKind::Document))
        return std::nullopt;
    return path;
}

// A profile without a text displayName counts as no profile. The builders index displayName
// directly and depend on this check.
std::optional<Json> cprodProfileOf(const LocalDocumentView &documents, const QString &uid)
{
    auto profile = documents.read(QStringLiteral("profiles/") + uid);
    if (!profile || !jsonString(*profile, "displayName"))
        return std::nullopt;
    return profile;
}

// The member's best leaderboard-eligible lap on one track layout, from every session
// document the member has there; no such lap (or no profile) removes the row.
void cprodRebuildEntry(LocalTriggerContext &context, const QString &uid, const QString &trackId, const QString &layoutId)
{
    const auto path = cprodEntryPath(uid, trackId, layoutId);
    if (!path)
        return;
    // Without a profile the sessions aren't queried at all, so best stays empty and the row is
    // removed below.
    const auto profile = cprodProfileOf(context, uid);
    std::optional<CprodSession> best;
    if (profile) {
        const CloudQuery sessions = CloudQuery(CollectionRef::at(QStringLiteral("users/") + uid + QStringLiteral("/sessions")))
                                        .whereEqualTo(QStringLiteral("trackId"), toStd(trackId));
        for (const auto &document : context.query(sessions)) {
            auto facts = cprodSessionFacts(DocumentRef::at(document.path).id(), document.data);
            // The query narrows by track only. The layout is compared on the extracted facts,
            // where a missing layoutId has already become empty text, the same form the caller
            // passes.
            if (!facts || facts->layoutId != layoutId || !facts->eligibleLapMs)
                continue;
            // Strictly less, so on a tie the session met first keeps the row. With laps 84200,
            // 83500 and 83500 the second replaces the first and the third changes nothing.
            if (!best || *facts->eligibleLapMs < *best->eligibleLapMs)
                best = std::move(facts);
        }
    }
    if (!best) {
        context.remove(*path);
        return;
    }
    Json row = Json::object();
    row["uid"] = toStd(uid);
    row["displayName"] = (*profile)["displayName"];
    cprodCopyField(row, *profile, "handle");
    row["trackId"] = toStd(trackId);
    row["layoutId"] = toStd(layoutId);
    cprodCopyField(row, best->data, "trackName");
    cprodCopyField(row, best->data, "layoutName");
    cprodCopyField(row, best->data, "carName");
    row["bestLapMs"] = *best->eligibleLapMs;
    row["sessionId"] = toStd(best->id);
    cprodCopyField(row, best->data, "gpsNominalSampleRateHz");
    // Opting out doesn't remove the row; it is still written, with isPublic false. Events differ:
    // they are deleted when the member opts out.
    row["isPublic"] = jsonBool(*profile, "leaderboardOptIn").value_or(false);
    if (const auto started = jsonInt(best->data, "startedAtEpochMs"))
        row["achievedAt"] = toJson(CloudTimestamp::fromMs(*started));
    context.set(*path, std::move(row));
}

// Collects each distinct track layout first and rebuilds afterwards, so the rows aren't changed
// while they are still being listed.
void cprodRebuildAllEntries(LocalTriggerContext &context, const QString &uid)
{
    QSet<QString> keys;
    std::vector<std::pair<QString, QString>> layouts;
    const auto remember = [&](const QString &trackId, const QString &layoutId) {
        // The newline keeps the two ids apart in the key: "a" with "bc" and "ab" with "c" would be
        // the same key if simply joined.
        if (!keys.contains(trackId + u'\n' + layoutId)) {
            keys.insert(trackId + u'\n' + layoutId);
            layouts.emplace_back(trackId, layoutId);
        }
    };
    // Existing rows are included because a row may have no session left behind it; rebuilding that
    // layout is what removes it.
    for (const auto &document : context.query(CloudQuery(CollectionRef::at(kCprodEntries)).whereEqualTo(QStringLiteral("uid"), toStd(uid)))) {
        remember(jsonString(document.data, "trackId").value_or(QString()), jsonString(document.data, "layoutId").value_or(QString()));
    }
    // Sessions add the layouts that have no row yet.
    for (const auto &document : context.query(CloudQuery(CollectionRef::at(QStringLiteral("users/") + uid + QStringLiteral("/sessions"))))) {
        if (const auto facts = cprodSessionFacts(DocumentRef::at(document.path).id(), document.data))
            remember(facts->trackId, facts->layoutId);
    }
    for (const auto &[trackId, layoutId] : layouts)
        cprodRebuildEntry(context, uid, trackId, layoutId);
}

QString cprodEventPath(const QString &uid, const QString &sessionId)
{
    return kCprodEvents + u'/' + uid + QStringLiteral("__") + sessionId;
}

// The event of one session of a member who shares activity. An event that would read as it
// already does is left alone, so a sync that changes nothing a friend sees posts nothing.
void cprodWriteEvent(LocalTriggerContext &context, const QString &uid, const Json &profile, const CprodSession &session)
{
    const QString path = cprodEventPath(uid, session.id);
    if (cloudPathProblem(path, CloudPathKind::Document))
        return;
    // The stored event is needed twice: as the source of occurredAt when the session has no start,
    // and for the comparison at the end.
    const auto stored = context.read(path);
    Json event = Json::object();
    event["authorUid"] = toStd(uid);
    event["displayName"] = profile["displayName"];
    cprodCopyField(event, profile, "handle");
    cprodCopyField(event, profile, "photoUrl");
    event["sessionId"] = toStd(session.id);
    event["trackId"] = toStd(session.trackId);
    cprodCopyField(event, session.data, "trackName");
    cprodCopyField(event, session.data, "layoutId");
    cprodCopyField(event, session.data, "layoutName");
    cprodCopyField(event, session.data, "carName");
    cprodCopyField(event, session.data, "lapCount");
    cprodCopyField(event, session.data, "bestLapMs");
    cprodCopyField(event, session.data, "gpsNominalSampleRateHz");
    // A session without a start keeps the time its event was first posted.
    if (const auto started = jsonInt(session.data, "startedAtEpochMs"))
        event["occurredAt"] = toJson(CloudTimestamp::fromMs(*started));
    else if (const Json *posted = stored ? jsonField(*stored, "occurredAt") : nullptr)
        event["occurredAt"] = *posted;
    else
        event["occurredAt"] = toJson(context.commitTime());
    // Compares the whole event, time included. This works for sessions without a start only
    // because occurredAt was taken over from the stored event; a new commit time would make the
    // event differ on a later write.
    if (stored && *stored == event)
        return;
    context.set(path, std::move(event));
}

// A missing activityFeedOptIn counts as not sharing, and callers treat that the same as having no
// profile.
std::optional<Json> cprodSharingProfileOf(const LocalDocumentView &documents, const QString &uid)
{
    auto profile = cprodProfileOf(documents, uid);
    if (!profile || !jsonBool(*profile, "activityFeedOptIn").value_or(false))
        return std::nullopt;
    return profile;
}

// Every event of the member, from their sessions: sessions written before the profile existed
// or before the member opted in are posted, and opting out takes them all back.
void cprodRebuildAllEvents(LocalTriggerContext &context, const QString &uid)
{
    const auto profile = cprodSharingProfileOf(context, uid);
    // Stays empty when the member doesn't share, which makes the last loop remove all of their
    // events.
    QSet<QString> kept;
    if (profile) {
        for (const auto &document : context.query(CloudQuery(CollectionRef::at(QStringLiteral("users/") + uid + QStringLiteral("/sessions"))))) {
            if (const auto facts = cprodSessionFacts(DocumentRef::at(document.path).id(), document.data)) {
                cprodWriteEvent(context, uid, *profile, *facts);
                // Recorded even when cprodWriteEvent left the event alone; otherwise the loop
                // below would delete an event that is merely unchanged.
                kept.insert(cprodEventPath(uid, facts->id));
            }
        }
    }
    // Removes events whose session is gone or no longer names a track.
    for (const auto &document : context.query(CloudQuery(CollectionRef::at(kCprodEvents)).whereEqualTo(QStringLiteral("authorUid"), toStd(uid)))) {
        if (!kept.contains(document.path))
            context.remove(document.path);
    }
}

void cprodOnSessionWrite(const LocalDocumentChange &change, LocalTriggerContext &context)
{
    const QString uid = change.captures.value(QStringLiteral("uid"));
    const QString sessionId = change.captures.value(QStringLiteral("session"));
    // Either side can be empty: before when the session is created, after when it is deleted, and
    // both when neither version names a track.
    const auto before = cprodSessionFacts(sessionId, change.before);
    const auto after = cprodSessionFacts(sessionId, change.after);
    // The old layout needs its own rebuild only if the session left it. Moving from t1/l1 to t2/l1
    // rebuilds both rows, a deletion rebuilds the old one, and a changed lap on the same layout is
    // handled by the next step alone.
    if (before && (!after || after->trackId != before->trackId || after->layoutId != before->layoutId))
        cprodRebuildEntry(context, uid, before->trackId, before->layoutId);
    if (after)
        cprodRebuildEntry(context, uid, after->trackId, after->layoutId);
    const QString path = cprodEventPath(uid, sessionId);
    // Checked after the leaderboard work, so a session whose event can't have a path still counts
    // for its row.
    if (cloudPathProblem(path, CloudPathKind::Document))
        return;
    // A session that was deleted or lost its track is handled like one of a member who doesn't
    // share: any event it has is removed.
    const auto profile = after ? cprodSharingProfileOf(context, uid) : std::nullopt;
    if (profile)
        cprodWriteEvent(context, uid, *profile, *after);
    else if (context.read(path))
        context.remove(path);
}

// A profile change reaches the member's rows at once: the opt-ins, the name, the handle and,
// in events, the photo.
void cprodOnProfileWrite(const LocalDocumentChange &change, LocalTriggerContext &context)
{
    // A missing document or field reads as null, so creating or deleting a profile counts as a
    // change to each field that has a value, while a field absent on both sides counts as
    // unchanged.
    const auto field = [](const std::optional<Json> &data, const char *key) {
        const Json *value = data ? jsonField(*data, key) : nullptr;
        return value ? *value : Json();
    };
    const auto unchanged = [&](const char *key) { return field(change.before, key) == field(change.after, key); };
    const QString uid = change.captures.value(QStringLiteral("uid"));
    // Name and handle are copied into both rows and events, so either one rebuilds both. The photo
    // is only in events, and an edit to the bio alone rebuilds nothing.
    const bool sameName = unchanged("displayName") && unchanged("handle");
    if (!sameName || !unchanged("leaderboardOptIn"))
        cprodRebuildAllEntries(context, uid);
    if (!sameName || !unchanged("activityFeedOptIn") || !unchanged("photoUrl"))
        cprodRebuildAllEvents(context, uid);
}

// The two uids of a friendship document, none unless it names exactly two.
std::optional<QStringList> cprodPairOf(const Json *data)
{
    const Json *members = data ? jsonField(*data, "members") : nullptr;
    if (!members || !members->is_array() || members->size() != 2)
        return std::nullopt;
    auto uids = jsonStringList(*members);
    // A friendship of a member with themselves is refused, so the friend list can always pick "the
    // other one" of the pair.
    if (!uids || uids->size() != 2 || (*uids)[0] == (*uids)[1])
        return std::nullopt;
    return uids;
}

// friendLists/{uid}: the member's accepted friends, rebuilt from the friendships themselves.
void cprodRebuildFriendList(LocalTriggerContext &context, const QString &uid)
{
    const QString path = QStringLiteral("friendLists/") + uid;
    if (cloudPathProblem(path, CloudPathKind::Document))
        return;
    QStringList friends;
    const CloudQuery mine = CloudQuery(CollectionRef::at(QStringLiteral("friendships"))).whereArrayContains(QStringLiteral("members"), toStd(uid));
    for (const auto &document : context.query(mine)) {
        const auto pair = cprodPairOf(&document.data);
        // A friendship without a status is skipped like a pending one, since an absent value is
        // not equal to the text.
        if (!pair || !pair->contains(uid) || jsonString(document.data, "status") != QLatin1String("accepted"))
            continue;
        // For members a and b, the list of b gets a, whichever order the document names them in.
        friends.append((*pair)[0] == uid ? (*pair)[1] : (*pair)[0]);
    }
    friends.sort();
    // Two friendship documents for the same pair give one entry; sorting makes the order
    // independent of the query's.
    friends.removeDuplicates();
    Json uids = Json::array();
    for (const QString &friendUid : friends)
        uids.push_back(toStd(friendUid));
    // Written even when no friend is left, so an ended friendship results in an empty list rather
    // than the old one.
    context.set(path, Json {{"uids", std::move(uids)}, {"updatedAt", cloudServerTimestamp()}});
}

void cprodOnFriendshipWrite(const LocalDocumentChange &change, LocalTriggerContext &context)
{
    QSet<QString> members;
    // Takes the members from both versions, so that a person who was dropped is updated too.
    // Changing the members from a and b to a and c rebuilds the lists of all three; a deletion
    // still finds its pair in the version before.
    for (const auto *data : {&change.before, &change.after}) {
        if (const auto pair = cprodPairOf(*data ? &**data : nullptr))
            members.unite(QSet<QString>(pair->begin(), pair->end()));
    }
    for (const QString &uid : members)
        cprodRebuildFriendList(context, uid);
}

void cprodOnBackfillRequest(const LocalDocumentChange &change, LocalTriggerContext &context)
{
    // Deletions and requests that already have a status are ignored. The answer set below carries
    // a status, so it would not start another rebuild if it came back through this handler.
    if (!change.after || jsonField(*change.after, "status"))
        return;
    cprodRebuildAllEntries(context, change.captures.value(QStringLiteral("uid")));
    // Starts from a copy of the request, so its own fields remain beside the status. The rows are
    // rebuilt first, and only then is the request marked complete.
    Json answered = *change.after;
    answered["status"] = "complete";
    answered["statusSchemaVersion"] = 2;
    context.set(change.path, std::move(answered));
}

} // namespace

std::vector<LocalDocumentTrigger> communityDocumentTriggers()
{
    // The names in braces are the keys the handlers look up in change.captures, so {uid} and
    // {session} must be renamed in both places or not at all. The pair is not looked up:
    // friendship members come from the document itself. None of the patterns matches
    // leaderboardEntries, activityEvents or friendLists, so writing those doesn't set off these
    // handlers again.
    return {
        {QStringLiteral("users/{uid}/sessions/{session}"), cprodOnSessionWrite},
        {QStringLiteral("profiles/{uid}"), cprodOnProfileWrite},
        {QStringLiteral("leaderboardBackfillRequests/{uid}"), cprodOnBackfillRequest},
        {QStringLiteral("friendships/{pair}"), cprodOnFriendshipWrite},
    };
}

LocalDocumentHooks communityDocumentHooks()
{
    return LocalDocumentHooks {communityDocumentRules(), communityDocumentTriggers(), communityObjectReadRules()};
}

} // namespace quintrel
