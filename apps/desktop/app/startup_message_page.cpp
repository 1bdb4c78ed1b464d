#include "apps/desktop/app/startup_message_page.h"

#include <QtGui/QShortcut>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

StartupMessagePage::StartupMessagePage(
    const QString &key, const Texts &texts, std::function<void()> onButton, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(key);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto *title = new QLabel(texts.title, this);
    title->setObjectName(key + QStringLiteral("-title"));
    QFont headline = title->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.6);
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *body = new QLabel(texts.body, this);
    body->setObjectName(key + QStringLiteral("-body"));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    // A centred box layout item gets no height-for-width: the wrapped text's height is set here.
    body->setFixedWidth(520);
    body->setMinimumHeight(body->heightForWidth(520));
    body->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(body, 0, Qt::AlignHCenter);

    auto *button = new QPushButton(texts.button, this);
    button->setObjectName(key + QStringLiteral("-close"));
    button->setDefault(true);
    button->setProperty("variant", QStringLiteral("filled"));
    connect(button, &QPushButton::clicked, this, [onButton = std::move(onButton)] {
        if (onButton)
            onButton();
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    // The page's one action has the keyboard from the start: Enter presses it, and so does
    // Escape, the way out of a page that can only close.
    setFocusProxy(button);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, button, &QPushButton::click);
    layout->addStretch();
}

} // namespace quintrel
