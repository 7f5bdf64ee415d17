// SPDX-License-Identifier: MIT
#include "views/common/grouped_form.h"

#include "views/common/label.h"

#include <QFormLayout>
#include <QPainter>
#include <QPainterPath>

namespace velquist {

GroupedForm::GroupedForm(QWidget *parent) : QWidget(parent), m_layout(new QFormLayout(this))
{
    // The margins are 12 left and right and 10 top and bottom inside the panel.
    // AllNonFixedFieldsGrow stretches each field whose size policy is not fixed. DontWrapRows
    // keeps title and field on one line even when narrow.
    m_layout->setContentsMargins(12, 10, 12, 10);
    m_layout->setHorizontalSpacing(12);
    m_layout->setVerticalSpacing(8);
    m_layout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
}

void GroupedForm::addRow(const QString &title, QWidget *field)
{
    // The title Label is created without a parent; addRow reparents it to the form.
    m_layout->addRow(new Label(title, TextStyle::body), field);
}

void GroupedForm::addRow(const QString &title, QLayout *field)
{
    m_layout->addRow(new Label(title, TextStyle::body), field);
}

void GroupedForm::addRow(QWidget *widget)
{
    m_layout->addRow(widget);
}

Label *GroupedForm::addCaption(const QString &text)
{
    auto *caption = new Label(text, TextStyle::caption);
    caption->setColor(&ForegroundStyle::secondary);
    // Word wrap lets a long caption grow in height instead of widening the form. The caption is
    // returned so the caller can change it later.
    caption->setWordWrap(true);
    m_layout->addRow(caption);
    return caption;
}

void GroupedForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel border on whole pixels inside the widget. The fill
    // comes first, so the stroke draws over the edge of the fill.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, FillStyle::quaternary());
    painter.setPen(QPen(FillStyle::secondary(), 1));
    painter.drawPath(path);
}

} // namespace velquist
