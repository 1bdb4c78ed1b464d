/*
 * Builds one newest-first feed page out of several author queries. The author list is deduplicated
 * and cut into chunks, each chunk is queried from its own cursor, and the decodable events are
 * merged and cut to the page length. The returned token holds one cursor per chunk, by position,
 * so a follow-up call must pass the same authors in the same order, or a cursor would be applied
 * to the wrong chunk. A chunk's cursor moves only past events that were shown or cannot be
 * decoded, so events left over are fetched again.
 */
#include "quintrel_core/features/community/data/cloud_activity_feed_repository.h"

#include "quintrel_core/features/community/data/community_documents.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"

#include <algorithm>

namespace quintrel {

namespace {

const QString kCafOccurredAt = QStringLiteral("occurredAt");

struct CafTaggedEvent {
    ActivityEvent event;
    size_t chunk = 0;
    size_t position = 0; // in the chunk's fetched documents
    QString documentId;
};

// A cursor on a fetched document: its sort value and its path.
CloudQueryCursor cafCursorAt(const CloudDocumentSnapshot &document)
{
    const Json *value = document.data ? jsonField(*document.data, "occurredAt") : nullptr;
    return CloudQueryCursor {{value ? *value : Json()}, document.ref.path()};
}

} // namespace

CloudActivityFeedRepository::CloudActivityFeedRepository(CloudDocuments &documents)
    : m_documents(documents)
{
}

QCoro::Task<ActivityFeedPage> CloudActivityFeedRepository::loadFeed(QStringList authorUids, std::optional<ActivityFeedPageToken> pageToken)
{
    authorUids.removeDuplicates();
    if (authorUids.isEmpty())
        co_return ActivityFeedPage {};
    std::vector<QStringList> chunks;
    // 65 authors give chunks of 30, 30 and 5; mid stops at the end of the list.
    for (qsizetype start = 0; start < authorUids.size(); start += kChunkSize)
        chunks.push_back(authorUids.mid(start, kChunkSize));
    const auto previous = pageToken ? pageToken->cursors : std::vector<std::optional<CloudQueryCursor>> {};

    std::vector<QCoro::Task<CloudQuerySnapshot>> queries;
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::vector<Json> values;
        for (const QString &uid : chunks[i])
            values.push_back(toStd(uid));
        CloudQuery query = CloudQuery(CollectionRef::at(QStringLiteral("activityEvents")))
                               .whereIn(QStringLiteral("authorUid"), std::move(values))
                               .orderBy(kCafOccurredAt, true);
        if (i < previous.size() && previous[i])
            query = query.startAfter(*previous[i]);
        queries.push_back(m_documents.query(query.limit(kPageSize)));
    }
    std::vector<CloudQuerySnapshot> fetched;
    for (auto &query : queries)
        fetched.push_back(co_await query);

    std::vector<CafTaggedEvent> tagged;
    for (size_t i = 0; i < fetched.size(); ++i) {
        for (size_t p = 0; p < fetched[i].documents.size(); ++p) {
            const auto &document = fetched[i].documents[p];
            if (auto event = document.data ? decodeActivityEvent(*document.data) : std::nullopt)
                tagged.push_back(CafTaggedEvent {std::move(*event), i, p, document.ref.id()});
        }
    }
    // Within a chunk this order has to agree with the fetched order, since the last event taken
    // from the chunk sets its cursor; a disagreement on equal times could step over an unshown
    // event.
    std::stable_sort(tagged.begin(), tagged.end(), [](const CafTaggedEvent &a, const CafTaggedEvent &b) {
        if (a.event.occurredAtMs != b.event.occurredAtMs)
            return a.event.occurredAtMs > b.event.occurredAtMs;
        return a.documentId > b.documentId;
    });
    const size_t pageLength = std::min(tagged.size(), size_t(kPageSize));

    ActivityFeedPage page;
    ActivityFeedPageToken next;
    next.cursors.resize(chunks.size());
    std::vector<std::optional<size_t>> lastOnPage(chunks.size());
    // A chunk that gets nothing onto this page keeps its old cursor; without it, its next query
    // would start again from the newest event.
    for (size_t i = 0; i < chunks.size() && i < previous.size(); ++i)
        next.cursors[i] = previous[i];
    for (size_t k = 0; k < pageLength; ++k) {
        const CafTaggedEvent &t = tagged[k];
        next.cursors[t.chunk] = cafCursorAt(fetched[t.chunk].documents[t.position]);
        lastOnPage[t.chunk] = t.position;
        page.events.push_back(t.event);
    }
    // Documents that do not decode never reach a page: the cursor moves past those standing
    // before the chunk's next decodable one, so a chunk of them cannot hold the feed in place.
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto &documents = fetched[i].documents;
        // With the document at 0 on the page, undecodable ones at 1 and 2 and a decodable one at
        // 3, p starts at 1, skipped ends at 2, and the next query begins at 3.
        size_t p = lastOnPage[i] ? *lastOnPage[i] + 1 : 0;
        std::optional<size_t> skipped;
        for (; p < documents.size(); ++p) {
            const bool decodable = documents[p].data && decodeActivityEvent(*documents[p].data);
            if (decodable)
                break;
            skipped = p;
        }
        if (skipped)
            next.cursors[i] = cafCursorAt(documents[*skipped]);
    }
    // Two chunks with 12 and 15 events leave 7 beyond the page of 20. A chunk that returned its
    // full limit also counts, since more may lie behind it, so the following page can turn out
    // empty.
    page.hasMore = tagged.size() > pageLength
        || std::any_of(fetched.begin(), fetched.end(), [](const CloudQuerySnapshot &s) { return s.documents.size() >= size_t(kPageSize); });
    page.nextPageToken = std::move(next);
    co_return page;
}

} // namespace quintrel
