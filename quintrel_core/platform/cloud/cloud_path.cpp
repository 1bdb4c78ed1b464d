/*
 * Checks slash-separated paths and moves between documents and collections. Every step, up to a
 * parent or down to a child, builds a path text and passes it through at(), so each reference made
 * here has been checked by cloudPathProblem; a bad path throws "invalid-argument" of the document
 * store.
 */
#include "quintrel_core/platform/cloud/cloud_path.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"

namespace quintrel {

namespace {

[[noreturn]] void throwCloudPathInvalid(const QString &problem)
{
    throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(), problem);
}

QString cloudPathLastSegment(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so the whole path is returned, as for the collection
    // "users".
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

std::optional<QString> cloudPathProblem(const QString &path, CloudPathKind kind)
{
    if (path.isEmpty())
        return QStringLiteral("The path is empty.");
    // The NUL is shown as a space, so that the message itself carries none.
    if (path.contains(QChar(u'\0')))
        return QStringLiteral("The path \"%1\" contains a NUL character.").arg(QString(path).replace(QChar(u'\0'), u' '));
    // The split keeps empty parts, so "/a", "a/" and "a//b" all fail the check for empty segments.
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty())
            return QStringLiteral("The path \"%1\" has an empty segment.").arg(path);
        if (segment == u"." || segment == u"..")
            return QStringLiteral("The path \"%1\" has a \"%2\" segment.").arg(path, segment);
    }
    // Collections and documents alternate: "users" and "users/u1/items" have 1 and 3 segments and
    // are collections, "users/u1" has 2 and is a document.
    const bool even = segments.size() % 2 == 0;
    if (kind == CloudPathKind::Document && !even)
        return QStringLiteral("The document path \"%1\" has an odd number of segments.").arg(path);
    if (kind == CloudPathKind::Collection && even)
        return QStringLiteral("The collection path \"%1\" has an even number of segments.").arg(path);
    return std::nullopt;
}

DocumentRef DocumentRef::at(const QString &path)
{
    if (auto problem = cloudPathProblem(path, CloudPathKind::Document))
        throwCloudPathInvalid(*problem);
    return DocumentRef(path);
}

QString DocumentRef::id() const { return cloudPathLastSegment(m_path); }

CollectionRef DocumentRef::parent() const
{
    // A document path has at least two segments, so there is a slash to cut at, and dropping one
    // segment leaves the odd number a collection needs.
    return CollectionRef::at(m_path.left(m_path.lastIndexOf(u'/')));
}

CollectionRef DocumentRef::collection(const QString &id) const
{
    return CollectionRef::at(m_path + u'/' + id);
}

CollectionRef CollectionRef::at(const QString &path)
{
    if (auto problem = cloudPathProblem(path, CloudPathKind::Collection))
        throwCloudPathInvalid(*problem);
    return CollectionRef(path);
}

QString CollectionRef::id() const { return cloudPathLastSegment(m_path); }

std::optional<DocumentRef> CollectionRef::parent() const
{
    const qsizetype slash = m_path.lastIndexOf(u'/');
    // A top-level collection has no document above it.
    if (slash < 0)
        return std::nullopt;
    return DocumentRef::at(m_path.left(slash));
}

DocumentRef CollectionRef::doc(const QString &id) const
{
    // The joined path is checked, not the id alone: an empty id fails as an empty segment, and
    // "a/b" fails because it makes the number of segments odd.
    return DocumentRef::at(m_path + u'/' + id);
}

} // namespace quintrel
