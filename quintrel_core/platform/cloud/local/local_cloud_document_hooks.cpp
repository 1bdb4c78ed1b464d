/*
 * Matches a document path against a pattern segment by segment and returns what the placeholders
 * captured.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"

namespace quintrel {

std::optional<QHash<QString, QString>> matchLocalDocumentPattern(const QString &pattern, const QString &documentPath)
{
    // Empty parts are kept, so "users/" has two segments.
    const QStringList want = pattern.split(u'/');
    const QStringList have = documentPath.split(u'/');
    if (want.size() != have.size())
        return std::nullopt;
    QHash<QString, QString> captures;
    for (qsizetype i = 0; i < want.size(); ++i) {
        const QString &segment = want[i];
        // "{id}" takes any one segment, even an empty one; "{}" is compared literally.
        if (segment.size() > 2 && segment.startsWith(u'{') && segment.endsWith(u'}')) {
            captures.insert(segment.mid(1, segment.size() - 2), have[i]);
            continue;
        }
        if (segment != have[i])
            return std::nullopt;
    }
    return captures;
}

} // namespace quintrel
