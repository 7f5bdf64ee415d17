// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QFormLayout;

namespace velquist {

class Label;

// A form in the grouped style: labelled rows on one rounded, lightly tinted
// panel, each field's title at the leading edge and the field after it.
class GroupedForm : public QWidget
{
    Q_OBJECT

public:
    explicit GroupedForm(QWidget *parent = nullptr);

    // A titled row: the title, then the field (a widget or a layout).
    void addRow(const QString &title, QWidget *field);
    void addRow(const QString &title, QLayout *field);
    // A row across the whole width, e.g. an explanation under a field.
    void addRow(QWidget *widget);
    // A caption in the secondary style under the previous row.
    Label *addCaption(const QString &text);

    QFormLayout *formLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFormLayout *m_layout;
};

} // namespace velquist
