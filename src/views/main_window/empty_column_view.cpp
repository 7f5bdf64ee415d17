// SPDX-License-Identifier: MIT
#include "views/main_window/empty_column_view.h"

#include "views/common/label.h"
#include "views/common/symbol_view.h"

#include <QVBoxLayout>

namespace velquist {

// Both child widgets take this view as their parent, so Qt deletes them with it, and m_symbol and
// m_message stay valid for the view's whole life.
EmptyColumnView::EmptyColumnView(const QString &symbol, const QString &message, QWidget *parent)
    : QWidget(parent),
      m_symbol(new SymbolView(symbol, ForegroundStyle::tertiary, kSymbolSize, this)),
      m_message(new Label(message, TextStyle::callout, this))
{
    m_message->setColor(ForegroundStyle::tertiary);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(kSpacing);
    // Equal stretches above and below share the spare height, which holds the symbol and message
    // together in the vertical middle.
    layout->addStretch(1);
    layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
    // Added without an alignment, the message spans the full width, so word wrap and centring keep
    // long text inside the column.
    layout->addWidget(m_message);
    layout->addStretch(1);
}

QString EmptyColumnView::symbol() const
{
    return m_symbol->symbol();
}

QString EmptyColumnView::message() const
{
    return m_message->fullText();
}

} // namespace velquist
