#pragma once

#include "quintrel_core/platform/map_preferences_store.h"

#include <QtCore/QString>

namespace quintrel {

// The preferences store in one JSON file, {"schemaVersion": 1, "values": {...}},
// replaced atomically on every change by one that only this user may read (mode 0600; a
// missing folder is made with mode 0700). A file that cannot be read starts the store
// empty; before the first write it is kept beside the file as "<name>.corrupt".
class JsonFilePreferencesStore final : public MapPreferencesStore {
public:
    explicit JsonFilePreferencesStore(QString filePath);

    QString filePath() const { return m_filePath; }
    // Why the file could not be read at start, or empty.
    QString loadError() const { return m_loadError; }

protected:
    bool persist(const nlohmann::ordered_json &values) override;

private:
    QString m_filePath;
    QString m_loadError;
    bool m_keepCorruptFile = false;
};

} // namespace quintrel
