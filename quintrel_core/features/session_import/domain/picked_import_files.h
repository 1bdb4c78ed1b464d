#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

struct PickedImportBytes {
    QString name; // as picked, without folders
    QByteArray bytes;
    // Over the size limit when picked: left unread, refused as too large when parsed.
    bool tooLarge = false;
    bool operator==(const PickedImportBytes &) const = default;
};

// One group of picked files parsed as one log. names and totalBytes outlive takeFiles().
class PickedImportCandidate {
public:
    explicit PickedImportCandidate(QList<PickedImportBytes> files);

    const QList<PickedImportBytes> &files() const { return m_files; }
    const QStringList &names() const { return m_names; }
    qint64 totalBytes() const { return m_totalBytes; }
    QList<PickedImportBytes> takeFiles();

private:
    QList<PickedImportBytes> m_files;
    QStringList m_names;
    qint64 m_totalBytes = 0;
};

// Harry's LapTimer logs pair with their summaries by name; every other file stands alone.
QString importGroupKey(const QString &name);

template <typename File, typename NameOf>
QList<QList<File>> groupImportFilesByName(const QList<File> &files, NameOf nameOf)
{
    QList<QString> keys;
    QHash<QString, QList<File>> keyed;
    QList<File> alone;
    for (const auto &file : files) {
        const QString lower = QString(nameOf(file)).toLower();
        if (!lower.contains(QLatin1String("laptimer"))) {
            alone.append(file);
            continue;
        }
        const QString key = importGroupKey(lower);
        if (!keyed.contains(key))
            keys.append(key);
        keyed[key].append(file);
    }
    QList<QList<File>> groups;
    for (const auto &key : keys)
        groups.append(keyed.value(key));
    for (const auto &file : alone)
        groups.append(QList<File>{file});
    return groups;
}

QList<PickedImportCandidate> groupPickedImportBytes(const QList<PickedImportBytes> &files);

} // namespace quintrel
