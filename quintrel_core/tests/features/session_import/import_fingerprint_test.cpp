/*
 * Pins down the text of an import fingerprint and how stored sessions are compared by it. Small
 * synthetic logs with evenly spaced positions are fingerprinted, and the expected hash is rebuilt
 * here from the rounded coordinates, so a change to rounding, separators or the choice of
 * positions shows up. The later tests put such fingerprints, in both version forms, on library
 * sessions and check which session counts as a duplicate and which rule found it.
 */
#include "quintrel_core/features/session_import/domain/import_fingerprint.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Spreads the samples evenly from 0 to durationMs, so three of them over 10'000 ms sit at 0, 5'000
// and 10'000. A lone sample takes durationMs itself. Each latitude is 0.00001 degrees above the
// one before, which is exactly one unit once scaled by 100000.
ParsedImportSession fingerprintLog(qsizetype fixes, qint64 durationMs, double lat = 51.5, double lon = -0.1)
{
    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::gpx;
    for (qsizetype i = 0; i < fixes; ++i) {
        ParsedImportSample s;
        s.elapsedMs = fixes == 1 ? durationMs : durationMs * i / std::max<qsizetype>(fixes - 1, 1);
        s.latitude = lat + i * 0.00001;
        s.longitude = lon;
        session.samples.append(s);
    }
    return session;
}

