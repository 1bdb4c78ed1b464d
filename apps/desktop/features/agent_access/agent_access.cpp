/*
 * Keeps the agent-access switch, its port and its bearer token, and runs the MCP server that uses
 * them. load settles the token first, because the server is built with it, and leaves the server
 * stopped; resume or setEnabled then starts it through start, which moves to another port with a
 * new token when the stored port is taken. m_busy spans each operation, so a second one begun
 * meanwhile returns without effect. Listeners are told when the state changes, and failed saves
 * are logged and kept as a flag instead of ending the operation.
 */
#include "apps/desktop/features/agent_access/agent_access.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"
#include "quintrel_core/platform/secret_file_store.h"

#include <QtCore/QRandomGenerator>

#include <array>
#include <exception>
#include <utility>

namespace quintrel {

namespace {

AppLogger &agentAccessLog() { return AppLog::of("desktop.agent_access"); }

} // namespace

// These texts name the stored settings. After a rename the old values would no longer be found,
// and load would fall back to switched off and the default port.
const QString AgentAccess::kEnabledKey = QStringLiteral("desktopAgentAccess.enabled");
const QString AgentAccess::kPortKey = QStringLiteral("desktopAgentAccess.port");
const QString AgentAccess::kLegacyTokenKey = QStringLiteral("desktopAgentAccess.token");

SecretFileAgentAccessTokenStore::SecretFileAgentAccessTokenStore(SecretFileStore &secrets)
    : m_secrets(secrets)
{
}

// The same text as the legacy preferences key, but in the secret store, so the two entries do not
// collide.
const QString &SecretFileAgentAccessTokenStore::entryName()
{
    static const QString name = QStringLiteral("desktopAgentAccess.token");
    return name;
}

// A failed read is logged and then looks like an empty store, so load goes on to the legacy token
// or a new one.
std::optional<QString> SecretFileAgentAccessTokenStore::read()
{
    try {
        return m_secrets.read(entryName());
    } catch (const SecretFileError &) {
        agentAccessLog().warning("Agent access token could not be read.", {{"errorType", "SecretFileError"}});
        return std::nullopt;
    }
}

// Errors pass to the caller: load keeps its token for the run, and storeToken turns them into
// false.
void SecretFileAgentAccessTokenStore::write(const QString &token) { m_secrets.write(entryName(), token); }

std::unique_ptr<AgentAccess> AgentAccess::load(
    PreferencesStore &preferences, AgentAccessTokenStore &tokens, const ServerFactory &makeServer)
{
    std::optional<QString> token = tokens.read();
    if (!token || token->isEmpty()) {
        const std::optional<QString> legacy = preferences.getString(kLegacyTokenKey);
        if (legacy && !legacy->isEmpty()) {
            // Kept, so agents already configured with it still work; it leaves the
            // preferences only once the protected copy exists.
            token = *legacy;
            // The order matters: if the write throws, the removal is skipped and the legacy entry
            // remains for the next load. The token is used in this run either way.
            try {
                tokens.write(*token);
                preferences.remove(kLegacyTokenKey);
            } catch (...) {
            }
        } else {
            token = newToken();
            try {
                tokens.write(*token);
            } catch (...) {
                // This run keeps it; the next load makes another.
            }
        }
    }
    std::unique_ptr<McpHttpServer> server = makeServer(*token);
    const bool enabled = preferences.getBool(kEnabledKey).value_or(false);
    const qint64 stored = preferences.getInt(kPortKey).value_or(kDefaultPort);
    // A stored value outside 1 to 65535 gives the default port; 70000, for example, would
    // otherwise be cut to 4464 by the cast.
    const quint16 port = stored > 0 && stored <= 65535 ? static_cast<quint16>(stored) : kDefaultPort;
    return std::make_unique<AgentAccess>(preferences, tokens, std::move(server), enabled, port);
}

AgentAccess::AgentAccess(PreferencesStore &preferences, AgentAccessTokenStore &tokens,
    std::unique_ptr<McpHttpServer> server, bool enabled, quint16 port)
    : m_preferences(preferences)
    , m_tokens(tokens)
    , m_server(std::move(server))
    , m_enabled(enabled)
    , m_port(port)
{
}

// Eight 32-bit words from the system's generator are read as plain bytes. The result holds only
// letters, digits, "-" and "_", so it fits into a header or a quoted command without escaping.
QString AgentAccess::newToken()
{
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), static_cast<qsizetype>(sizeof(words)));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Asks the server instead of keeping a flag, so the answer cannot drift from the server's own
// state.
bool AgentAccess::running() const { return m_server->port().has_value(); }

