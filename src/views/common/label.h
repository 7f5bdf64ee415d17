// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/text_style.h"

#include <QLabel>

namespace velquist {

// A line of text in one text style and colour. The colour is a ColorSource
// read again whenever the appearance changes; text is plain unless asked
// otherwise, so user data shows verbatim. With an elide mode set, a text too
// long for the label is cut (in the middle, at the end, ...) instead of
// widening its window; the full text stays available from fullText().
class Label : public QLabel
{
    Q_OBJECT

public:
    explicit Label(QWidget *parent = nullptr);
    Label(const QString &text, TextStyle style, QWidget *parent = nullptr);

    TextStyle textStyle() const { return m_look.style; }
    void setTextStyle(TextStyle style);
    void setMonospaced(bool monospaced);
    void setWeight(QFont::Weight weight);

    // Null for the palette's own text colour.
    ColorSource color() const { return m_look.color; }
    void setColor(ColorSource color);
    // The colour the label shows now.
    QColor currentColor() const;

    void setElideMode(Qt::TextElideMode mode);
    // Replaces QLabel::setText: keeps the full text for eliding.
    void setText(const QString &text);
    QString fullText() const { return m_fullText; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyFont();
    void applyColor();
    void updateShownText();

    TextLook m_look;
    Qt::TextElideMode m_elideMode = Qt::ElideNone;
    QString m_fullText;
    bool m_applying = false;
};

} // namespace velquist
