#include "apps/desktop/widgets/desktop_menu_bar.h"

#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopMenuBar::DesktopMenuBar(QWidget *content, Commands commands, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_commands(std::move(commands))
{
    setObjectName(QStringLiteral("desktop-menu-bar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_content);
}

} // namespace quintrel
