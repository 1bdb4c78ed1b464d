#pragma once

#include <QtWidgets/QFrame>

class QLabel;

namespace quintrel {

// Stands in for the route map of a session without a route: its message, centred in a rounded box.
class SessionVideoNoRouteNotice final : public QFrame {
public:
    explicit SessionVideoNoRouteNotice(const QString &message, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;

private:
    QLabel *m_message = nullptr;
};

} // namespace quintrel
