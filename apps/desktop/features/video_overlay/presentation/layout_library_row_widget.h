#pragma once

#include "apps/desktop/features/video_overlay/presentation/layout_library_row.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVariantAnimation;

namespace quintrel {

class DesktopElidedLabel;

// One line of the layout list: the thumbnail, the name and a line of orientation, read-only
// padlock, subtitle and default badges. A click selects, a double click runs the primary
// action, a secondary click selects and opens the row's menu.
class LayoutLibraryRowWidget final : public QWidget {
public:
    LayoutLibraryRowWidget(const QString &key, DesktopSelectOrOpen::Actions actions, QWidget *parent);

    const QString &key() const { return m_key; }
    QString title() const;
    QStringList badges() const { return m_badges; }

    void present(const LayoutLibraryRow &row, const QString &orientation, const QStringList &badges, bool readOnly,
        const QString &readOnlyText);
    void setThumbnail(const QImage &image);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isRowEnabled() const { return m_enabled; }
    // The row's tap action for assistive tools: its primary action, as a double click.
    void press();
    void setRowEnabled(bool enabled);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Presented {
        LayoutLibraryRow row;
        QString orientation;
        QStringList badges;
        bool readOnly = false;
        QString readOnlyText;
        QColor lockColor;
        QColor statusColor;
        bool operator==(const Presented &) const = default;
    };

    QColor targetTint() const;
    void retint();

    QString m_key;
    std::function<void()> m_press;
    QVariantAnimation *m_tint;
    QColor m_shownTint = QColor(0, 0, 0, 0);
    bool m_hovered = false;
    QLabel *m_thumbnail;
    qint64 m_thumbnailKey = 0;
    DesktopElidedLabel *m_title;
    QHBoxLayout *m_meta;
    std::optional<Presented> m_presented;
    QStringList m_badges;
    QWidget *m_pointer;
    QWidget *m_semantics;
    DesktopSelectOrOpen *m_selectOrOpen;
    bool m_selected = false;
    bool m_enabled = true;
};

} // namespace quintrel
