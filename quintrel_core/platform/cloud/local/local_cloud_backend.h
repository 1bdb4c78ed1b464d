#pragma once

#include "quintrel_core/platform/cloud/cloud_backend.h"
#include "quintrel_core/platform/cloud/cloud_user.h"
#include "quintrel_core/platform/cloud/local/local_cloud_access_rules.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <memory>
#include <stdexcept>

namespace quintrel {

class Clock;
class LocalBugReports;
class LocalCloudDocumentStore;
class LocalCloudFunctions;
class LocalCloudHttpService;
class LocalCloudIdentity;
class LocalCloudObjectStore;
class LocalCloudRestService;
class LocalCloudSigner;
class LocalDesktopLinks;
class TimerService;

class LocalCloudStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The embedded backend in one folder:
//   signing.key       the token key (mode 0600)
//   owner.secret      proves a link started by the owner's own program (mode 0600)
//   identity.json     accounts (the owner's and the members') and the signed-in uid
//   documents.sqlite  documents
//   objects/          objects and their metadata
//   bug_reports/      filed bug reports
//   port              the loopback port of the last start, tried first at the next
//   member_backend.json  the backend.json with which another install on this computer
//                     names this backend (no secret in it)
// and its loopback HTTP service for callables and storage, and for the documents and identity
// protocols that another install on this computer speaks when its backend.json names this one
// (LocalCloudRestService).
//
// In a test, a signed-in backend takes three lines:
//   auto backend = LocalCloudBackend::start(dir.path(), CloudBackendConfig{}, clock);
//   runTask(backend->signInLocalAccountForTesting());
//   backend->documents(); // acts as backend->localAccount().uid
class LocalCloudBackend final : public CloudBackend {
public:
    static constexpr const char *kFolderName = "local_cloud";
    static constexpr const char *kMemberConfigFileName = "member_backend.json";

    // Opens or creates the folder's parts and listens on 127.0.0.1 (port 0: a free one); the
    // service's time-outs run on the timers (null: Qt timers on the loop).
    // Throws LocalCloudStartError.
    static std::unique_ptr<LocalCloudBackend> start(const QString &folder, CloudBackendConfig config, const Clock &clock,
                                                    CloudAccessRules rules = CloudAccessRules::standard(), quint16 port = 0,
                                                    TimerService *timers = nullptr);
    ~LocalCloudBackend() override;

    const CloudBackendConfig &config() const override { return m_config; }
    CloudIdentity &identity() override;
    CloudDocuments &documents() override { return *m_documents; }
    CloudObjectStorage &storage() override { return *m_storage; }
    std::optional<QString> ownerLinkProof() const override { return QString::fromLatin1(m_ownerSecret); }

    LocalCloudIdentity &localIdentity() { return *m_identity; }
    CloudUser localAccount() const;
    // Signs the local account in, as an approved desktop link does.
    QCoro::Task<CloudUser> signInLocalAccountForTesting();
    // Documents and objects with the backend's own rights, for server functions.
    CloudDocuments &backendDocuments() { return *m_backendDocuments; }
    // Content rules and write triggers of the document store (see LocalDocumentHooks).
    void installDocumentHooks(LocalDocumentHooks hooks);
    LocalCloudObjectStore &objectStore() { return *m_objects; }
    LocalCloudFunctions &functions() { return *m_functions; }
    const LocalCloudSigner &signer() const { return *m_signer; }
    const QString &folder() const { return m_folder; }
    // Connections its HTTP service holds open.
    int openConnectionsForTesting() const;

private:
    LocalCloudBackend() = default;

    QString m_folder;
    const Clock *m_clock = nullptr;
    CloudBackendConfig m_config;
    std::shared_ptr<const LocalCloudSigner> m_signer;
    QByteArray m_ownerSecret;
    std::unique_ptr<LocalCloudIdentity> m_identity;
    std::unique_ptr<LocalCloudDocumentStore> m_documentStore;
    std::unique_ptr<CloudDocuments> m_documents;
    std::unique_ptr<CloudDocuments> m_backendDocuments;
    std::shared_ptr<LocalCloudObjectStore> m_objects;
    std::unique_ptr<CloudObjectStorage> m_storage;
    std::unique_ptr<LocalDesktopLinks> m_links;
    std::unique_ptr<LocalBugReports> m_bugReports;
    std::unique_ptr<LocalCloudFunctions> m_functions;
    std::unique_ptr<LocalCloudRestService> m_rest;
    std::unique_ptr<LocalCloudHttpService> m_http;
};

} // namespace quintrel
