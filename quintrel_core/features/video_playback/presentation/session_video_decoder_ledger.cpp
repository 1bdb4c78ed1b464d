/*
 * Keeps two lists of granted decoder requests, one for the tiles and one for the voices, and
 * prices new requests against what is already held. admit() waits for the machine facts, lets the
 * budget decide and records the grants. The release methods take holdings out again. A real change
 * of either list raises the capacity counter, and so does a new stage request that replaces a
 * noted one, which tells a declined owner to ask again.
 */
#include "quintrel_core/features/video_playback/presentation/session_video_decoder_ledger.h"

#include <algorithm>

namespace quintrel {

SessionVideoDecoderLedger::SessionVideoDecoderLedger(MachineFacts machineFacts)
    : m_machineFacts(std::move(machineFacts))
{
}

QCoro::Task<SessionVideoDecoderLedger::Admission> SessionVideoDecoderLedger::admit(
    SessionVideoDecoderOwner owner, QList<SessionVideoDecoderRequest> requests, bool replace)
{
    const SessionVideoDecoderFacts facts = co_await m_machineFacts();
    // From here on nothing waits, so the other owner never sees a half-written state.
    QSet<QString> keys;
    for (const auto &request : requests)
        keys.insert(request.key);
    QList<SessionVideoDecoderRequest> held;
    // The other owner's holdings always count. The caller's own count only when they stay and are
    // not asked for again, so nothing is priced twice: with tiles A and B held and B and C
    // requested without replace, held is A plus the voices.
    for (const auto each : {SessionVideoDecoderOwner::tiles, SessionVideoDecoderOwner::voices}) {
        for (const auto &[key, request] : of(each)) {
            if (each != owner || (!replace && !keys.contains(key)))
                held.append(request);
        }
    }
    const auto grants = m_budget.evaluate(facts, held, requests);

    Holdings &mine = of(owner);
    const Holdings before = mine;
    if (replace)
        std::erase_if(mine, [&](const auto &entry) { return !keys.contains(entry.first); });
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // A declined request writes nothing, so an earlier holding under the same key stays as it
        // was.
        if (grants[i].decline)
            continue;
        auto found = std::find_if(mine.begin(), mine.end(), [&](const auto &e) { return e.first == requests[i].key; });
        if (found != mine.end())
            found->second = requests[i];
        else
            mine.emplace_back(requests[i].key, requests[i]);
    }
    // The size shows plain growth. The loop finds a key that left or a request that changed while
    // the count stayed equal.
    bool changed = before.size() != mine.size();
    for (const auto &[key, request] : before) {
        auto found = std::find_if(mine.begin(), mine.end(), [&](const auto &e) { return e.first == key; });
        if (found == mine.end() || !(found->second == request))
            changed = true;
    }
    if (changed)
        bump();
    co_return Admission{facts, grants};
}

void SessionVideoDecoderLedger::release(SessionVideoDecoderOwner owner, const QString &key)
{
    if (std::erase_if(of(owner), [&](const auto &entry) { return entry.first == key; }) > 0)
        bump();
}

void SessionVideoDecoderLedger::releaseOwner(SessionVideoDecoderOwner owner)
{
    if (of(owner).empty())
        return;
    of(owner).clear();
    bump();
}

void SessionVideoDecoderLedger::retainOnly(const QSet<QString> &keys)
{
    if (std::erase_if(m_tiles, [&](const auto &entry) { return !keys.contains(entry.first); }) > 0)
        bump();
}

int SessionVideoDecoderLedger::heldBy(SessionVideoDecoderOwner owner) const
{
    return int(of(owner).size());
}

QList<SessionVideoDecoderRequest> SessionVideoDecoderLedger::holdingsForTesting(SessionVideoDecoderOwner owner) const
{
    QList<SessionVideoDecoderRequest> list;
    for (const auto &entry : of(owner))
        list.append(entry.second);
    return list;
}

void SessionVideoDecoderLedger::noteStage()
{
    const auto request = m_stageRequest ? m_stageRequest() : std::nullopt;
    if (!request || !request->durationMs)
        return;
    // An unchanged request is no news. The first one is noted without a bump, since no earlier
    // decision was based on another.
    if (m_notedStage && *m_notedStage == *request)
        return;
    const bool hadOne = m_notedStage.has_value();
    m_notedStage = request;
    if (hadOne)
        bump();
}

void SessionVideoDecoderLedger::bump()
{
    // After dispose() holdings may still be released, but the disposed notifier is left alone.
    if (m_disposed)
        return;
    m_capacity.set(m_capacity.value() + 1);
}

void SessionVideoDecoderLedger::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_capacity.dispose();
}

} // namespace quintrel
