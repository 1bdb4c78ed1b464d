#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include <QtWidgets/QWidget>

#include <optional>

class QLabel;

namespace quintrel {

class AppLocalizations;

// A veil over a camera tile that has no footage at the playhead ("No footage here", or until
// when) or whose player was declined for memory; no footage wins. Without either it shows the
// tile alone.
class CameraTileStatusOverlay final : public QWidget {
public:
    struct Status {
        bool noFootage = false;
        std::optional<qint64> nextFootageMs;
        bool heldForMemory = false;
        bool operator==(const Status &) const = default;
    };

    CameraTileStatusOverlay(QWidget *child, Status status, const AppLocalizations &l10n, QWidget *parent = nullptr);

    void setStatus(Status status);
    void setLocalizations(const AppLocalizations &l10n);
    const Status &status() const { return m_status; }
    QWidget *child() const { return m_child; }
    // The veil's text; empty when none shows.
    QString text() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QWidget *m_child;
    Status m_status;
    HeldCatalogue m_l10n;
    QWidget *m_veil = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace quintrel
