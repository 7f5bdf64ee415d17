// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

namespace velquist {

class Label;
class SymbolView;

// What a column shows when it has nothing to show: a symbol over one line of
// text, centred in all the space the column offers.
class EmptyColumnView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSymbolSize = 28;
    static constexpr int kSpacing = 8;

    EmptyColumnView(const QString &symbol, const QString &message, QWidget *parent = nullptr);

    QString symbol() const;
    QString message() const;

private:
    SymbolView *m_symbol;
    Label *m_message;
};

} // namespace velquist
