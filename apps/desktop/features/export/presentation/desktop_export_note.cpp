/*
 * Builds a one-line status row whose look is fixed at construction: the busy and error flags
 * choose its parts and colours once, and nothing here changes them later. A new state therefore
 * needs a new note. Of the icon and the spinner one is made, and the other pointer stays null.
 */
#include "apps/desktop/features/export/presentation/desktop_export_note.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace quintrel {

DesktopExportNote::DesktopExportNote(const QString &key, const QString &text, bool error, bool busy, QWidget *parent)
    : QWidget(parent)
    , m_error(error)
    , m_busy(busy)
{
    setObjectName(key);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QColor tone = DesktopColors::of(error ? DesktopColors::error : DesktopColors::onSurfaceVariant);
    if (busy) {
        m_spinner = new DesktopSpinner(16, 2, this);
        m_spinner->setObjectName(key + QStringLiteral("-spinner"));
        row->addWidget(m_spinner, 0, Qt::AlignTop);
    } else {
        m_icon = new QLabel(this);
        m_icon->setObjectName(key + QStringLiteral("-icon"));
        m_icon->setPixmap(desktopIcon(QStringLiteral("info"), tone, 16).pixmap(16, 16));
        row->addWidget(m_icon, 0, Qt::AlignTop);
    }
    m_text = new QLabel(text, this);
    m_text->setObjectName(key + QStringLiteral("-text"));
    m_text->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_text->setWordWrap(true);
    // A busy note keeps the label's own palette, so its text is not toned even when error is also
    // set; isError() still reports the flag.
    if (!busy) {
        QPalette palette = m_text->palette();
        palette.setColor(QPalette::WindowText, tone);
        m_text->setPalette(palette);
    }
    row->addWidget(m_text, 1);
}

QString DesktopExportNote::text() const { return m_text->text(); }

} // namespace quintrel
