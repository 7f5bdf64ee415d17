// SPDX-License-Identifier: MIT
// The shared pieces: palette, text styles, symbols, card, header, copy button.

#include "scene.h"

#include "views/common/card_section.h"
#include "views/common/copy_button.h"
#include "views/common/label.h"
#include "views/common/palette.h"
#include "views/common/symbol_view.h"
#include "views/common/symbols.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace velquist::screenshots {

namespace {

// Draws a fixed-size rectangle filled from a ColorSource. The source is called on every paint
// rather than read once, so the fill follows whatever it returns at paint time.
class Swatch : public QWidget
{
public:
    explicit Swatch(ColorSource color, QWidget *parent = nullptr) : QWidget(parent), m_color(color)
    {
        // A fixed 28 by 18 size gives every swatch in the grid's first column the same shape,
        // whatever the width of the row's label.
        setFixedSize(28, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Every swatch gets the same tertiary outline whatever its fill, so swatches can be
        // compared side by side.
        painter.setPen(ForegroundStyle::tertiary());
        painter.setBrush(m_color());
        // drawRect with a one-pixel pen covers width plus one pixels. The 28-pixel-wide rect is
        // therefore shrunk to 27, so its outline ends on pixel column 27, the widget's last,
        // instead of falling outside it.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    ColorSource m_color;
};

// Builds a three-column grid with one row per color: the swatch, the color's name, and sample text
// drawn in that color.
QWidget *paletteScene(SceneContext &)
{
    auto *view = new QWidget;
    auto *grid = new QGridLayout(view);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(10);
    // The 14 entries mix Palette and ForegroundStyle sources. Each becomes one row in this order,
    // so rows run from 0 to 13.
    const std::pair<const char *, ColorSource> members[] = {
        {"blue", &Palette::blue},
        {"green", &Palette::green},
        {"red", &Palette::red},
        {"orange", &Palette::orange},
        {"codeBackground", &Palette::codeBackground},
        {"diffContext", &Palette::diffContext},
        {"diffAddedBackground", &Palette::diffAddedBackground},
        {"diffRemovedBackground", &Palette::diffRemovedBackground},
        {"diffAdded", &Palette::diffAdded},
        {"diffRemoved", &Palette::diffRemoved},
        {"primary", &ForegroundStyle::primary},
        {"secondary", &ForegroundStyle::secondary},
        {"tertiary", &ForegroundStyle::tertiary},
        {"quaternary", &ForegroundStyle::quaternary},
    };
    int row = 0;
    for (const auto &[name, color] : members) {
        grid->addWidget(new Swatch(color), row, 0);
        grid->addWidget(new Label(QString::fromLatin1(name), TextStyle::body), row, 1);
        auto *sample = new Label(QStringLiteral("Sample text 200 OK"), TextStyle::body);
        // The same source colors the sample's text, so each color is shown as text as well as
        // fill.
        sample->setColor(color);
        grid->addWidget(sample, row, 2);
        ++row;
    }
    return view;
}

// Stacks one label per TextStyle, each naming its own style, then two variants that change the
// font family or the color on top of a style.
QWidget *textStylesScene(SceneContext &)
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 16, 16, 16);
    const std::pair<const char *, TextStyle> styles[] = {
        {"Large title", TextStyle::largeTitle},  {"Title 2", TextStyle::title2},  {"Title 3", TextStyle::title3},
        {"Headline", TextStyle::headline},       {"Body", TextStyle::body},       {"Callout", TextStyle::callout},
        {"Subheadline", TextStyle::subheadline}, {"Caption", TextStyle::caption}, {"Caption 2", TextStyle::caption2},
    };
    for (const auto &[name, style] : styles)
        layout->addWidget(new Label(QString::fromLatin1(name), style));
    auto *mono = new Label(QStringLiteral("http://localhost:8747/my-app (callout, monospaced)"), TextStyle::callout);
    // Monospacing is a flag on the label rather than a TextStyle, so here it combines with
    // callout.
    mono->setMonospaced(true);
    layout->addWidget(mono);
    auto *secondary = new Label(QStringLiteral("Secondary caption"), TextStyle::caption);
    secondary->setColor(&ForegroundStyle::secondary);
    layout->addWidget(secondary);
    return view;
}

// Builds one grid row for each name that Symbols::names() returns.
QWidget *symbolsScene(SceneContext &)
{
    auto *view = new QWidget;
    auto *grid = new QGridLayout(view);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const ColorSource colors[] = {
        &ForegroundStyle::primary, &ForegroundStyle::secondary, &Palette::blue, &Palette::green, &Palette::red,
        &Palette::orange};
    int row = 0;
    for (const QString &name : Symbols::names()) {
        int column = 0;
        // Columns 0 to 5 show the symbol at size 20 in each of the six colors, and column is 6
        // when the loop ends.
        for (ColorSource color : colors)
            grid->addWidget(new SymbolView(name, color, 20), row, column++);
        // Column 6 repeats the symbol at size 12 in primary. Column 7 holds a label mapping the
        // name to what Symbols::iconName returns for it.
        grid->addWidget(new SymbolView(name, &ForegroundStyle::primary, 12), row, column++);
        grid->addWidget(new Label(name + QStringLiteral("  →  ") + Symbols::iconName(name), TextStyle::callout), row,
                        column);
        ++row;
    }
    return view;
}

QWidget *cardScene(SceneContext &)
{
    auto *view = new QWidget;
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    // The header row is a nested layout added to the card's content layout. Its stretch pushes the
    // copy button to the right edge.
    auto *card = new CardSection;
    auto *header = new QHBoxLayout;
    header->addWidget(new SectionHeader(QStringLiteral("Headers (100% verbatim)")));
    header->addStretch();
    header->addWidget(new CopyButton(QStringLiteral("Content-Type: application/json"), QStringLiteral("Copy headers")));
    card->contentLayout()->addLayout(header);
    auto *body = new Label(QStringLiteral("Content-Type: application/json"), TextStyle::callout);
    body->setMonospaced(true);
    card->contentLayout()->addWidget(body);
    layout->addWidget(card);

    // wrapping builds a card around a single widget, shown next to the card filled by hand above.
    auto *narrow = CardSection::wrapping(new Label(QStringLiteral("Narrow"), TextStyle::body));
    layout->addWidget(narrow);

    auto *copied = new CopyButton(QStringLiteral("x"), QStringLiteral("Copied state"));
    auto *row = new QHBoxLayout;
    row->addWidget(new Label(QStringLiteral("Copy button, idle and copied:"), TextStyle::body));
    row->addWidget(new CopyButton(QStringLiteral("x"), QStringLiteral("Idle")));
    row->addWidget(copied);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    // The call is queued, so copy runs from the event loop only after this function returns. That
    // leaves "Idle" untouched and "Copied state" in its copied look.
    QMetaObject::invokeMethod(copied, &CopyButton::copy, Qt::QueuedConnection);
    return view;
}

// Each registration pairs a scene name with a size and the function that builds the scene. Only
// card gives an explicit size, 420 by 220.
const SceneRegistration palette{"common-palette", {}, paletteScene};
const SceneRegistration textStyles{"common-text-styles", {}, textStylesScene};
const SceneRegistration symbols{"common-symbols", {}, symbolsScene};
const SceneRegistration card{"common-card", {420, 220}, cardScene};

} // namespace

} // namespace velquist::screenshots
