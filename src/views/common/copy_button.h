// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>

#include <chrono>

namespace velquist {

// A small icon button that puts a text on the clipboard and confirms it with
// a green checkmark for 1.2 s. Each click schedules its own reset, so after
// quick clicks the checkmark goes 1.2 s after the first while the clipboard
// holds the text of the last. `label` is the help text (tool tip).
class CopyButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool copied READ isCopied NOTIFY copiedChanged)

public:
    static constexpr std::chrono::milliseconds kConfirmation{1200};
    static constexpr int kSymbolSize = 14;

    CopyButton(const QString &text, const QString &label, QWidget *parent = nullptr);

    QString copyText() const { return m_text; }
    void setCopyText(const QString &text) { m_text = text; }
    QString label() const { return toolTip(); }

    bool isCopied() const { return m_copied; }
    // The symbol shown now: "checkmark" while copied, else "doc.on.doc".
    QString symbol() const;
    QColor symbolColor() const;

    // Puts the text on the clipboard and shows the confirmation.
    void copy();

    QSize sizeHint() const override;

Q_SIGNALS:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setCopied(bool copied);

    QString m_text;
    bool m_copied = false;
};

} // namespace velquist
