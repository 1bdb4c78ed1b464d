/*
 * Derives a text that identifies a log from its source, rounded duration, number of fixes and a
 * hash of sampled positions, and uses it to find sessions that were imported before. Comparisons
 * go through importFingerprintIdentity(), which brings the two known layouts to one form, so
 * stored texts should not be compared directly. Sessions without a fingerprint can still be
 * recognised by source and exact times.
 */
#include "quintrel_core/features/session_import/domain/import_fingerprint.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QHash>

#include <cmath>

namespace quintrel {

namespace {

qint64 fingerprintScaledDegrees(double degrees)
{
    // Rounds to five decimals of a degree, so that tiny differences in the floating-point value
    // rarely change the hash: 51.123456 becomes 5112346.
    return std::llround(degrees * 100000.0);
}

} // namespace

QString importFingerprintFor(const ParsedImportSession &session)
{
    // Up to 64 fixes spread evenly over the session, picked by their number among the fixes: a
    // list of every fix of an hour-long log would be built to read 64 of them.
    const ImportSampleColumns &samples = session.samples;
    qsizetype n = 0;
    for (qsizetype i = 0; i < samples.size(); ++i)
        n += samples.hasGps(i) ? 1 : 0;
    const qsizetype m = std::min<qsizetype>(n, 64);
    // Spaces the picks from the first fix to the last in whole numbers. With 100 fixes and 64
    // picks, k = 0, 1, 2 and 63 give fixes 0, 1, 3 and 99; with 64 fixes or fewer each one is
    // taken. A single pick is handled apart, as m - 1 would divide by zero.
    const auto wanted = [n, m](qsizetype k) { return m == 1 ? 0 : (n - 1) * k / (m - 1); };
    QString positions;
    qsizetype k = 0;
    qsizetype ordinal = 0;
    for (qsizetype i = 0; i < samples.size() && k < m; ++i) {
        if (!samples.hasGps(i))
            continue;
        // ordinal counts fixes and not samples, so rows without a position do not move the picks.
        // The full sample is built only for a picked fix.
        for (; k < m && wanted(k) == ordinal; ++k) {
            const ParsedImportSample sample = samples[i];
            positions += QString::number(fingerprintScaledDegrees(*sample.latitude)) + QLatin1Char(',')
                + QString::number(fingerprintScaledDegrees(*sample.longitude)) + QLatin1Char(';');
        }
        ++ordinal;
    }
    const QByteArray digest = QCryptographicHash::hash(positions.toUtf8(), QCryptographicHash::Sha256).toHex();
    // Rounded to the nearest second: 90,499 ms gives 90 and 90,500 ms gives 91.
    const qint64 seconds = std::llround(static_cast<double>(session.durationMs()) / 1000.0);
    return QStringList{QStringLiteral("v2"), importSourceAppId(session.sourceApp), QString::number(seconds),
                       QString::number(n), QString::fromLatin1(digest)}
        .join(QLatin1Char(':'));
}

QString importFingerprintIdentity(const QString &fingerprint)
{
    const QStringList fields = fingerprint.split(QLatin1Char(':'));
    // Drops the version, and for v1 also its third field, which leaves four fields in the same
    // order for both. A text of another shape is its own identity and matches only an equal text.
    if (fields.size() == 5 && fields[0] == QLatin1String("v2"))
        return fields.mid(1).join(QLatin1Char(':'));
    if (fields.size() == 6 && fields[0] == QLatin1String("v1"))
        return QStringList{fields[1], fields[3], fields[4], fields[5]}.join(QLatin1Char(':'));
    return fingerprint;
}

bool importFingerprintsMatch(const QString &a, const QString &b)
{
    return importFingerprintIdentity(a) == importFingerprintIdentity(b);
}

std::optional<ImportDuplicate> findImportDuplicate(const QList<SessionRecordingSummary> &sessions,
                                                   const QString &fingerprint, const ParsedImportSession &session)
{
    // Without a valid start time only a fingerprint can match.
    std::optional<qint64> start;
    if (session.metadata.startedAt && session.metadata.startedAt->isValid())
        start = session.metadata.startedAt->toMSecsSinceEpoch();
    const qint64 durationMs = session.durationMs();
    const QString identity = importFingerprintIdentity(fingerprint);
    const QString sourceId = importSourceAppId(session.sourceApp);

    std::optional<ImportDuplicate> legacy;
    for (const auto &candidate : sessions) {
        if (candidate.importFingerprint) {
            if (importFingerprintIdentity(*candidate.importFingerprint) == identity)
                return ImportDuplicate{ImportDuplicateMatch::fingerprint, candidate};
            // A session with a differing fingerprint is known to be another log, so its times are
            // not tried.
            continue;
        }
        // The first match by time is kept while the loop goes on looking for a fingerprint match.
        if (legacy || !start || candidate.importSource != sourceId)
            continue;
        if (candidate.startedAtUtc().toMSecsSinceEpoch() == *start
            && candidate.stoppedAtUtc().toMSecsSinceEpoch() == *start + durationMs)
            legacy = ImportDuplicate{ImportDuplicateMatch::legacy, candidate};
    }
    return legacy;
}

QStringList possibleDuplicateImportIds(const QList<SessionRecordingSummary> &sessions)
{
    // The hash has no dependable order, so this list remembers in which order the identities first
    // appeared.
    QStringList identities;
    QHash<QString, QStringList> groups;
    for (const auto &session : sessions) {
        if (session.accountHidden || !session.importFingerprint)
            continue;
        const QString identity = importFingerprintIdentity(*session.importFingerprint);
        if (!groups.contains(identity))
            identities.append(identity);
        groups[identity].append(session.id);
    }
    QStringList ids;
    for (const auto &identity : identities) {
        const QStringList &group = groups[identity];
        // For sessions a, b, c with identities x, y, x, the group of y is left out and the result
        // is a, c.
        if (group.size() < 2)
            continue;
        for (const auto &id : group) {
            if (!ids.contains(id))
                ids.append(id);
        }
    }
    return ids;
}

} // namespace quintrel
