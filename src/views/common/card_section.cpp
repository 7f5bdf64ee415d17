// SPDX-License-Identifier: MIT
#include "views/common/card_section.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velquist {

CardSection::CardSection(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_layout->setSpacing(8);
    // Expanding horizontally takes all the width the layout offers. Preferred vertically keeps the
    // card at its content's height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

CardSection *CardSection::wrapping(QWidget *content, QWidget *parent)
{
    auto *card = new CardSection(parent);
    // Adding `content` to the card's layout reparents it to the card, so the card owns it from
    // here on.
    card->m_layout->addWidget(content);
    return card;
}

void CardSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The colour is read at each paint, so it follows appearance changes. There is no border:
    // outside the rounded path, the parent's background shows at the corners.
    painter.fillPath(path, ForegroundStyle::quaternary());
}

SectionHeader::SectionHeader(const QString &title, QWidget *parent) : Label(title, TextStyle::headline, parent) {}

} // namespace velquist
