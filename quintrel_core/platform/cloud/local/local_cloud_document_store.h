#pragma once

#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quintrel {

class Clock;

class LocalCloudDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The embedded backend's documents: one SQLite row per document path with its JSON body
// and its create and update times (µs). Reads, writes and transactions run in order on
// the store's own thread; listeners hear of a commit afterwards on the loop of the thread
// that opened the store, which is also where the store is used and destroyed.
//
// Each commit's time is the clock's, moved on by a microsecond when the clock has not
// passed the last commit, so update times tell every commit apart; transactions are
// optimistic and check the update times of what they read when they commit. Destroying
// the store lets its queued jobs finish and closes the file; what reaches it after that
// fails with "unavailable".
class LocalCloudDocumentStore {
public:
    virtual ~LocalCloudDocumentStore() = default;

    // Opens or creates the database file. A file that is not a usable database is renamed
    // beside itself ("<name>.corrupt-<UTC stamp>"), an error is logged and a new one is
    // made; nothing else in its folder is touched. Throws LocalCloudDatabaseError when no
    // database can be made.
    static std::unique_ptr<LocalCloudDocumentStore> open(const QString &databasePath, CloudAccessRules rules, const Clock &clock);

    // A document interface acting for whoever caller() names at each call. It must not
    // outlive the store.
    virtual std::unique_ptr<CloudDocuments> documentsFor(std::function<CloudCaller()> caller) = 0;
    // Content rules beside the path table, and triggers on document writes; installing again
    // replaces them. Requests already under way keep the hooks they started with.
    virtual void installHooks(LocalDocumentHooks hooks) = 0;
    // The committed documents for readers on other threads (never the store's own): each
    // read waits for the store thread. Reads after the store is gone fail with "unavailable".
    virtual std::shared_ptr<const LocalDocumentView> committedView() = 0;
};

} // namespace quintrel
