/*
 * Maps storage keys to session folders and checks, on the text alone, that a stored stream path
 * stays inside its session's folder. validatedSessionPath() builds the allowed prefix through the
 * two functions above it, resolves dot segments and compares the result; isSessionOwnedPath()
 * turns the same check into a yes or no.
 */
#include "quintrel_core/features/session/data/session_folder.h"

#include <QtCore/QStringList>

namespace quintrel {

// A key is returned as it is or refused, never altered, so different keys cannot be mapped to one
// name.
QString sessionFolderName(const QString &storageKey)
{
    if (storageKey.isEmpty() || storageKey == QLatin1String(".") || storageKey == QLatin1String("..")
        || storageKey.contains(QLatin1Char('/')) || storageKey.contains(QLatin1Char('\\'))
        || storageKey.contains(QChar(0)))
        throw SessionPathError("The storage key cannot name a session folder.");
    return storageKey;
}

QString sessionRelativeDirectory(const QString &storageKey)
{
    return QStringLiteral("sessions/") + sessionFolderName(storageKey);
}

namespace {

// Dot segments resolved as in a relative URI reference; ".." that cannot be resolved stays.
QStringList normalisedSegments(const QString &path)
{
    // "a/./b/../c" becomes a, c. A final dot segment leaves an empty last segment, as a trailing
    // slash does, and validatedSessionPath() refuses that.
    const QStringList parts = path.split(QLatin1Char('/'));
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part == QLatin1String(".")) {
            if (last)
                out.append(QString());
            continue;
        }
        if (part == QLatin1String("..")) {
            if (!out.isEmpty() && out.back() != QLatin1String(".."))
                out.removeLast();
            else
                out.append(part);
            if (last)
                out.append(QString());
            continue;
        }
        out.append(part);
    }
    return out;
}

} // namespace

QString validatedSessionPath(const QString &localPath, const QString &storageKey)
{
    // The closing slash matters: without it "sessions/ab/x" would pass for the key "a".
    const QString prefix = sessionRelativeDirectory(storageKey) + QLatin1Char('/');
    const auto refuse = [&prefix]() -> QString {
        throw SessionPathError(("Telemetry local path must stay under " + prefix + ".").toStdString());
    };
    if (localPath.isEmpty() || localPath.startsWith(QLatin1Char('/')) || localPath.contains(QLatin1Char('\\'))
        || localPath.contains(QChar(0)))
        return refuse();
    // A drive letter or a URI scheme before the first separator makes the path absolute.
    const qsizetype colon = localPath.indexOf(QLatin1Char(':'));
    if (colon >= 0 && (localPath.indexOf(QLatin1Char('/')) < 0 || colon < localPath.indexOf(QLatin1Char('/'))))
        return refuse();
    const QStringList segments = normalisedSegments(localPath);
    for (const auto &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".."))
            return refuse();
    }
    const QString normalised = segments.join(QLatin1Char('/'));
    // Compared after resolving, so "sessions/k/../j/f" is seen as "sessions/j/f" and refused for
    // "k".
    if (!normalised.startsWith(prefix))
        return refuse();
    return normalised;
}

// An unusable storage key also gives false, as it raises the same exception type.
bool isSessionOwnedPath(const QString &localPath, const QString &storageKey)
{
    try {
        validatedSessionPath(localPath, storageKey);
        return true;
    } catch (const SessionPathError &) {
        return false;
    }
}

} // namespace quintrel
