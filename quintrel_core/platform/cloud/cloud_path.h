#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class CollectionRef;

enum class CloudPathKind { Document, Collection };

// Why path cannot name a document (an even number of segments) or a collection (odd),
// or nullopt when it can. Paths come from documents and links, so empty segments, "."
// and "..", and NUL are refused rather than normalised.
std::optional<QString> cloudPathProblem(const QString &path, CloudPathKind kind);

// Validated references; the factories throw CloudBackendException "invalid-argument".
class DocumentRef {
public:
    static DocumentRef at(const QString &path);

    const QString &path() const { return m_path; }
    QString id() const;
    CollectionRef parent() const;
    CollectionRef collection(const QString &id) const;

    bool operator==(const DocumentRef &) const = default;

private:
    explicit DocumentRef(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

class CollectionRef {
public:
    static CollectionRef at(const QString &path);

    const QString &path() const { return m_path; }
    QString id() const;
    // None for a top-level collection.
    std::optional<DocumentRef> parent() const;
    DocumentRef doc(const QString &id) const;

    bool operator==(const CollectionRef &) const = default;

private:
    explicit CollectionRef(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

} // namespace quintrel
