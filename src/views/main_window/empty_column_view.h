// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;

namespace velquist {

// What a column shows when it has nothing to show: a symbol over one line of
// text, centred in all the space the column offers.
class EmptyColumnView : public QWidget {
    Q_OBJECT

public:
    EmptyColumnView(QString symbol, QString message, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    const QString &message() const { return m_message; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateAppearance();

    QString m_symbol;
    QString m_message;
    QLabel *m_symbolLabel;
    QLabel *m_messageLabel;
};

} // namespace velquist
