#pragma once

// The folders one run of the program is started with: its support folder (error reports already
// declined, so no consent dialog covers the window), the automation folder and a private runtime
// folder.

#include "quintrel_core/platform/json_file_preferences_store.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace quintrel::testing {

struct ProgramRunFolders {
    explicit ProgramRunFolders(const QDir &root)
        : support(root.filePath("support"))
        , automation(root.filePath("automation"))
        , runtime(root.filePath("runtime"))
    {
        for (const QString &folder : {support, automation, runtime})
            if (!QDir().mkpath(folder))
                return;
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ready = preferences.setString("desktopDiagnostics.errorReports", "declined");
    }

    QString support;
    QString automation;
    QString runtime;
    bool ready = false;
};

} // namespace quintrel::testing
