/*
 * Loads the preferences from a JSON file once, at construction, and writes the whole document anew
 * at each persist. A failed load sets a flag that makes the first persist move the old file aside
 * before anything replaces it.
 */
#include "quintrel_core/platform/json_file_preferences_store.h"

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/private_paths.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace quintrel {

namespace {
constexpr int kSchemaVersion = 1;
}

JsonFilePreferencesStore::JsonFilePreferencesStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    // A missing file is an ordinary first start: no load error and nothing to keep.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("Cannot read the preferences file: %1").arg(file.errorString());
        m_keepCorruptFile = true;
        return;
    }
    const auto parsed = tryParseJson(file.readAll());
    // The pointer refers into the parsed document, which must stay alive until replaceAll has run.
    const Json *values = parsed ? jsonField(*parsed, "values") : nullptr;
    if (!values || !values->is_object()) {
        m_loadError = QStringLiteral("The preferences file is not a preferences document");
        m_keepCorruptFile = true;
        return;
    }
    replaceAll(*values);
}

bool JsonFilePreferencesStore::persist(const Json &values)
{
    if (m_keepCorruptFile) {
        const QString aside = m_filePath + QStringLiteral(".corrupt");
        // QFile::rename does not overwrite, so an earlier kept copy has to go first.
        QFile::remove(aside);
        // When the move fails and the file is still there, saving stops rather than overwrite it.
        // The flag stays set, so the next persist tries again.
        if (!QFile::rename(m_filePath, aside) && QFile::exists(m_filePath))
            return false;
        m_keepCorruptFile = false;
    }
    if (const QString folder = QFileInfo(m_filePath).absolutePath(); !QFileInfo::exists(folder) && makePrivateFolder(folder))
        return false;
    Json document = Json::object();
    document["schemaVersion"] = kSchemaVersion;
    document["values"] = values;
    // The bytes go to a temporary file that commit renames into place; an early return before that
    // leaves the existing file as it was.
    QSaveFile file(m_filePath);
    // Only this user may read what the program remembers; an older file readable by others
    // is replaced by a private one.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const QByteArray bytes = toJsonBytes(document, 2);
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace quintrel
