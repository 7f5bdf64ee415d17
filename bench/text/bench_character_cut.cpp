// SPDX-License-Identifier: MIT
// Times the grapheme cuts of core/character_cut on long texts: the first
// 32768 characters (a stored forward response), the first 120 (a snippet
// start), and 60 characters either side of a match near the start, the
// middle and the end of the text. A cut should cost the same however long
// the text is and wherever in it the cut falls.
#include "core/character_cut.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

QString repeated(const QString &unit, qsizetype length)
{
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length)
        text += unit;
    return text;
}

template<typename Cut>
void measure(const char *name, Cut cut, int rounds)
{
    qsizetype sink = 0;
    double best = 1e300;
    for (int repeat = 0; repeat < 3; ++repeat) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rounds; ++i)
            sink += cut().size();
        best = std::min(best, double(timer.nsecsElapsed()) / 1000.0 / rounds);
    }
    std::printf("  %-44s %10.2f us (%lld)\n", name, best, qlonglong(sink % 10));
}

void run(const char *label, const QString &text)
{
    using namespace velquist;
    std::printf("%s: %lld UTF-16 units\n", label, qlonglong(text.size()));
    measure(
        "first 32768 characters", [&] { return firstCharacters(text, 32768); }, 20);
    measure(
        "first 120 characters", [&] { return firstCharacters(text, 120); }, 500);
    for (const double at : {0.001, 0.5, 0.999}) {
        const qsizetype position = qsizetype(double(text.size()) * at);
        char name[64];
        std::snprintf(name, sizeof name, "60 around a match at %.1f%% of the text", at * 100);
        measure(
            name, [&] { return charactersAround(text, position, position + 4, 60, 60); }, 500);
    }
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qsizetype length = 10 * 1024 * 1024;
    run("ASCII JSON", repeated(QStringLiteral("{\"key\":\"value 123\",\"n\":[1,2,3]} "), length));
    run("Thai and emoji", repeated(QStringLiteral("\u0e01\u0e33\u0e41\U0001F600\U0001F1E9\U0001F1EA "), length));
    run("combining marks", repeated(QStringLiteral("e\u0301\u0302a\u0308 "), length));
    return 0;
}
