// SPDX-License-Identifier: MIT
#include "views/main_window/empty_column_view.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace velquist {

EmptyColumnView::EmptyColumnView(QString symbol, QString message, QWidget *parent)
    : QWidget(parent),
      m_symbol(std::move(symbol)),
      m_message(std::move(message)),
      m_symbolLabel(new QLabel(this)),
      m_messageLabel(new QLabel(m_message, this))
{
    m_symbolLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(m_symbolLabel);
    layout->addWidget(m_messageLabel);
    layout->addStretch(1);
    updateAppearance();
}

void EmptyColumnView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        updateAppearance();
}

void EmptyColumnView::updateAppearance()
{
    m_symbolLabel->setPixmap(QIcon::fromTheme(m_symbol).pixmap(28, 28));
}

} // namespace velquist
