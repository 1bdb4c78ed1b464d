#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/desktop_link_code_text.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/cloud/local/local_desktop_links.h"
#include "quintrel_core/platform/fake_time.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

struct LinkFixture {
    FakeTime time;
    LocalCloudSigner signer{QByteArray(32, 'k')};
    LocalDesktopLinks links{signer, time, QStringLiteral("app"), [] { return QStringLiteral("local-uid"); }};

    Json start(bool needsAppCheck = false) { return links.start(Json{{"appId", "app"}, {"needsSdkAppCheck", needsAppCheck}}, QStringLiteral("c")); }
};

QString linkCodeText(const Json &link)
{
    return fromStd(link["userCode"].get<std::string>());
}

} // namespace

TEST(LocalDesktopLinks, IssuesCodesOfTheLinkAlphabetAndApprovesTheLocalAccountOnce)
{
    LinkFixture f;
    const Json link = f.start(true);
    const QString code = linkCodeText(link);
    ASSERT_EQ(code.size(), 8);
    for (QChar c : code)
        EXPECT_TRUE(QString::fromLatin1(kDesktopLinkCodeAlphabet).contains(c)) << code.toStdString();
    EXPECT_GE(link["secret"].get<std::string>().size(), 43u); // 32 random bytes

    // The desktop may send the code as it showed it: lower case, split by a blank.
    const QString shown = code.left(4).toLower() + u' ' + code.mid(4).toLower();
    const Json approval = f.links.redeem(Json{{"userCode", toStd(shown)}, {"secret", link["secret"]}}, QStringLiteral("c"));
    ASSERT_EQ(approval["status"], "approved");
    EXPECT_EQ(verifyLocalCustomToken(f.signer, fromStd(approval["token"].get<std::string>()), f.time.nowUtcMs()), QStringLiteral("local-uid"));
    EXPECT_TRUE(verifyLocalAppCheckToken(f.signer, fromStd(approval["appCheckToken"].get<std::string>()), QStringLiteral("app"), f.time.nowUtcMs()));
    EXPECT_THROW(f.links.redeem(Json{{"userCode", toStd(code)}, {"secret", link["secret"]}}, QStringLiteral("c")), CallableFunctionsException);

    const Json plain = f.start(false);
    const Json plainApproval = f.links.redeem(Json{{"userCode", plain["userCode"]}, {"secret", plain["secret"]}}, QStringLiteral("c"));
    EXPECT_FALSE(plainApproval.contains("appCheckToken"));
}

TEST(LocalDesktopLinks, ExpiredLinksForeignAppsAndFloodsAreRefused)
{
    LinkFixture f;
    const Json link = f.start();
    f.time.jumpWallClock(link["expiresInMillis"].get<qint64>() + 1);
    EXPECT_EQ(f.links.redeem(Json{{"userCode", link["userCode"]}, {"secret", link["secret"]}}, QStringLiteral("c"))["status"], "expired");

    try {
        f.links.start(Json{{"appId", "other"}}, QStringLiteral("c"));
        ADD_FAILURE() << "a foreign application linked";
    } catch (const CallableFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("permission-denied"));
    }

    LinkFixture flood;
    for (int i = 0; i < 10; ++i)
        flood.start();
    try {
        flood.start();
        ADD_FAILURE() << "the eleventh start in a minute passed";
    } catch (const CallableFunctionsException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("resource-exhausted"));
        ASSERT_TRUE(e.details());
        EXPECT_GT((*e.details())["retryAfterMs"].get<qint64>(), 0);
    }
    EXPECT_NO_THROW(flood.links.start(Json{{"appId", "app"}}, QStringLiteral("another client")));
    flood.time.jumpWallClock(60'001);
    EXPECT_NO_THROW(flood.start());
}
