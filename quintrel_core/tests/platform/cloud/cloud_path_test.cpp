/*
 * Checks the textual rules for cloud paths and the reference types built on them. An even number
 * of segments names a document and an odd number a collection, so each step through doc(),
 * collection() or parent() switches between the two kinds. The checker reports a problem as a
 * value, while the references turn a bad path into an exception.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_path.h"

#include <gtest/gtest.h>

using namespace quintrel;

TEST(CloudPath, ValidatesSegmentsAndKind)
{
    struct Case {
        QString path;
        // When both flags are false, the path is malformed and must be refused whichever kind is
        // asked for.
        bool document;
        bool collection;
    };
    const Case cases[] = {
        {QStringLiteral("users/u1"), true, false},
        {QStringLiteral("users"), false, true},
        {QStringLiteral("users/u1/settings"), false, true},
        {QStringLiteral("users/u1/settings/app"), true, false},
        {QStringLiteral("users/ü é"), true, false},
        {QString(), false, false},
        {QStringLiteral("/users/u1"), false, false},
        {QStringLiteral("users/u1/"), false, false},
        {QStringLiteral("users//u1"), false, false},
        {QStringLiteral("users/.."), false, false},
        {QStringLiteral("users/./x/y"), false, false},
        {QStringLiteral("users/..x"), true, false}, // only a whole ".." segment escapes
        {QStringLiteral("users/u") + QChar(u'\0') + QStringLiteral("1"), false, false},
    };
    for (const auto &c : cases) {
        // The checker returns something truthy when it finds a problem, so the negation reads as
        // "valid as this kind". For "users/u1" that is true for Document and false for Collection.
        EXPECT_EQ(!cloudPathProblem(c.path, CloudPathKind::Document), c.document) << c.path.toStdString();
        EXPECT_EQ(!cloudPathProblem(c.path, CloudPathKind::Collection), c.collection) << c.path.toStdString();
    }
}

TEST(CloudPath, ReferencesNavigateAndRefuseBadPathsAsInvalidArgument)
{
    const DocumentRef doc = CollectionRef::at(QStringLiteral("users")).doc(QStringLiteral("u1")).collection(QStringLiteral("settings")).doc(QStringLiteral("app"));
    EXPECT_EQ(doc.path(), QStringLiteral("users/u1/settings/app"));
    EXPECT_EQ(doc.id(), QStringLiteral("app"));
    EXPECT_EQ(doc.parent().path(), QStringLiteral("users/u1/settings"));
    // A collection's parent is optional, because a top-level collection such as "users" has no
    // document above it, while a document's parent is returned directly.
    EXPECT_EQ(doc.parent().parent()->path(), QStringLiteral("users/u1"));
    EXPECT_FALSE(CollectionRef::at(QStringLiteral("users")).parent().has_value());

    for (const QString &bad : {QStringLiteral("users"), QStringLiteral("users/../x"), QStringLiteral("a//b")}) {
        try {
            // The three inputs break different rules: "users" has one segment, "users/../x" holds
            // a parent step and "a//b" has an empty segment.
            DocumentRef::at(bad);
            ADD_FAILURE() << bad.toStdString();
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.plugin(), QStringLiteral("cloud_firestore"));
            EXPECT_EQ(e.code(), QStringLiteral("invalid-argument"));
            EXPECT_TRUE(e.message().has_value());
        }
    }
    // An id holding a separator would change the shape of the path.
    EXPECT_THROW(CollectionRef::at(QStringLiteral("users")).doc(QStringLiteral("a/b")), CloudBackendException);
    EXPECT_THROW(CollectionRef::at(QStringLiteral("users")).doc(QString()), CloudBackendException);
}
