/*
 * Checks that decodeSessionVideoStorageKey throws a permanent failure for a key that cannot serve
 * as a single folder name and returns other keys unchanged.
 */
#include "quintrel_core/features/session_video/data/durable_session_video_deletion.h"
#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DurableSessionVideoDeletion, KeysThatCannotNameASessionFolderFailPermanently)
{
    const QString refused[] = {
        QString(),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral("a/b"),
        QStringLiteral("a\\b"),
        QStringLiteral("a\tb"),
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
        QStringLiteral("a") + QChar(127),
        QStringLiteral("../other"),
    };
    for (const QString &key : refused) {
        try {
            // A key that is wrongly accepted throws nothing, so the ADD_FAILURE after this call is
            // what makes the test notice it.
            decodeSessionVideoStorageKey(key);
            ADD_FAILURE() << "accepted " << key.toStdString();
        } catch (const DurableOperationPermanentFailure &failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("session_video_delete_identity_invalid"));
            EXPECT_FALSE(failure.requiresResolution());
        }
    }
    // Three dots are an ordinary name, unlike one or two, and spaces and letters outside ASCII
    // pass as well.
    for (const QString &key : {QStringLiteral("..."), QStringLiteral("session 1"), QStringLiteral("Ünïcode-κλειδί")})
        EXPECT_EQ(decodeSessionVideoStorageKey(key), key);
}

} // namespace
} // namespace quintrel
