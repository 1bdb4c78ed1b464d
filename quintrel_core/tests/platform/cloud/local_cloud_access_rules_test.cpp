/*
 * Puts callers, paths and access kinds through the standard CloudAccessRules and compares the
 * verdicts. Nothing is stored or sent: check() gets the caller, the resource kind, the path and
 * the access.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Who may read and write what under the standard rules of the embedded backend.
TEST(CloudAccessRules, StandardRulesGuardOwnTreesAndTheSharedSettings)
{
    const CloudAccessRules rules = CloudAccessRules::standard();
    const CloudCaller ada = CloudCaller::user(QStringLiteral("ada"));
    // The rows tell two refusals apart: a known user without the right gets Denied, while nobody()
    // gets Unauthenticated. For one settings path ada may read but not write, and backend() may
    // write.
    const struct {
        const char *path;
        CloudCaller caller;
        CloudAccess access;
        CloudAccessVerdict verdict;
    } cases[] = {
        {"appConfig/videoOverlayDefaultLayout", ada, CloudAccess::Read, CloudAccessVerdict::Allowed},
        {"appConfig/videoOverlayDefaultLayoutPortrait", ada, CloudAccess::Read, CloudAccessVerdict::Allowed},
        {"appConfig/videoOverlayDefaultLayout", ada, CloudAccess::Write, CloudAccessVerdict::Denied},
        {"appConfig/videoOverlayDefaultLayout", CloudCaller::nobody(), CloudAccess::Read, CloudAccessVerdict::Unauthenticated},
        {"appConfig/videoOverlayDefaultLayout", CloudCaller::backend(), CloudAccess::Write, CloudAccessVerdict::Allowed},
        {"appConfig/a/b", ada, CloudAccess::Read, CloudAccessVerdict::Denied},
        {"users/ada/sessions/s1", ada, CloudAccess::Write, CloudAccessVerdict::Allowed},
        {"users/bob/sessions/s1", ada, CloudAccess::Read, CloudAccessVerdict::Denied},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rules.check(c.caller, CloudResource::Document, QString::fromLatin1(c.path), c.access), c.verdict)
            << c.path << " " << int(c.access);
    // ada may read this path as a document but not as an object, so a grant for one resource kind
    // must not carry over to the other.
    EXPECT_EQ(rules.check(ada, CloudResource::Object, QStringLiteral("appConfig/videoOverlayDefaultLayout"), CloudAccess::Read),
        CloudAccessVerdict::Denied);
}

} // namespace
} // namespace quintrel
