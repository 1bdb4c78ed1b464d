#pragma once

// The rows and groups every settings section is made of, with their layout rules as pure
// functions of the width and the text scale.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quintrel {

// The control goes under the texts below 544 px or with text scaled above 1.3.
bool settingControlStacks(double width, double textScale);

struct SettingsGroupLayout {
    double gutter = 24;
    double headerWidth = 160;
    double contentWidth = 0;
    bool twoColumns = false;
    double headerTop = 12;

    bool operator==(const SettingsGroupLayout &) const = default;
};
SettingsGroupLayout settingsGroupLayout(double width, double textScale, bool hasControlWidth);

inline constexpr int kSettingsGroupMaxWidth = 872;

// One setting: title and description at the start, the control at the end (or under the
// texts when the row stacks).
class DesktopSettingRow : public QWidget {
    Q_OBJECT
public:
    // Above the title and below the last text or control.
    static constexpr int kPadding = 12;
    struct Options {
        std::optional<int> controlWidth;
        int titleTopOffset = 0;
        bool centreControl = false;
    };
    DesktopSettingRow(const QString &title, const std::optional<QString> &description, QWidget *control, Options options,
        QWidget *parent = nullptr);

    // The texts of another language, in the same widgets.
    virtual void setTexts(const QString &title, const std::optional<QString> &description);
    bool isStacked() const { return m_stacked; }
    QWidget *control() const { return m_control; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *descriptionLabel() const { return m_description; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int place(int width, bool apply) const;

    QLabel *m_title;
    QLabel *m_description = nullptr;
    QWidget *m_control;
    Options m_options;
    mutable bool m_stacked = false;
};

// A row that opens a sub-page: a chevron at the end; the whole row is one button.
class DesktopSettingNavigationRow final : public DesktopSettingRow {
    Q_OBJECT
public:
    DesktopSettingNavigationRow(const QString &title, const std::optional<QString> &description,
        std::function<void()> onTap, QWidget *parent = nullptr);
    void setTexts(const QString &title, const std::optional<QString> &description) override;

protected:
    void changeEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onTap;
};

// A titled group of rows: the header beside the rows on wide pages, above them on narrow ones.
class DesktopSettingsGroup final : public QWidget {
    Q_OBJECT
public:
    DesktopSettingsGroup(const std::optional<QString> &title, const QList<QWidget *> &rows, bool topRule,
        bool hasControlWidth, QWidget *parent = nullptr);

    const SettingsGroupLayout &currentLayout() const { return m_layout; }
    void setTitle(const QString &title);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    // A row whose height changed (rows shown or hidden inside it) asks for a new layout here.
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int place(int width, bool apply) const;

    QLabel *m_header = nullptr;
    QList<QWidget *> m_rows;
    bool m_topRule;
    bool m_hasControlWidth;
    mutable SettingsGroupLayout m_layout;
};

} // namespace quintrel
