/*
 * Builds a framed card around one word-wrapped label, which is the sole store of the message:
 * setter and getter both go through the label's text.
 */
#include "apps/desktop/features/session_video/presentation/session_video_no_route_notice.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

SessionVideoNoRouteNotice::SessionVideoNoRouteNotice(const QString &message, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("session-video-no-route"));
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    m_message = new QLabel(message, this);
    // Plain text keeps Qt from detecting markup in the message, so angle brackets show as typed.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setProperty("tone", QStringLiteral("muted"));
    column->addWidget(m_message, 1);
}

void SessionVideoNoRouteNotice::setMessage(const QString &message) { m_message->setText(message); }

QString SessionVideoNoRouteNotice::message() const { return m_message->text(); }

} // namespace quintrel
