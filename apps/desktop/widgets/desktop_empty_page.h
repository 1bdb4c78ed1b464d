#pragma once

#include <QtWidgets/QWidget>

class QLabel;

namespace quintrel {

// A page's least form: its title and an empty state.
class DesktopEmptyPage final : public QWidget {
    Q_OBJECT
public:
    DesktopEmptyPage(const QString &objectName, QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &emptyState);
    QString title() const;
    QString emptyState() const;

private:
    QLabel *m_title;
    QLabel *m_empty;
};

} // namespace quintrel
