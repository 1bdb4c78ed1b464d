/*
 * Hashes a path into a short tag that stays the same from run to run.
 */
#include "quintrel_core/platform/path_tag.h"

#include <QtCore/QCryptographicHash>

namespace quintrel {

QString pathTag(const QString &path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(12));
}

} // namespace quintrel
