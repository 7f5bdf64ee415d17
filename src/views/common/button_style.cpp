// SPDX-License-Identifier: MIT
#include "views/common/button_style.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>

#include <functional>
#include <utility>
#include <vector>

namespace velquist {

namespace {

using Roles = std::vector<std::pair<QPalette::ColorRole, QColor>>;

// Sets palette roles of one widget from colours worked out anew at every
// palette or style change, so they follow the appearance.
class PaletteStyler : public QObject
{
public:
    // The styler is a child of the widget, so it is deleted with it. apply runs once before the
    // filter is installed, so the colours are there from the first paint.
    PaletteStyler(QWidget *widget, std::function<Roles()> roles)
        : QObject(widget), m_widget(widget), m_roles(std::move(roles))
    {
        apply();
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // m_applying skips the PaletteChange caused by apply's own setPalette. Returning false
        // lets the widget still handle every event itself.
        if (watched == m_widget && !m_applying
            && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
            apply();
        return false;
    }

private:
    // The roles callback is called anew here, and only the Active and Inactive groups are set. The
    // Disabled group keeps the inherited colours.
    void apply()
    {
        QPalette palette = m_widget->palette();
        bool changed = false;
        for (const auto &[role, color] : m_roles()) {
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                if (palette.color(group, role) != color) {
                    palette.setColor(group, role, color);
                    changed = true;
                }
            }
        }
        // setPalette is called only when a role differs. A palette or style change that leaves
        // these roles as they were therefore causes no further PaletteChange.
        if (!changed)
            return;
        m_applying = true;
        m_widget->setPalette(palette);
        m_applying = false;
    }

    QWidget *m_widget;
    std::function<Roles()> m_roles;
    bool m_applying = false;
};

} // namespace

void makeProminent(QPushButton *button)
{
    // The accent is read from the application palette, not the button's, on each apply. The button
    // therefore follows the Highlight of whatever palette is installed.
    new PaletteStyler(button, [] {
        const QPalette app = QGuiApplication::palette();
        return Roles{{QPalette::Button, app.color(QPalette::Active, QPalette::Highlight)},
                     {QPalette::ButtonText, app.color(QPalette::Active, QPalette::HighlightedText)}};
    });
}

void setForegroundColor(QWidget *widget, ColorSource color)
{
    // `color` is copied into the lambda and called on each apply. One value covers ButtonText,
    // WindowText and Text, so it reaches buttons, labels and text widgets alike.
    new PaletteStyler(widget, [color] {
        const QColor value = color();
        return Roles{{QPalette::ButtonText, value}, {QPalette::WindowText, value}, {QPalette::Text, value}};
    });
}

} // namespace velquist
