/*
 * Defines the asynchronous contract for storing a report bundle at a given object path.
 */
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

struct BugReportStoredBundle {
    std::optional<QString> generation; // the stored object's generation, when known

    bool operator==(const BugReportStoredBundle &) const = default;
};

class BugReportBundleStorage {
public:
    virtual ~BugReportBundleStorage() = default;
    // Parameters are taken by value so that a coroutine implementation keeps them alive in its
    // frame while it is suspended.
    virtual QCoro::Task<BugReportStoredBundle> upload(
        QByteArray bytes, QString contentType, QMap<QString, QString> metadata, QString objectPath)
        = 0;
};

} // namespace quintrel
