// SPDX-License-Identifier: MIT
#pragma once

#include "views/common/text_style.h"

#include <QTextEdit>

#include <memory>

class QTextDocument;

namespace velquist {

// Read-only text that wraps at the width it is given, at word boundaries
// where it can and anywhere else where it must (tokens, signatures, URLs),
// and can be selected and copied. It is exactly as tall as its wrapped text,
// with no frame, margin or background of its own, so it lines up with a
// Label of the same style: both start their first line at the top edge.
class SelectableText : public QTextEdit
{
    Q_OBJECT

public:
    SelectableText(const QString &text, TextStyle style, QWidget *parent = nullptr);
    ~SelectableText() override;

    QString text() const { return m_text; }
    void setMonospaced(bool monospaced);
    void setWeight(QFont::Weight weight);
    // Null for the palette's own text colour.
    void setColor(ColorSource color);
    // The number of lines the text takes at the current width.
    int lineCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void applyFont();
    void applyColors();

    QString m_text;
    TextLook m_look;
    bool m_applying = false;
    // A copy of the text laid out at the widths the layout asks about.
    std::unique_ptr<QTextDocument> m_measure;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
};

} // namespace velquist