QString fingerprintSha(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

TEST(ImportFingerprintTest, FieldsRoundingAndChosenFixes)
{
    // Section 2 is the duration in whole seconds, rounded to the nearest: 59.5 s gives 60 and 59.4
    // s gives 59.
    EXPECT_EQ(importFingerprintFor(fingerprintLog(3, 59'500)).section(':', 2, 2), "60");
    EXPECT_EQ(importFingerprintFor(fingerprintLog(3, 59'400)).section(':', 2, 2), "59");

    // Southern and western positions give negative integers; all three fixes are hashed.
    const QString three = importFingerprintFor(fingerprintLog(3, 10'000, -33.868, -151.2093));
    EXPECT_EQ(three, "v2:gpx:10:3:" + fingerprintSha("-3386800,-15120930;-3386799,-15120930;-3386798,-15120930;"));

    EXPECT_EQ(importFingerprintFor(fingerprintLog(1, 0, 10, 20)), "v2:gpx:0:1:" + fingerprintSha("1000000,2000000;"));

    // 1000 fixes: 64 are hashed, the first and the last among them.
    const ParsedImportSession many = fingerprintLog(1000, 1'000'000, 10, 20);
    QString text;
    // Integer division spreads the 64 picks over indexes 0 to 999: k = 0 gives 0, k = 1 gives 15
    // and k = 63 gives 999.
    for (int k = 0; k < 64; ++k) {
        const int index = 999 * k / 63;
        text += QString::number(std::llround(*many.samples[index].latitude * 100000)) + ",2000000;";
    }
    EXPECT_TRUE(text.startsWith("1000000,") && text.endsWith(QString::number(1000999) + ",2000000;"));
    EXPECT_EQ(importFingerprintFor(many), "v2:gpx:1000:1000:" + fingerprintSha(text));

    // Rows without a position between the fixes change neither the count nor the chosen fixes.
    ParsedImportSession sparse;
    sparse.sourceApp = many.sourceApp;
    for (qsizetype i = 0; i < many.samples.size(); ++i) {
        // Puts zero, one or two engine rows ahead of each position, at its time or 1 ms before.
        // Positions lie about a second apart, so the rows stay in time order and the log still
        // ends on the same position.
        for (qsizetype extra = 0; extra < i % 3; ++extra) {
            ParsedImportSample engineOnly;
            engineOnly.elapsedMs = many.samples[i].elapsedMs - 1 + extra;
            engineOnly.rpm = 4000;
            sparse.samples.append(engineOnly);
        }
        sparse.samples.append(many.samples[i]);
    }
    EXPECT_EQ(importFingerprintFor(sparse), importFingerprintFor(many));
}

TEST(ImportFingerprintTest, IdentityAcrossVersions)
{
    // The identity leaves out the version, and for v1 also the extra field after the app, so
    // fingerprints of both versions can be compared. Text that has neither shape, such as a v2
    // string with a field too many, is its own identity.
    EXPECT_EQ(importFingerprintIdentity("v2:gpx:60:3:abc"), "gpx:60:3:abc");
    EXPECT_TRUE(importFingerprintsMatch("v1:gpx:anything:60:3:abc", "v2:gpx:60:3:abc"));
    EXPECT_FALSE(importFingerprintsMatch("v1:gpx:x:61:3:abc", "v2:gpx:60:3:abc"));
    EXPECT_EQ(importFingerprintIdentity("plain"), "plain");
    EXPECT_EQ(importFingerprintIdentity("v2:a:b:c:d:e"), "v2:a:b:c:d:e");
}

SessionRecordingSummary fingerprintLibrarySession(const QString &id, std::optional<QString> fingerprint, qint64 startMs = 0,
                                       qint64 endMs = 0)
{
    SessionRecordingSummary s;
    s.id = id;
    s.importSource = QStringLiteral("gpx");
    s.importFingerprint = std::move(fingerprint);
    s.startedAt = QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC);
    s.stoppedAt = QDateTime::fromMSecsSinceEpoch(endMs, Qt::UTC);
    return s;
}

TEST(ImportFingerprintTest, FindsFingerprintOverLegacyAndNeedsExactTimes)
{
    ParsedImportSession log = fingerprintLog(3, 10'000);
    const qint64 start = 1'700'000'000'000;
    log.metadata.startedAt = QDateTime::fromMSecsSinceEpoch(start, Qt::UTC);
    const QString fp = importFingerprintFor(log);

    const auto legacy = fingerprintLibrarySession("legacy", std::nullopt, start, start + 10'000);
    // Has the same length as the log but lies 1 ms later at both ends, which is enough to rule out
    // a match by time.
    const auto later = fingerprintLibrarySession("later", std::nullopt, start + 1, start + 10'001);
    const auto other = fingerprintLibrarySession("other", QStringLiteral("v2:gpx:1:1:x"));
    // Rebuilds the log's fingerprint in the v1 form: section 2 onwards keeps the duration, count
    // and hash, and "old" fills the extra field.
    const auto same = fingerprintLibrarySession("same", "v1:gpx:old:" + fp.section(':', 2));

    EXPECT_EQ(findImportDuplicate({later}, fp, log), std::nullopt);
    auto found = findImportDuplicate({later, legacy, other}, fp, log);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->match, ImportDuplicateMatch::legacy);
    EXPECT_EQ(found->session.id, "legacy");
    // The legacy session comes first in the list and also matches by time, yet the fingerprint
    // match must win.
    found = findImportDuplicate({legacy, other, same}, fp, log);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->match, ImportDuplicateMatch::fingerprint);
    EXPECT_EQ(found->session.id, "same");

    // Without a start time there is nothing to compare a session lacking a fingerprint against.
    log.metadata.startedAt.reset();
    EXPECT_EQ(findImportDuplicate({legacy}, fp, log), std::nullopt);
}

TEST(ImportFingerprintTest, PossibleDuplicatesSkipHiddenAndUnique)
{
    auto hidden = fingerprintLibrarySession("hidden", QStringLiteral("v2:gpx:1:1:a"));
    hidden.accountHidden = true;
    const QList<SessionRecordingSummary> sessions{
        fingerprintLibrarySession("a", QStringLiteral("v2:gpx:1:1:a")), fingerprintLibrarySession("u", QStringLiteral("v2:gpx:2:2:u")),
        hidden, fingerprintLibrarySession("b", QStringLiteral("v1:gpx:zz:1:1:a")), fingerprintLibrarySession("n", std::nullopt)};
    // "a" and "b" share the identity gpx:1:1:a across versions. The hidden session has it too but
    // is not listed, and neither are the unique one and the one without a fingerprint.
    EXPECT_EQ(possibleDuplicateImportIds(sessions), (QStringList{"a", "b"}));
}

} // namespace
} // namespace quintrel
