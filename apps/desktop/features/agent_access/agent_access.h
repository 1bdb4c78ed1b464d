#pragma once

#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "apps/desktop/features/settings/presentation/desktop_agent_access_section.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class PreferencesStore;
class SecretFileStore;

// Where the bearer token is kept: readable only by this user, never the preferences store.
class AgentAccessTokenStore {
public:
    virtual ~AgentAccessTokenStore() = default;
    // None when nothing (or nothing readable) is stored.
    virtual std::optional<QString> read() = 0;
    // Throws when the token could not be stored; what was stored before stays then.
    virtual void write(const QString &token) = 0;
};

class SecretFileAgentAccessTokenStore final : public AgentAccessTokenStore {
public:
    explicit SecretFileAgentAccessTokenStore(SecretFileStore &secrets);
    std::optional<QString> read() override;
    void write(const QString &token) override;

    static const QString &entryName();

private:
    SecretFileStore &m_secrets;
};

// The agent-access switch: keeps the choice and the port in the preferences and the token in
// protected storage, runs the MCP server while switched on, and falls back to a free port
// (with a new token) when another program holds the stored one.
class AgentAccess final : public DesktopAgentAccess {
public:
    using ServerFactory = std::function<std::unique_ptr<McpHttpServer>(const QString &token)>;

    // Reads the token (made or taken over on first use), builds the server and reads the
    // switch and the port. Nothing is started.
    static std::unique_ptr<AgentAccess> load(
        PreferencesStore &preferences, AgentAccessTokenStore &tokens, const ServerFactory &makeServer);

    // Starts the server when the switch is on.
    QCoro::Task<> resume();

    bool enabled() const override { return m_enabled; }
    bool busy() const override { return m_busy; }
    bool startFailed() const override { return m_startFailed; }
    bool saveFailed() const override { return m_saveFailed; }
    bool running() const override;
    QString address() const override;
    QString accessKey() const override;
    QString claudeCodeCommand() const override;
    QCoro::Task<> setEnabled(bool enabled) override;
    QCoro::Task<> replaceToken() override;

    quint16 port() const { return m_port; }
    McpHttpServer &server() { return *m_server; }

    // 32 random bytes as base64url without padding: 43 characters.
    static QString newToken();

    static constexpr quint16 kDefaultPort = 47615;
    static const QString kEnabledKey;
    static const QString kPortKey;
    static const QString kLegacyTokenKey;

    AgentAccess(PreferencesStore &preferences, AgentAccessTokenStore &tokens, std::unique_ptr<McpHttpServer> server,
        bool enabled, quint16 port);

private:
    QCoro::Task<> start();
    bool save(const std::function<bool()> &write);
    bool storeToken(const QString &token);

    PreferencesStore &m_preferences;
    AgentAccessTokenStore &m_tokens;
    std::unique_ptr<McpHttpServer> m_server;
    bool m_enabled;
    quint16 m_port;
    bool m_startFailed = false;
    bool m_saveFailed = false;
    bool m_busy = false;
};

} // namespace quintrel
