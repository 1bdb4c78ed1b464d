/*
 * Builds a document store and an object store in one temporary folder and hands out clients that
 * differ only in the caller they act for. A member is made on first request and kept, so later
 * calls for the same uid share one account and one set of clients. Each client takes its caller
 * from the member's account, so signing out turns that member into nobody without new clients. The
 * backend client stands beside the members for planting and inspecting documents.
 */
#pragma once

// Members on one embedded document store with the community's rules and producers, each with
// an account repository and a document client of their own, as two installs on one machine.

#include "quintrel_core/features/community/data/community_document_rules.h"
#include "quintrel_core/features/community/data/community_producers.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/test_auth_repository.h"

#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>

#include <map>
#include <memory>

namespace quintrel::testing {

class CommunityStore {
public:
    CommunityStore()
    {
        m_store = LocalCloudDocumentStore::open(m_dir.path() + QStringLiteral("/documents.sqlite"), CloudAccessRules::standard(), time);
        // Installed before a client exists, so that every write made through this fixture meets
        // the hooks.
        m_store->installHooks(communityDocumentHooks());
        backend = m_store->documentsFor([] { return CloudCaller::backend(); });
        m_objects = std::make_shared<LocalCloudObjectStore>(m_dir.path() + QStringLiteral("/objects"), CloudAccessRules::standard(), time);
        // The object read rules look at committed documents, so the document store has to be open
        // by now.
        m_objects->setReadRules(communityObjectReadRules(), m_store->committedView());
    }

    // The session store is built from the two clients above it and declared after them, so it is
    // destroyed first.
    struct Member {
        TestAuthRepository auth;
        std::unique_ptr<CloudDocuments> documents;
        std::unique_ptr<CloudObjectStorage> storage;
        std::unique_ptr<CloudSessionRecordingStore> sessions;
    };
    Member &member(const QString &uid)
    {
        // operator[] leaves a null slot for a new uid, and the null marks a member still to be
        // built. The map owns members by pointer, so a returned reference stays valid as others
        // are added.
        auto &slot = m_members[uid];
        if (!slot) {
            slot = std::make_unique<Member>();
            // The callers capture the heap address of the member, not the local reference to the
            // slot, because they are kept beyond this call.
            Member *m = slot.get();
            slot->auth.signIn(uid);
            auto caller = [m] {
                const AuthState state = m->auth.currentSession();
                return state ? CloudCaller::user(state->uid) : CloudCaller::nobody();
            };
            slot->documents = m_store->documentsFor(caller);
            slot->storage = localCloudObjectStorage(m_objects, caller);
            // downloadedFiles builds the same "downloads-" path from the uid, so the two must
            // change together.
            slot->sessions = std::make_unique<CloudSessionRecordingStore>(*slot->documents, *slot->storage, time, std::nullopt,
                std::nullopt, m_dir.path() + QStringLiteral("/downloads-") + uid);
        }
        return *slot;
    }
    std::optional<Json> read(const QString &path) { return runTask(backend->get(DocumentRef::at(path))).data; }
    void seed(const QString &path, Json data) { runTask(backend->set(DocumentRef::at(path), std::move(data))); }
    // Every file the member's session store left in its download folder.
    QStringList downloadedFiles(const QString &uid) const
    {
        QStringList files;
        // Hidden files are included so that dot files left behind show up too. A folder that was
        // never created gives an empty list.
        QDirIterator it(m_dir.path() + QStringLiteral("/downloads-") + uid, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    FakeTime time;
    std::unique_ptr<CloudDocuments> backend;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudDocumentStore> m_store;
    std::shared_ptr<LocalCloudObjectStore> m_objects;
    // Declared last and so destroyed first, while the stores the clients came from are still open.
    std::map<QString, std::unique_ptr<Member>> m_members;
};

// The code a store failure carries, the exception's text for anything else, "" on success.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The value of the task is dropped. A CommunityScriptedFailure, for example, comes back as
    // "scripted failure".
    try {
        runTask(std::move(task));
    } catch (const CloudBackendException &e) {
        return e.code();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace quintrel::testing
