/*
 * Stands in for a crash-reporting client in tests: what is passed in goes into public vectors, in
 * call order, for the test to read. A started transaction is shared between the client's list and
 * the handle given to the caller, so data and the finished mark written through the handle show up
 * in that list.
 */
#pragma once

#include "quintrel_core/platform/observability/crash_report_client.h"

#include <vector>

namespace quintrel::testing {

// Keeps what would have been sent to the crash-reporting service.
class RecordingCrashReportClient final : public CrashReportClient {
public:
    struct Transaction {
        QString name;
        QString operation;
        std::vector<std::pair<QString, Json>> data;
        bool finished = false;
    };
    std::vector<CrashReportEvent> events;
    std::vector<CrashReportBreadcrumb> breadcrumbs;
    std::vector<std::pair<QString, QString>> tags;
    // An empty optional is kept as an entry of its own, so clearing the user can be told from
    // never setting it.
    std::vector<std::optional<QString>> users;
    std::vector<std::shared_ptr<Transaction>> transactions;
    bool failTransactions = false;

    void capture(const CrashReportEvent &event) override { events.push_back(event); }
    void addBreadcrumb(const CrashReportBreadcrumb &breadcrumb) override { breadcrumbs.push_back(breadcrumb); }
    void setTag(const QString &key, const QString &value) override { tags.emplace_back(key, value); }
    void setUser(const std::optional<QString> &userId) override { users.push_back(userId); }
    std::unique_ptr<CrashReportTransaction> startTransaction(const QString &name, const QString &operation) override
    {
        // Throws before anything is recorded, so a refused start leaves transactions as it was.
        if (failTransactions)
            throw std::runtime_error("transactions unavailable");
        auto record = std::make_shared<Transaction>(Transaction{name, operation, {}, false});
        transactions.push_back(record);
        // Shares ownership of the record, so the handle and the client may be destroyed in either
        // order.
        struct Handle final : CrashReportTransaction {
            std::shared_ptr<Transaction> record;
            void setData(const QString &key, const Json &value) override { record->data.emplace_back(key, value); }
            void finish() override { record->finished = true; }
        };
        auto handle = std::make_unique<Handle>();
        handle->record = record;
        return handle;
    }
};

} // namespace quintrel::testing
