#pragma once

#include "apps/desktop/runner/host/session_end_source.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

namespace quintrel {

// A client of the session manager on the session bus (org.gnome.SessionManager). Every question
// about ending the session is answered yes: the host never holds a logout up itself.
// Registering is answered later; notices start once it is.
class GnomeSessionManagerClient final : public QObject, public SessionEndSource {
    Q_OBJECT
public:
    GnomeSessionManagerClient(QDBusConnection bus, QString appId, QObject *parent = nullptr);

    bool listen(Handlers handlers) override;

private Q_SLOTS:
    void onQueryEndSession(uint flags);
    void onEndSession(uint flags);
    void onCancelEndSession();

private:
    void respond();

    QDBusConnection m_bus;
    QString m_appId;
    QString m_clientPath;
    Handlers m_handlers;
};

} // namespace quintrel
