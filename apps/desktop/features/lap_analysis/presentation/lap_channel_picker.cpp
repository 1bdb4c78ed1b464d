/*
 * Shows a column of check rows, graph toggles first and channels after them, and reports presses
 * without applying them. A press goes through choose, which calls the toggle's own callback or
 * passes on a new list of channel ids. The row keeps its old state until the owner answers with
 * setContents, the one place where rows are created, replaced or checked.
 */
#include "apps/desktop/features/lap_analysis/presentation/lap_channel_picker.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

// A row that is one check box: a press anywhere on it, or Space while it has the focus, asks
// for the other state; the box inside only shows it.
class LapChannelPickerRow final : public QAbstractButton {
public:
    LapChannelPickerRow(const QString &key, const QString &labelText, const QString &detail, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(key);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // A button will not shrink below its hint; this row may, down to its name's ellipsis.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(labelText);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 3, 0, 3);
        row->setSpacing(8);
        m_box = new QCheckBox(this);
        // Mouse presses fall through the box to the row, and the box takes no focus, so each row
        // is a single target and a single tab stop.
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_box->setFocusPolicy(Qt::NoFocus);
        row->addWidget(m_box);
        QFont font = DesktopTheme::font(DesktopTextRole::bodyMedium);
        font.setPixelSize(13);
        // A recorded channel's name may be longer than the inspector is wide: it ends in an
        // ellipsis instead of widening the inspector.
        m_label = new DesktopElidedLabel(labelText, this);
        m_label->setFont(font);
        setDesktopTextColour(m_label, DesktopColors::of(DesktopColors::onSurface));
        row->addWidget(m_label, 1);
        m_detail = lapPagePlainLabel(detail, this, DesktopTheme::monospaceFont(11), lapPageMuted());
        setDesktopTextColour(m_detail, lapPageMuted());
        m_detail->setVisible(!detail.isEmpty());
        row->addWidget(m_detail);
    }
    void setState(bool checked, const QString &labelText, const QString &detail)
    {
        setChecked(checked);
        m_box->setChecked(checked);
        if (m_label->fullText() != labelText) {
            m_label->setFullText(labelText);
            setAccessibleName(labelText);
        }
        m_detail->setText(detail);
        m_detail->setVisible(!detail.isEmpty());
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // The picker decides the next state and sets it with the next contents.
    void nextCheckState() override {}
    // QAbstractButton leaves painting to its subclasses; here the child widgets draw everything,
    // so the row itself paints nothing.
    void paintEvent(QPaintEvent *) override {}

private:
    QCheckBox *m_box = nullptr;
    DesktopElidedLabel *m_label = nullptr;
    QLabel *m_detail = nullptr;
};

} // namespace

LapChannelPicker::LapChannelPicker(std::function<void(QStringList)> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Compares the wanted rows with the present ones by id and order. If they match, the widgets are
// kept, and with them the keyboard focus, and only their state is updated; otherwise all rows are
// rebuilt. Speed, brake turning into brake, speed counts as a change.
void LapChannelPicker::setContents(std::vector<LapGraphToggle> toggles, const std::vector<LapChannelDescriptor> &channels,
                                   QStringList selected)
{
    m_toggles = std::move(toggles);
    m_selected = std::move(selected);
    struct Wanted {
        QString id, label, detail;
        bool checked = false;
    };
    std::vector<Wanted> wanted;
    for (const auto &toggle : m_toggles)
        wanted.push_back({toggle.id, toggle.label, toggle.unit, toggle.shown});
    for (const auto &channel : channels)
        wanted.push_back({channel.id, channel.label, channel.unit, m_selected.contains(channel.id)});
    // The sizes are compared first because this form of std::equal does not know where m_rows ends
    // and would read past it.
    const bool sameRows = wanted.size() == m_rows.size()
        && std::equal(wanted.begin(), wanted.end(), m_rows.begin(), [](const Wanted &w, const Row &r) { return w.id == r.id; });
    if (!sameRows) {
        for (const Row &row : m_rows) {
            m_layout->removeWidget(row.widget);
            row.widget->hide();
            // Deletion is deferred because the owner may call setContents from within a row's own
            // click, and that row must outlive its signal. Until then it is hidden and out of the
            // layout.
            row.widget->deleteLater();
        }
        m_rows.clear();
        for (const auto &w : wanted) {
            auto *row = new LapChannelPickerRow(QStringLiteral("lap-analysis-channel-") + w.id, w.label, w.detail, this);
            // As nextCheckState does nothing, the row still has its old state when the click
            // arrives, so the negation is the state asked for.
            connect(row, &QAbstractButton::clicked, this, [this, row, id = w.id] { choose(id, !row->isChecked()); });
            m_layout->addWidget(row);
            m_rows.push_back({w.id, row});
        }
    }
    // Runs for kept and new rows alike; by now m_rows has the same length and order as wanted, so
    // one index serves both.
    for (size_t i = 0; i < wanted.size(); ++i)
        static_cast<LapChannelPickerRow *>(m_rows[i].widget)->setState(wanted[i].checked, wanted[i].label, wanted[i].detail);
}

// Graph toggles are searched first, so an id found there never reaches the channel list, even if
// its toggle has no callback.
void LapChannelPicker::choose(const QString &id, bool on)
{
    for (const auto &toggle : m_toggles)
        if (toggle.id == id) {
            if (toggle.onChanged)
                toggle.onChanged(on);
            return;
        }
    // Works on a copy: m_selected changes only with the next setContents. A newly chosen channel
    // goes to the end, so speed, brake plus throttle gives speed, brake, throttle.
    QStringList ids = m_selected;
    if (on && !ids.contains(id))
        ids.append(id);
    if (!on)
        ids.removeAll(id);
    if (m_onChanged)
        m_onChanged(ids);
}

} // namespace quintrel
