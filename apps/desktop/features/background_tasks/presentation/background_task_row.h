#pragma once

// One row of the background tasks list. The page keeps a row per task id and hands it the
// row's new content on every change, so that a focused button, the row's place in the scrolled
// list and its running indicators survive progress updates.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtGui/QRgb>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QProgressBar;

namespace quintrel {

class AppLocalizations;
class DesktopElidedLabel;

struct BackgroundTaskRowIcon {
    enum class Kind { ring, spinner, icon };
    Kind kind = Kind::icon;
    QString icon; // for an icon
    QRgb color = 0; // for an icon
    std::optional<double> fraction; // for a ring
};

struct BackgroundTaskRowAction {
    QString key;
    QString text; // a text button's label, an icon button's tooltip
    QString icon; // empty for a text button
    bool enabled = true;
    std::function<void()> onPressed;
};

struct BackgroundTaskRowContent {
    QString id;
    QString title;
    QString status;
    std::optional<QString> time;
    bool attention = false;
    bool fastExport = false;
    BackgroundTaskRowIcon stateIcon;
    bool showProgress = false;
    std::optional<double> fraction;
    std::function<void()> open; // none: the row has no double-click action
    QList<BackgroundTaskRowAction> actions;
};

class BackgroundTaskRow final : public QWidget {
    Q_OBJECT
public:
    BackgroundTaskRow(const QString &id, std::function<void()> onSelect, QWidget *parent = nullptr);

    // Changes only what differs from what the row shows.
    void present(const BackgroundTaskRowContent &content, bool selected, const AppLocalizations &l10n);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showIcon(const BackgroundTaskRowIcon &icon);
    void showActions(const QList<BackgroundTaskRowAction> &actions);

    bool m_selected = false;
    std::function<void()> m_onSelect;
    std::function<void()> m_open;
    QWidget *m_iconBox = nullptr;
    QWidget *m_icon = nullptr;
    QString m_iconShape;
    DesktopElidedLabel *m_title = nullptr;
    QHBoxLayout *m_titleLine = nullptr;
    QWidget *m_badge = nullptr;
    QString m_badgeLocale;
    QLabel *m_status = nullptr;
    std::optional<bool> m_statusAttention;
    QLabel *m_time = nullptr;
    QHBoxLayout *m_line = nullptr;
    QList<QAbstractButton *> m_actionButtons;
    QMap<QString, std::function<void()>> m_presses;
    QWidget *m_progressBox = nullptr;
    QProgressBar *m_progress = nullptr;
};

} // namespace quintrel
