#pragma once

#include <QtWidgets/QWidget>

class QLabel;

namespace quintrel {

class DesktopSpinner;

// One note row of the export dialogs: a small spinner while busy, else an information icon
// (error colour for an error, muted otherwise), then the wrapping text in the icon's colour.
// The row is named by its key, its parts by the key with "-spinner", "-icon" and "-text".
class DesktopExportNote final : public QWidget {
    Q_OBJECT
public:
    DesktopExportNote(const QString &key, const QString &text, bool error, bool busy, QWidget *parent = nullptr);

    QString text() const;
    bool isError() const { return m_error; }
    bool isBusy() const { return m_busy; }

private:
    bool m_error;
    bool m_busy;
    QLabel *m_icon = nullptr;
    DesktopSpinner *m_spinner = nullptr;
    QLabel *m_text;
};

} // namespace quintrel
