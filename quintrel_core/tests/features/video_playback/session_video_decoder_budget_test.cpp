/*
 * Checks who may hold a decoder, first as a plain calculation and then with holdings that last.
 * The budget takes the machine's facts, the requests already held and the new ones, and answers
 * each new one with a grant or a reason to decline. The ledger keeps the holdings of each owner
 * between admissions and raises a counter when they change. That counter is the signal for
 * declined owners to try again, so the tests watch when it stays still as closely as when it
 * rises.
 */
#include "quintrel_core/features/video_playback/domain/session_video_decoder_budget.h"
#include "quintrel_core/features/video_playback/presentation/session_video_decoder_ledger.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {
namespace {

SessionVideoDecoderRequest tile(const QString &key, std::optional<int> w = 1920, std::optional<int> h = 1080)
{
    return {key, std::nullopt, std::nullopt, w, h, true};
}

// A voice has no frame size but is not declined for pixels, because the last flag says that it
// needs no picture.
SessionVideoDecoderRequest voice(const QString &key, qint64 size = 10)
{
    return {key, size, std::nullopt, std::nullopt, std::nullopt, false};
}

using Declines = QList<std::optional<SessionVideoDecoderDecline>>;

// Keeps only the reasons, in grant order; an empty entry means that the request was admitted.
Declines declinesOf(const QList<SessionVideoDecoderGrant> &grants)
{
    Declines out;
    for (const auto &grant : grants)
        out.append(grant.decline);
    return out;
}

QList<SessionVideoDecoderRequest> many(int count, const std::function<SessionVideoDecoderRequest(QString)> &make)
{
    QList<SessionVideoDecoderRequest> list;
    for (int i = 0; i < count; ++i)
        list.append(make(QString::number(i)));
    return list;
}

} // namespace

TEST(SessionVideoDecoderBudget, AdmitsWithinDecoderPictureAndPixelLimits)
{
    using D = SessionVideoDecoderDecline;
    const std::optional<D> ok;
    const auto tileOf = [](QString key) { return tile(key); };
    const auto voiceOf = [](QString key) { return voice(key); };
    struct Case {
        const char *name;
        std::optional<int> maxDecoders;
        QList<SessionVideoDecoderRequest> held;
        QList<SessionVideoDecoderRequest> requests;
        Declines expected;
    };
    // One decoder is always left free: with 14 held out of 16, one more fits and the next is
    // declined, and a maximum of 1 admits none. A frame of 7680 by 4320 has 33,177,600 pixels and
    // three of them fill the budget exactly. One extra row on the third adds 7,680 pixels and is
    // declined, but that request uses nothing up, so the smaller one after it still fits.
    const Case cases[] = {
        {"unknown facts", std::nullopt, {}, {tile("a"), voice("v")}, {D::unknown, D::unknown}},
        {"three picture slots", 16, {}, many(5, tileOf), {ok, ok, ok, D::decoderInstances, D::decoderInstances}},
        {"sound beside three pictures", 16, many(3, tileOf), {voice("v")}, {ok}},
        {"no slot with 0", 0, {}, {voice("v")}, {D::decoderInstances}},
        {"no slot with 1", 1, {}, {voice("v")}, {D::decoderInstances}},
        {"last slot", 16, many(14, voiceOf), {voice("x"), voice("y")}, {ok, D::decoderInstances}},
        {"size unknown", 16, {}, {tile("a", std::nullopt, std::nullopt)}, {D::pixels}},
        {"zero width", 16, {}, {tile("a", 0, 1080)}, {D::pixels}},
        {"held without size uses no pixels", 16, {tile("h", std::nullopt, std::nullopt)},
         {tile("a", 7680, 4320), tile("b", 7680, 4320)}, {ok, ok}},
        {"8K fills the budget exactly", 16, {}, many(3, [](QString k) { return tile(k, 7680, 4320); }), {ok, ok, ok}},
        {"too many pixels, smaller later one fits", 16, {tile("h1", 7680, 4320), tile("h2", 7680, 4320)},
         {tile("big", 7680, 4321), tile("small", 7680, 4320)}, {D::pixels, ok}},
    };
    const SessionVideoDecoderBudget budget;
    for (const auto &c : cases) {
        const auto grants = budget.evaluate({c.maxDecoders}, c.held, c.requests);
        EXPECT_EQ(declinesOf(grants), c.expected) << c.name;
        for (qsizetype i = 0; i < grants.size(); ++i)
            EXPECT_EQ(grants[i].key, c.requests[i].key) << c.name;
    }
    EXPECT_TRUE(budget.evaluate({std::nullopt}, {}, {}).isEmpty());
}

