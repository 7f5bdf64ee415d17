// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/label.h"

#include <QWidget>

class QVBoxLayout;

namespace velquist {

// A card around a group of content: 12 points of padding, the full width
// offered, content from the leading edge, on a rounded (radius 8) background
// in the quaternary foreground style.
class CardSection : public QWidget
{
    Q_OBJECT

public:
    explicit CardSection(QWidget *parent = nullptr);
    // A card holding `content`.
    static CardSection *wrapping(QWidget *content, QWidget *parent = nullptr);

    // A vertical stack, leading-aligned; add the card's content here.
    QVBoxLayout *contentLayout() const { return m_layout; }

    static constexpr int kPadding = 12;
    static constexpr qreal kCornerRadius = 8;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
};

// The title line of a card: its title, verbatim, in the headline font and
// the surrounding foreground colour.
class SectionHeader : public Label
{
    Q_OBJECT

public:
    explicit SectionHeader(const QString &title, QWidget *parent = nullptr);
};

} // namespace velquist
