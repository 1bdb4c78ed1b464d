/*
 * Assembles the embedded backend in one folder and returns it once it is listening. Parts are
 * built in the order they need each other: signer, identity, stores, desktop links and bug
 * reports, then the callables that borrow them, and last the HTTP service on top. The origin is
 * known only after listening, so the configuration is completed and the files for other installs
 * are written at the end. Two document views share one store, one acting as the signed-in caller
 * and one with the backend's own rights.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/local/local_bug_reports.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_functions.h"
#include "quintrel_core/platform/cloud/local/local_cloud_http_service.h"
#include "quintrel_core/platform/cloud/local/local_cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_rest_service.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/cloud/local/local_desktop_links.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/private_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrl>

namespace quintrel {

namespace {

const QString kLocalAppId = QStringLiteral("quintrel-desktop-local");
const QString kLocalBucket = QStringLiteral("local");

// Must stay a multiple of four, because the random fill works in 32-bit words: 32 bytes are 8
// words.
constexpr int kOwnerSecretBytes = 32;

// The owner secret: only a program that can read this private file is the owner's own.
QByteArray openOwnerSecret(const QString &path)
{
    if (const auto problem = makePrivateFile(path))
        throw LocalCloudStartError("cannot create the owner secret: " + problem->toStdString());
    QFile file(path);
    // Opened for both, so that one handle reads an existing secret and replaces one that is too
    // short.
    if (!file.open(QIODevice::ReadWrite))
        throw LocalCloudStartError("cannot open the owner secret");
    QByteArray secret = file.readAll().trimmed();
    // A stored secret is text: 32 bytes in Base64 without padding make 43 characters, which passes
    // and is kept across starts. A new, empty file or a cut-off one falls short and gets a new
    // secret.
    if (secret.size() >= kOwnerSecretBytes)
        return secret;
    QByteArray bytes(kOwnerSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kOwnerSecretBytes / 4);
    secret = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The file is emptied first so that nothing of the short content remains. The flush brings out
    // a failed buffered write here, before the secret is used.
    if (!file.resize(0) || file.write(secret) != secret.size() || !file.flush())
        throw LocalCloudStartError("cannot write the owner secret");
    return secret;
}

// Synchronous functions as callables; they run on the loop, so they stay short.
LocalCloudFunctions::Function localSyncFunction(std::function<Json(const LocalCallContext &, const Json &)> body)
{
    // The arguments are taken by value and live in the coroutine, but body is read from the
    // closure, so the registered function must outlive a running call.
    return [body = std::move(body)](LocalCallContext context, Json data) -> QCoro::Task<Json> { co_return body(context, data); };
}

// The port of the last start, so that the member installs' backend.json stays right.
quint16 rememberedPort(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // Zero stands for no remembered port and covers empty, non-numeric and out-of-range content:
    // "51000" gives 51000, while "1024" and "70000" give 0.
    const uint port = file.read(16).trimmed().toUInt(&ok);
    return ok && port > 1024 && port <= 65535 ? static_cast<quint16>(port) : 0;
}

// Written only when they change: each write syncs the disk, and these are written on every start
// before the window shows, mostly with the bytes they already hold.
void writeFileIfChanged(const QString &path, const QByteArray &bytes)
{
    QFile current(path);
    // The size is compared first, so a file of another length is not read at all.
    if (current.open(QIODevice::ReadOnly) && current.size() == bytes.size() && current.readAll() == bytes)
        return;
    // Closed before the write, because Windows can refuse to replace a file that is still open.
    current.close();
    writeFileAtomically(path, bytes);
}

void writeMemberFiles(const QString &folder, const CloudBackendConfig &config)
{
    // One HTTP service answers for callables, storage, documents and identity, so each endpoint
    // below gets the same origin.
    const QString origin = config.callableOrigin;
    Json member = Json::object();
    member["mode"] = "remote";
    member["projectId"] = LocalCloudRestService::kProjectId;
    // The API key only names the project to its services; this backend reads none.
    member["apiKey"] = "local";
    member["appId"] = toStd(config.appId);
    member["callableOrigin"] = toStd(origin);
    member["storageBucket"] = toStd(config.storageBucket);
    member["storageHost"] = toStd(origin);
    member["documentsEndpoint"] = toStd(origin);
    member["identityEndpoint"] = toStd(origin);
    member["secureTokenEndpoint"] = toStd(origin);
    // A failure is only logged, since this program can use the backend without these files. If the
    // port file fails, the configuration file is not tried.
    try {
        // This is the number that rememberedPort reads at the next start.
        writeFileIfChanged(folder + QStringLiteral("/port"), QByteArray::number(QUrl(origin).port()));
        writeFileIfChanged(folder + u'/' + QLatin1String(LocalCloudBackend::kMemberConfigFileName), toJsonBytes(member) + '\n');
    } catch (const std::exception &e) {
        AppLog::of("local_cloud").warning(QStringLiteral("The member installs' configuration could not be written."), Json{{"error", e.what()}});
    }
}

} // namespace

int LocalCloudBackend::openConnectionsForTesting() const { return m_http->openConnectionsForTesting(); }

std::unique_ptr<LocalCloudBackend> LocalCloudBackend::start(const QString &folder, CloudBackendConfig config, const Clock &clock,
                                                            CloudAccessRules rules, quint16 port, TimerService *timers)
{
    // The constructor is private, which rules out make_unique. The owning pointer also frees the
    // parts built so far when a later step throws.
    std::unique_ptr<LocalCloudBackend> backend(new LocalCloudBackend());
    auto &b = *backend;
    b.m_folder = folder;
    b.m_clock = &clock;
    // Private like the signing key inside it: accounts, documents and objects are the user's.
    if (makePrivateFolder(folder))
        throw LocalCloudStartError("cannot create the local backend folder");
    // The fallbacks must be filled in before the links, the token callable and the HTTP service
    // take these values; a change further down would not reach them.
    if (config.appId.isEmpty())
        config.appId = kLocalAppId;
    if (config.storageBucket.isEmpty())
        config.storageBucket = kLocalBucket;

    // Whatever these three steps throw leaves as LocalCloudStartError, so a caller can catch one
    // type for them.
    try {
        b.m_signer = std::make_shared<const LocalCloudSigner>(LocalCloudSigner::openKeyFile(folder + QStringLiteral("/signing.key")));
        b.m_identity = std::make_unique<LocalCloudIdentity>(folder, b.m_signer, clock);
        b.m_documentStore = LocalCloudDocumentStore::open(folder + QStringLiteral("/documents.sqlite"), rules, clock);
    } catch (const std::exception &e) {
        throw LocalCloudStartError(e.what());
    }
    LocalCloudIdentity *identity = b.m_identity.get();
    // Asks the identity at the time of the call instead of keeping a uid, so a later sign-in needs
    // no new document or storage view.
    auto signedIn = [identity] { return identity->currentCaller(); };
    b.m_documents = b.m_documentStore->documentsFor(signedIn);
    // A privileged caller passes the access table before any line is read.
    b.m_backendDocuments = b.m_documentStore->documentsFor([] { return CloudCaller::backend(); });
    // Shared, because storage, bug reports and the HTTP service use the same store, and a worker
    // filing a report holds on to it as well.
    b.m_objects = std::make_shared<LocalCloudObjectStore>(folder + QStringLiteral("/objects"), rules, clock);
    b.m_storage = localCloudObjectStorage(b.m_objects, signedIn);

    b.m_ownerSecret = openOwnerSecret(folder + QStringLiteral("/owner.secret"));
    LocalDesktopLinks::Accounts accounts{[identity] { return identity->localAccount().uid; },
                                         [identity] { return identity->addMember().uid; }};
    b.m_links = std::make_unique<LocalDesktopLinks>(*b.m_signer, clock, config.appId, b.m_ownerSecret, std::move(accounts));
    b.m_bugReports = std::make_unique<LocalBugReports>(folder + QStringLiteral("/bug_reports"), b.m_objects, clock);
    b.m_functions = std::make_unique<LocalCloudFunctions>();
    // The callables keep plain pointers to these parts. This works because members are destroyed
    // in reverse order of declaration, and the function table and HTTP service are declared after
    // the links, reports and signer; keep that order in the class.
    LocalDesktopLinks *links = b.m_links.get();
    LocalBugReports *reports = b.m_bugReports.get();
    const LocalCloudSigner *signer = b.m_signer.get();
    const QString appId = config.appId;
    const Clock *clockRef = &clock;
    // Starting and redeeming need no sign-in, so they pass on the client key; approving passes the
    // caller's uid and therefore asks for a signed-in caller.
    b.m_functions->add(QStringLiteral("startDesktopLink"), LocalCallAccess::Anyone,
                       localSyncFunction([links](const LocalCallContext &c, const Json &d) { return links->start(d, c.clientKey); }));
    b.m_functions->add(QStringLiteral("redeemDesktopLink"), LocalCallAccess::Anyone,
                       localSyncFunction([links](const LocalCallContext &c, const Json &d) { return links->redeem(d, c.clientKey); }));
    b.m_functions->add(QStringLiteral("approveDesktopLink"), LocalCallAccess::SignedIn,
                       localSyncFunction([links](const LocalCallContext &c, const Json &d) { return links->approve(d, c.caller.uid); }));
    b.m_functions->add(QStringLiteral("mintDesktopAppCheckToken"), LocalCallAccess::SignedIn,
                       localSyncFunction([signer, appId, clockRef](const LocalCallContext &, const Json &d) {
                           const Json *asked = jsonField(d, "appId");
                           // An empty optional differs from any string, so an appId that cannot be
                           // read as text is refused just like a wrong one.
                           if (!asked || jsonString(*asked) != appId)
                               throw CallableFunctionsException(QStringLiteral("permission-denied"), QStringLiteral("Unknown application."));
                           const auto token = mintLocalAppCheckToken(*signer, appId, clockRef->nowUtcMs());
                           return Json{{"token", toStd(token.token)}, {"expireTimeMillis", token.expiresAtMs}, {"ttlMillis", token.ttlMs}};
                       }));
    // Registered without localSyncFunction, because stage and complete are coroutines that wait
    // for a worker.
    b.m_functions->add(QStringLiteral("stageBugReport"), LocalCallAccess::SignedIn,
                       [reports](LocalCallContext c, Json d) { return reports->stage(std::move(c), std::move(d)); });
    b.m_functions->add(QStringLiteral("completeBugReport"), LocalCallAccess::SignedIn,
                       [reports](LocalCallContext c, Json d) { return reports->complete(std::move(c), std::move(d)); });

    // Comes before the HTTP service, which is given a pointer to it.
    b.m_rest = std::make_unique<LocalCloudRestService>(*b.m_signer, clock, *b.m_documentStore, *b.m_identity);
    b.m_http = std::make_unique<LocalCloudHttpService>(LocalCloudHttpService::Dependencies{
        *b.m_signer, clock, config.appId, config.storageBucket, *b.m_functions, b.m_objects, timers, b.m_rest.get()});
    // A free port when none is asked for: the last start's first, so member installs keep theirs.
    const quint16 previous = port == 0 ? rememberedPort(folder + QStringLiteral("/port")) : 0;
    // With port 0 and a remembered 51000, 51000 is tried first and, if it is taken, listen(0)
    // picks a free one. A port asked for by number is tried alone, and its failure ends the start.
    if (!(previous != 0 && b.m_http->listen(previous)) && !b.m_http->listen(port))
        throw LocalCloudStartError("cannot listen on the loopback interface");
    // Read only now, because the system may have chosen the port. From the move below on, m_config
    // is the one to use.
    config.callableOrigin = b.m_http->origin();
    config.storageHost = b.m_http->origin();
    b.m_config = std::move(config);
    writeMemberFiles(folder, b.m_config);
    AppLog::of("local_cloud").info(QStringLiteral("Local backend started."), Json{{"origin", toStd(b.m_config.callableOrigin)}});
    return backend;
}

// Defined here because the header only forward-declares the parts, and unique_ptr needs their full
// types to delete them.
LocalCloudBackend::~LocalCloudBackend() = default;

CloudIdentity &LocalCloudBackend::identity()
{
    return *m_identity;
}

void LocalCloudBackend::installDocumentHooks(LocalDocumentHooks hooks)
{
    // The read rules must be taken first, since the next line moves the hooks into the document
    // store.
    m_objects->setReadRules(hooks.objectReadRules, m_documentStore->committedView());
    m_documentStore->installHooks(std::move(hooks));
}

CloudUser LocalCloudBackend::localAccount() const
{
    return m_identity->localAccount();
}

QCoro::Task<CloudUser> LocalCloudBackend::signInLocalAccountForTesting()
{
    // Mints a custom token for the local account and signs in with it, so the test passes through
    // the identity's token check instead of setting the uid directly.
    const QString token = mintLocalCustomToken(*m_signer, m_identity->localAccount().uid, m_clock->nowUtcMs());
    co_return co_await m_identity->signInWithCustomToken(token);
}

} // namespace quintrel
