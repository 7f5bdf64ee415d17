// SPDX-License-Identifier: MIT
#include "views/common/button_style.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>

namespace velquist {

namespace {

// Re-applies the accent colours whenever the appearance changes.
class ProminentStyler : public QObject {
public:
    explicit ProminentStyler(QPushButton *button) : QObject(button), m_button(button)
    {
        apply();
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && !m_applying
            && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
            apply();
        return false;
    }

private:
    void apply()
    {
        const QPalette app = QGuiApplication::palette();
        QPalette p = m_button->palette();
        const QColor accent = app.color(QPalette::Active, QPalette::Highlight);
        const QColor text = app.color(QPalette::Active, QPalette::HighlightedText);
        if (p.color(QPalette::Button) == accent && p.color(QPalette::ButtonText) == text)
            return;
        p.setColor(QPalette::Active, QPalette::Button, accent);
        p.setColor(QPalette::Inactive, QPalette::Button, accent);
        p.setColor(QPalette::Active, QPalette::ButtonText, text);
        p.setColor(QPalette::Inactive, QPalette::ButtonText, text);
        m_applying = true;
        m_button->setPalette(p);
        m_applying = false;
    }

    QPushButton *m_button;
    bool m_applying = false;
};

} // namespace

void makeProminent(QPushButton *button)
{
    new ProminentStyler(button);
}

} // namespace velquist
