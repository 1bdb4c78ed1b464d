#pragma once

#include "quintrel_core/platform/cloud/local/local_cloud_functions.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace quintrel {

class Clock;
class LocalCloudObjectStore;

// The bug-report intake of the embedded backend. "stageBugReport" records the report and
// names the object path its bundle goes to (below the reporter's own objects);
// "completeBugReport" checks the uploaded bundle against the staged size and checksum and
// files report and bundle in the reports folder ("<reportId>/report.json" and
// "<reportId>/bundle.zip"). Staging a completed report again answers "uploaded".
class LocalBugReports {
public:
    static constexpr qint64 kMaxBundleBytes = 64LL * 1024 * 1024;

    LocalBugReports(QString reportsFolder, std::shared_ptr<LocalCloudObjectStore> objects, const Clock &clock);

    QCoro::Task<Json> stage(LocalCallContext context, Json data);
    QCoro::Task<Json> complete(LocalCallContext context, Json data);

    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    std::shared_ptr<LocalCloudObjectStore> m_objects;
    const Clock &m_clock;
};

} // namespace quintrel
