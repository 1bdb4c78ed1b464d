/*
 * Stacks a bold title over a wrapped, centred message. Both labels start without text until
 * setTexts fills them, and the getters read it straight back from the labels, so no second copy
 * can drift.
 */
#include "apps/desktop/widgets/desktop_empty_page.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopEmptyPage::DesktopEmptyPage(const QString &objectName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    m_title = new QLabel(this);
    // The children's names derive from the page's: "reports" gives "reports-title" and
    // "reports-empty".
    m_title->setObjectName(objectName + QStringLiteral("-title"));
    QFont titleFont = DesktopTheme::font(DesktopTextRole::headlineSmall);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_empty = new QLabel(this);
    m_empty->setObjectName(objectName + QStringLiteral("-empty"));
    m_empty->setProperty("tone", QStringLiteral("muted"));
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    // Stretch 1 hands this label the height the title leaves, so the message is centred in the
    // rest of the page.
    column->addWidget(m_empty, 1);
}

void DesktopEmptyPage::setTexts(const QString &title, const QString &emptyState)
{
    m_title->setText(title);
    m_empty->setText(emptyState);
}

QString DesktopEmptyPage::title() const { return m_title->text(); }

QString DesktopEmptyPage::emptyState() const { return m_empty->text(); }

} // namespace quintrel