class SessionVideoDecoderLedgerTest : public ::testing::Test {
protected:
    SessionVideoDecoderLedger::Admission admit(SessionVideoDecoderOwner owner, QList<SessionVideoDecoderRequest> requests,
                                               bool replace = false)
    {
        // Without replace, holdings that are not asked for stay. With it, the owner's other keys
        // are dropped.
        return runTask(ledger.admit(owner, std::move(requests), replace));
    }
    qint64 counter() const { return const_cast<SessionVideoDecoderLedger &>(ledger).capacity().value(); }

    std::optional<int> maxDecoders = 16;
    std::optional<SessionVideoDecoderRequest> stage;
    // The facts are read afresh for each admission, so changing maxDecoders in the middle of a
    // test affects the next admit().
    SessionVideoDecoderLedger ledger{[this]() -> QCoro::Task<SessionVideoDecoderFacts> {
        co_return SessionVideoDecoderFacts{maxDecoders};
    }};
};

TEST_F(SessionVideoDecoderLedgerTest, CountsOnlyRealChangesOfTheHoldings)
{
    using O = SessionVideoDecoderOwner;
    admit(O::tiles, {tile("a"), tile("b"), tile("c")}, true);
    // Three tiles admitted together count as one change, not three.
    EXPECT_EQ(counter(), 1);
    admit(O::tiles, {tile("a"), tile("b"), tile("c")}, true); // same holdings
    EXPECT_EQ(counter(), 1);
    admit(O::tiles, {tile("a"), tile("b")}, true); // subset drops c
    EXPECT_EQ(counter(), 2);
    EXPECT_EQ(ledger.heldBy(O::tiles), 2);

    // Re-requested and declined, a holding stays.
    maxDecoders = 0;
    const auto declined = admit(O::tiles, {tile("a")});
    EXPECT_EQ(declined.grants[0].decline, SessionVideoDecoderDecline::decoderInstances);
    EXPECT_EQ(ledger.heldBy(O::tiles), 2);
    EXPECT_EQ(counter(), 2);
    maxDecoders = 16;

    admit(O::voices, {voice("v")});
    EXPECT_EQ(counter(), 3);
    // Releasing a key that is not held leaves the counter alone. The next line drops v and
    // accounts for the single step from 3 to 4.
    ledger.release(O::tiles, "missing");
    ledger.releaseOwner(O::voices); // drops v
    ledger.releaseOwner(O::voices);                                   // nothing left
    EXPECT_EQ(counter(), 4);
    ledger.retainOnly({"a", "b", "z"});
    EXPECT_EQ(counter(), 4);
    admit(O::voices, {voice("v")});
    // Drops tile b but leaves voice v, though v is not in the list either. The new voice and the
    // dropped tile take the counter from 4 to 6.
    ledger.retainOnly({"a"});
    EXPECT_EQ(ledger.heldBy(O::tiles), 1);
    EXPECT_EQ(ledger.heldBy(O::voices), 1);
    EXPECT_EQ(counter(), 6);

    // The voice's request is priced against the tiles the other owner holds.
    admit(O::tiles, {tile("a"), tile("b"), tile("c")}, true);
    const auto fourth = admit(O::voices, {tile("picture-voice")});
    EXPECT_EQ(fourth.grants[0].decline, SessionVideoDecoderDecline::decoderInstances);

    // Unknown facts decline all; replace still trims the keys not asked for.
    maxDecoders = std::nullopt;
    const auto unknown = admit(O::tiles, {tile("a")}, true);
    EXPECT_EQ(unknown.grants[0].decline, SessionVideoDecoderDecline::unknown);
    EXPECT_EQ(ledger.holdingsForTesting(O::tiles), QList<SessionVideoDecoderRequest>{tile("a")});
}

TEST_F(SessionVideoDecoderLedgerTest, NotesStageChangesAndStopsCountingAfterDispose)
{
    // The ledger asks for the request at each noteStage(), so the test changes stage in place and
    // then notes it.
    ledger.setStageRequest([this] { return stage; });
    stage = SessionVideoDecoderRequest{"stage", 100, 5000, std::nullopt, std::nullopt, true};
    ledger.noteStage();
    EXPECT_EQ(counter(), 0); // the first one never bumps
    ledger.noteStage();
    EXPECT_EQ(counter(), 0);
    stage->sizeBytes = 200;
    ledger.noteStage();
    EXPECT_EQ(counter(), 1);
    stage->durationMs = std::nullopt; // ignored
    ledger.noteStage();
    EXPECT_EQ(counter(), 1);

    ledger.dispose();
    // Admission goes on working after disposal and the tile is held; only the counter stays at 1,
    // where this new holding would have raised it before.
    const auto after = admit(SessionVideoDecoderOwner::tiles, {tile("a")}, true);
    EXPECT_FALSE(after.grants[0].decline);
    EXPECT_EQ(ledger.heldBy(SessionVideoDecoderOwner::tiles), 1);
    EXPECT_EQ(counter(), 1);
}

} // namespace quintrel::testing
