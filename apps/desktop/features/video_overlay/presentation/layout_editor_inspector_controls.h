#pragma once

#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QIcon>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace quintrel {

class DesktopElidedLabel;
class DesktopKeptParts;
class LayoutEditorPercentField;

// The layout inspector's controls. Each keeps its widget from one refresh of the panel to the
// next: a refresh hands it the values to show and the action to run, and the action reads the
// layout as it is when it runs. Actions run after the click that started them has been handled.

// A column whose parts are kept by key (DesktopKeptParts).
class InspectorColumn final : public QWidget {
public:
    explicit InspectorColumn(int spacing, QWidget *parent = nullptr);
    ~InspectorColumn() override;

    DesktopKeptParts &parts() { return *m_parts; }

private:
    std::unique_ptr<DesktopKeptParts> m_parts;
};

// A box row, at least 32 high, that the whole row ticks with the hand cursor; the action gets the
// state the click gave the box.
class InspectorSwitchRow final : public QCheckBox {
public:
    InspectorSwitchRow(const QString &key, QWidget *parent);
    void present(const QString &label, bool on, std::function<void(bool)> change);

protected:
    bool hitButton(const QPoint &at) const override { return rect().contains(at); }
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void(bool)> m_change;
};

// A radio row that takes a click anywhere on it.
class InspectorRadioRow final : public QRadioButton {
public:
    InspectorRadioRow(const QString &key, QWidget *parent);
    void present(const QString &label, bool chosen, std::function<void()> tap);

protected:
    bool hitButton(const QPoint &at) const override { return rect().contains(at); }

private:
    std::function<void()> m_tap;
};

class InspectorButton final : public QPushButton {
public:
    InspectorButton(const QString &key, QWidget *parent);
    void present(const QString &label, bool enabled, std::function<void()> press);

private:
    std::function<void()> m_press;
};

// A row of outlined segments, one chosen; each segment's key is the row's key, "-" and its
// index. A marked row shows a check mark on the chosen segment.
class InspectorSegments final : public QWidget {
public:
    InspectorSegments(const QString &key, bool marked, QWidget *parent);
    void present(const QStringList &labels, int chosen, bool enabled, std::function<void(int)> choose);

private:
    void showChosen();

    QString m_key;
    bool m_marked;
    QButtonGroup *m_group;
    QList<QToolButton *> m_segments;
    int m_chosen = -1;
    std::function<void(int)> m_choose;
    QIcon m_mark;
};

// A line with the label and the value in percent at its end, over a slider from 0 to the
// maximum. A drag is one begin, a change for each step and one end; a step by key or by an
// assistive tool is a change alone.
class InspectorSliderRow final : public QWidget {
public:
    struct Actions {
        std::function<void()> begin;
        std::function<void(double)> change;
        std::function<void()> end;
    };
    static constexpr int kSteps = 1000;

    InspectorSliderRow(const QString &key, double max, Actions actions, QWidget *parent);
    // The value moves the slider unless the user holds it, where it already is.
    void present(const QString &label, double value, const QLocale &locale);

private:
    QString percentText(double share) const;

    double m_max;
    Actions m_actions;
    QLocale m_locale;
    QLabel *m_label;
    QLabel *m_value;
    QSlider *m_slider;
};

// A row of the layers list: the visibility button, the element's name (an ellipsis when it is
// too long, the whole name as tooltip) and its number. Keyed by the element's index.
class InspectorLayerRow final : public QToolButton {
public:
    InspectorLayerRow(int index, std::function<void()> select, std::function<void()> toggleVisibility, QWidget *parent);
    void present(const QString &name, bool visible, bool selected, const QString &visibilityTip);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QToolButton *m_eye;
    DesktopElidedLabel *m_name;
    QLabel *m_number;
    bool m_eyeShowsVisible = true; // the icon drawn
};

// The geometry grid: X, Y, W and H in percent of the frame, and under it the word for a text
// that is no number, which another element hides.
class InspectorGeometry final : public QWidget {
public:
    struct Axis {
        QString longLabel;
        double percent = 0;
        bool enabled = true;
    };

    InspectorGeometry(std::function<void(int axis, double percent)> change, QWidget *parent);
    // A field being typed into keeps the user's text.
    void present(const std::array<Axis, 4> &axes, const QString &notANumber, int element, const QString &percentSign);

private:
    std::array<LayoutEditorPercentField *, 4> m_fields {};
    std::array<QLabel *, 4> m_percentSigns {};
    QLabel *m_notANumber;
    int m_element = -1;
};

// Small text of the panel (0.86 of the label's size), wrapped.
QLabel *makeInspectorSmallText(const QString &text, QWidget *parent);
// A menu button the width of the panel, with an icon, its label and the menu's arrow.
QToolButton *makeInspectorCommandMenu(const QString &key, const QString &icon, QWidget *parent);
void presentInspectorCommandMenu(QToolButton *button, const QString &label);

} // namespace quintrel
