/*
 * Drives the device-link service through its start, approve and redeem calls under fake time and
 * checks who ends up with which token. A start that carries the owner's proof is redeemable at
 * once as the owner, while an unproven one stays pending until the owner approves its code, which
 * creates a new member. Tests share one fixture type whose clock moves only when a test moves it,
 * so life, grace and rate windows are exact. Starts, approvals and redeems are each throttled, so
 * the number of calls a test makes within one virtual minute matters.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/desktop_link_code_text.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/cloud/local/local_desktop_links.h"
#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quintrel;

namespace {

const QByteArray kOwnerSecret = "owner-secret-owner-secret-owner-secret-0";
const QString kOwner = QStringLiteral("owner-uid");

// Declaration order counts here: links is built from signer and time and its callback appends to
// members, so it has to come after all three and is destroyed before them.
struct LinkFixture {
    FakeTime time;
    LocalCloudSigner signer{QByteArray(32, 'k')};
    QStringList members;
    LocalDesktopLinks links{signer, time, QStringLiteral("app"), kOwnerSecret,
                            LocalDesktopLinks::Accounts{[] { return kOwner; },
                                                        [this] {
                                                            // The number is taken before the append, so the
                                                            // first account made is member-1 and the next
                                                            // member-2. Tests read these names to tell how many
                                                            // accounts were created and in what order.
                                                            members.append(QStringLiteral("member-%1").arg(members.size() + 1));
                                                            return members.back();
                                                        }}};

    // A start as the owner's own program makes it (with the proof) or as any other.
    Json start(bool needsAppCheck = false, std::optional<QByteArray> proof = kOwnerSecret)
    {
        // A nullopt proof leaves the key out altogether, while an empty QByteArray sends an empty
        // string. The two are separate cases for the service.
        Json data{{"appId", "app"}, {"needsSdkAppCheck", needsAppCheck}};
        if (proof)
            data["ownerProof"] = proof->toStdString();
        // Starts and redeems from the fixture use the same client key "c", so they count against
        // the limits of one client.
        return links.start(data, QStringLiteral("c"));
    }
    Json redeem(const Json &link) { return links.redeem(Json{{"userCode", link["userCode"]}, {"secret", link["secret"]}}, QStringLiteral("c")); }
    QString approve(const Json &link, const std::optional<QString> &caller = kOwner)
    {
        // Refusals come back as their code, so a test can compare success and each kind of refusal
        // as plain strings.
        try {
            links.approve(Json{{"userCode", link["userCode"]}}, caller);
            return QStringLiteral("approved");
        } catch (const CallableFunctionsException &e) {
            return e.code();
        }
    }
    std::optional<QString> tokenUid(const Json &answer) const
    {
        // An answer that is not approved gives nullopt instead of a throw on the missing token, so
        // a comparison with a uid simply fails.
        if (answer["status"] != "approved")
            return std::nullopt;
        return verifyLocalCustomToken(signer, fromStd(answer["token"].get<std::string>()), time.nowUtcMs());
    }
};

QString linkCodeText(const Json &link)
{
    return fromStd(link["userCode"].get<std::string>());
}

} // namespace

TEST(LocalDesktopLinks, IssuesCodesOfTheLinkAlphabetAndApprovesTheOwnersProvenStartOnce)
{
    LinkFixture f;
    const Json link = f.start(true);
    const QString code = linkCodeText(link);
    // Has to hold before the code is split into two halves of four below.
    ASSERT_EQ(code.size(), 8);
    for (QChar c : code)
        EXPECT_TRUE(QString::fromLatin1(kDesktopLinkCodeAlphabet).contains(c)) << code.toStdString();
    // 32 bytes are 256 bits, and at 6 bits per base64 character that takes 43 characters without
    // padding.
    EXPECT_GE(link["secret"].get<std::string>().size(), 43u); // 32 random bytes

    // The desktop may send the code as it showed it: lower case, split by a blank.
    const QString shown = code.left(4).toLower() + u' ' + code.mid(4).toLower();
    const Json approval = f.links.redeem(Json{{"userCode", toStd(shown)}, {"secret", link["secret"]}}, QStringLiteral("c"));
    ASSERT_EQ(approval["status"], "approved");
    EXPECT_EQ(f.tokenUid(approval), kOwner);
    EXPECT_TRUE(verifyLocalAppCheckToken(f.signer, fromStd(approval["appCheckToken"].get<std::string>()), QStringLiteral("app"), f.time.nowUtcMs()));
    // The redeem above used the link up, so even the right code and secret are refused now.
    EXPECT_THROW(f.links.redeem(Json{{"userCode", toStd(code)}, {"secret", link["secret"]}}, QStringLiteral("c")), CallableFunctionsException);

    const Json plain = f.start(false);
    const Json plainApproval = f.redeem(plain);
    EXPECT_FALSE(plainApproval.contains("appCheckToken"));
    // A proven start signs in the owner itself and never asks for a new account.
    EXPECT_TRUE(f.members.isEmpty());
}

TEST(LocalDesktopLinks, AStartWithoutTheOwnersProofNeverGetsATokenUnlessTheOwnerApprovesIt)
{
    const struct {
        const char *name;
        std::optional<QByteArray> proof;
    } starts[] = {
        {"no proof", std::nullopt},
        {"an empty proof", QByteArray()},
        {"a wrong proof", QByteArray("owner-secret-owner-secret-owner-secret-1")},
        {"a prefix of the secret", kOwnerSecret.left(8)},
    };
    // Each row gets a fixture of its own, so neither the clock nor the rate counters carry over
    // from the row before.
    for (const auto &c : starts) {
        SCOPED_TRACE(c.name);
        LinkFixture f;
        const Json link = f.start(true, c.proof);
        // Polled for its whole life, it stays pending and then ends; nobody was signed in.
        for (qint64 t = 0; t < link["expiresInMillis"].get<qint64>(); t += 2'000) {
            EXPECT_EQ(f.redeem(link)["status"], "pending");
            f.time.advance(2'000);
        }
        // The end is reported once. That answer also drops the link, so the next poll throws as it
        // would for an unknown code.
        EXPECT_EQ(f.redeem(link)["status"], "expired");
        EXPECT_THROW(f.redeem(link), CallableFunctionsException);
        EXPECT_TRUE(f.members.isEmpty());
    }
}

TEST(LocalDesktopLinks, TheOwnerApprovesATypedCodeForANewMemberOfItsOwn)
{
    LinkFixture f;
    const Json first = f.start(true, std::nullopt);
    const Json second = f.start(false, std::nullopt);
    EXPECT_EQ(f.redeem(first)["status"], "pending");

    // Only the owner approves; the member it makes is new, never the owner.
    EXPECT_EQ(f.approve(first, std::nullopt), QStringLiteral("permission-denied"));
    EXPECT_EQ(f.approve(first, QStringLiteral("member-1")), QStringLiteral("permission-denied"));
    // The two refused approvals changed nothing: the link can still be polled and still be
    // approved.
    EXPECT_EQ(f.redeem(first)["status"], "pending");
    EXPECT_EQ(f.approve(first), QStringLiteral("approved"));
    EXPECT_EQ(f.approve(first), QStringLiteral("not-found")) << "a code is approved once";
    // The redeem still needs the asking install's secret.
    EXPECT_THROW(f.links.redeem(Json{{"userCode", first["userCode"]}, {"secret", "guess"}}, QStringLiteral("c")),
                 CallableFunctionsException);
    const Json approval = f.redeem(first);
    // The name member-1 also shows that the refused approvals made no account, as otherwise this
    // one would have a higher number. The redeem with the wrong secret did not use up the approval
    // either.
    EXPECT_EQ(f.tokenUid(approval), QStringLiteral("member-1"));
    EXPECT_TRUE(approval.contains("appCheckToken"));
    EXPECT_THROW(f.redeem(first), CallableFunctionsException);

    EXPECT_EQ(f.approve(second), QStringLiteral("approved"));
    EXPECT_EQ(f.tokenUid(f.redeem(second)), QStringLiteral("member-2"));
    EXPECT_EQ(f.members, QStringList({QStringLiteral("member-1"), QStringLiteral("member-2")}));

    // A code the owner proved needs no approval, and cannot be approved for a member.
    const Json own = f.start();
    EXPECT_EQ(f.approve(own), QStringLiteral("not-found"));
    EXPECT_EQ(f.tokenUid(f.redeem(own)), kOwner);
}

TEST(LocalDesktopLinks, ApprovalsEndWithTheCodeAndAreRateLimited)
{
    LinkFixture f;
    // The clock stands still between the starts, so this life holds for the two links below as
    // well.
    const qint64 life = f.start(false, std::nullopt)["expiresInMillis"].get<qint64>();
    const Json late = f.start(false, std::nullopt);
    const Json lastMoment = f.start(false, std::nullopt);
    // The end is exclusive: at life - 1 ms an approval still works, and one millisecond later, at
    // exactly life, the code is not found.
    f.time.advance(life - 1);
    EXPECT_EQ(f.approve(lastMoment), QStringLiteral("approved"));
    f.time.advance(1);
    EXPECT_EQ(f.approve(late), QStringLiteral("not-found")) << "an ended code cannot be approved";
    // An approval given just before the end is redeemed in the grace after it.
    f.time.advance(10'000);
    EXPECT_EQ(f.tokenUid(f.redeem(lastMoment)), QStringLiteral("member-1"));

    // A second fixture starts with unused approval counters, so exactly ten attempts fit before
    // the refusal.
    LinkFixture guesser;
    const Json unknown{{"userCode", "ABCD2345"}};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(guesser.approve(unknown), QStringLiteral("not-found"));
    EXPECT_EQ(guesser.approve(unknown), QStringLiteral("resource-exhausted"));
    // Even a code that exists is refused now, so the limit is applied without regard to whether
    // the code is right.
    EXPECT_EQ(guesser.approve(guesser.start(false, std::nullopt)), QStringLiteral("resource-exhausted"));
    guesser.time.advance(60'001);
    EXPECT_EQ(guesser.approve(guesser.start(false, std::nullopt)), QStringLiteral("approved"));
}

TEST(LocalDesktopLinks, ExpiredLinksForeignAppsAndFloodsAreRefused)
{
    LinkFixture f;
    const Json link = f.start();
    // This link was proven and so counts as approved from its start. The jump therefore has to
    // pass the grace as well as the life, plus one millisecond.
    f.time.jumpWallClock(link["expiresInMillis"].get<qint64>() + link["approvedGraceMillis"].get<qint64>() + 1);
    EXPECT_EQ(f.redeem(link)["status"], "expired");

    try {
        f.links.start(Json{{"appId", "other"}}, QStringLiteral("c"));
        ADD_FAILURE() << "a foreign application linked";
    } catch (const CallableFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
    }

    LinkFixture flood;
    // Ten unproven starts fill the minute for client "c"; the next one is the eleventh.
    for (int i = 0; i < 10; ++i)
        flood.start(false, std::nullopt);
    try {
        flood.start(false, std::nullopt);
        ADD_FAILURE() << "the eleventh start in a minute passed";
    } catch (const CallableFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("resource-exhausted"));
        ASSERT_TRUE(e.details());
        EXPECT_GT((*e.details())["retryAfterMs"].get<qint64>(), 0);
    }
    // The limit is kept per client key, so another key can start while "c" is blocked.
    EXPECT_NO_THROW(flood.links.start(Json{{"appId", "app"}}, QStringLiteral("another client")));
    // Every local process shares the loopback address: the flood does not lock the owner out,
    // and guessed redeems do not stall a started link's own polls.
    const Json own = flood.start();
    // These 120 redeems of an unknown code use up the allowance for failed redeems. The 121st,
    // below, is the one that has to name the limit as its reason.
    for (int i = 0; i < 120; ++i)
        EXPECT_THROW(flood.links.redeem(Json{{"userCode", "ABCD2345"}, {"secret", "guess"}}, QStringLiteral("c")), CallableFunctionsException);
    try {
        flood.links.redeem(Json{{"userCode", "ABCD2345"}, {"secret", "guess"}}, QStringLiteral("c"));
        ADD_FAILURE() << "guessing is not throttled";
    } catch (const CallableFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("resource-exhausted"));
    }
    // Comes from the same client key as the guesses and is still answered, so redeems that match a
    // link are not held back by the failed ones.
    EXPECT_EQ(flood.tokenUid(flood.redeem(own)), kOwner);
    flood.time.jumpWallClock(60'001);
    EXPECT_NO_THROW(flood.start(false, std::nullopt));
}