// While the server is stopped, the address is formed with the stored port, the one the next start
// tries first.
QString AgentAccess::address() const
{
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_server->port().value_or(m_port));
}

// Taken from the server, so it is the key in force even when storing it failed.
QString AgentAccess::accessKey() const { return m_server->token(); }

// The text contains the access key in readable form, so it should be handled like the key itself.
QString AgentAccess::claudeCodeCommand() const
{
    return QStringLiteral("claude mcp add --transport http --scope user quintrel ") + address()
        + QStringLiteral(" --header \"Authorization: Bearer ") + m_server->token() + QStringLiteral("\"");
}

// Listeners hear twice: from start while still busy, and here once the operation is over.
QCoro::Task<> AgentAccess::resume()
{
    if (!m_enabled || m_busy)
        co_return;
    m_busy = true;
    co_await start();
    m_busy = false;
    notifyListeners();
}

QCoro::Task<> AgentAccess::setEnabled(bool enabled)
{
    if (m_busy || enabled == m_enabled)
        co_return;
    m_busy = true;
    // The choice takes effect before it is saved; if saving fails, it still holds for this run and
    // m_saveFailed reports it.
    m_enabled = enabled;
    notifyListeners();
    try {
        m_saveFailed = !save([this, enabled] { return m_preferences.setBool(kEnabledKey, enabled); });
        if (enabled) {
            co_await start();
        } else {
            co_await m_server->stop();
            m_startFailed = false;
        }
        agentAccessLog().info("Agent access changed.", {{"enabled", enabled}, {"running", running()}});
    } catch (...) {
        // Without this reset an exception, such as one from stopping the server, would leave the
        // object busy and block later changes.
        m_busy = false;
        notifyListeners();
        throw;
    }
    m_busy = false;
    notifyListeners();
}

QCoro::Task<> AgentAccess::replaceToken()
{
    if (m_busy)
        co_return;
    m_busy = true;
    notifyListeners();
    const QString token = newToken();
    // The server takes the new token first, so the old one is replaced even if storing the new one
    // fails.
    m_server->setToken(token);
    m_saveFailed = !storeToken(token);
    agentAccessLog().info("Agent access token replaced.");
    m_busy = false;
    notifyListeners();
}

QCoro::Task<> AgentAccess::start()
{
    // The catch block only notes that the port is taken, because C++ does not allow co_await
    // inside a handler; the second attempt follows after it.
    bool portTaken = false;
    std::optional<int> errorCode;
    try {
        co_await m_server->start(m_port);
        m_startFailed = false;
    } catch (const McpServerSocketError &error) {
        portTaken = true;
        errorCode = error.errorCode();
    } catch (...) {
        m_startFailed = true;
        agentAccessLog().warning(
            "Agent access could not start.", {{"errorType", logbridge::failureTypeName(std::current_exception()).toStdString()}});
    }
    if (portTaken) {
        agentAccessLog().warning("Agent access port taken; using another.",
            {{"port", m_port}, {"errorCode", errorCode ? Json(*errorCode) : Json(nullptr)}});
        // The program on the old port may have been sent the token by an agent still set up
        // for it, so the new address gets a new token too.
        const QString token = newToken();
        m_server->setToken(token);
        m_saveFailed = !storeToken(token);
        agentAccessLog().info("Agent access token replaced because the port changed.");
        try {
            // Port 0 asks the system for a free port. The number is known only once the server
            // runs, so it is read back and saved afterwards for the next start.
            co_await m_server->start(0);
            m_port = m_server->port().value_or(m_port);
            save([this] { return m_preferences.setInt(kPortKey, m_port); });
            m_startFailed = false;
        } catch (...) {
            m_startFailed = true;
            agentAccessLog().warning("Agent access could not start.",
                {{"errorType", logbridge::failureTypeName(std::current_exception()).toStdString()}});
        }
    }
    notifyListeners();
}

// Treats a write that returns false and one that throws alike: logged, then false. Only the
// error's type name goes into the log, and it must be fetched inside the handler, where the
// current exception is available.
bool AgentAccess::save(const std::function<bool()> &write)
{
    QString errorType = QStringLiteral("PreferenceWriteRefused");
    try {
        if (write())
            return true;
    } catch (...) {
        errorType = logbridge::failureTypeName(std::current_exception());
    }
    agentAccessLog().warning("Agent access preference could not be saved.", {{"errorType", errorType.toStdString()}});
    return false;
}

// The token store reports failure by throwing and returns nothing, so reaching the return counts
// as success. Capturing by reference is sound because save calls the function before it returns.
bool AgentAccess::storeToken(const QString &token)
{
    return save([this, &token] {
        m_tokens.write(token);
        return true;
    });
}

} // namespace quintrel
