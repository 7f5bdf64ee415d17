// SPDX-License-Identifier: MIT
// Renders every registered scene in light and dark appearance to
// <out>/<scene>-light.png and <out>/<scene>-dark.png.
//
//     velquist_screenshots [--out DIR] [--list] [SCENE...]

#include "program_shots.h"
#include "scene.h"

#include "views/common/appearance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QStyleFactory>
#include <QTextStream>
#include <QWidget>

#include <memory>

using namespace velquist;
using namespace velquist::screenshots;

namespace {

// Builds the scene over a fresh SceneContext, so each appearance gets its own home and database.
// The scheme is applied before the build so the view takes the palette from its construction on.
// Returns false when the build gives no widget or the PNG cannot be saved.
bool render(const Scene &scene, Appearance::Scheme scheme, const QDir &out)
{
    Appearance::apply(scheme);
    SceneContext context;
    // Declared after the context, so the view is destroyed before the database and state it was
    // built over.
    std::unique_ptr<QWidget> view(scene.build(context));
    if (!view)
        return false;
    view->setAttribute(Qt::WA_DontShowOnScreen, false);
    // The pointer away from every view, so no control shows its hover look.
    QCursor::setPos(-10000, -10000);
    // A scene size of {} (invalid) or {0, 0} (empty) fails this test, so the view falls back to
    // its own size hint.
    if (scene.size.isValid() && !scene.size.isEmpty())
        view->resize(scene.size);
    else
        view->adjustSize();
    view->show();
    // Show, let the first paint happen, run the scene's afterShown steps, then settle again so
    // their effects are painted before the grab.
    SceneContext::settle(50);
    context.runAfterShown();
    SceneContext::settle(100);
    // Hint-sized views are sized again because the afterShown steps may have changed their
    // content; fixed sizes stay as given.
    if (!(scene.size.isValid() && !scene.size.isEmpty()))
        view->adjustSize();
    SceneContext::settle(50);

    // For example, scene "apps-sidebar" in dark appearance gives "apps-sidebar-dark.png" inside
    // `out`.
    const QString name =
        scene.name + (scheme == Appearance::Scheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
    const QString path = out.filePath(name);
    const bool saved = view->grab().save(path);
    QTextStream(stdout) << (saved ? "wrote " : "FAILED ") << path << '\n';
    // The view is destroyed and its pending events processed before the next render applies
    // another scheme.
    view.reset();
    SceneContext::settle(20);
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen is only the default, so the tool needs no display; a platform set by the caller,
    // such as xcb for --program, is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A fixed general font, so pictures from different machines compare.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("dir"),
                      QStringLiteral("build/screenshots")});
    parser.addOption({QStringLiteral("list"), QStringLiteral("List the scenes and exit.")});
    parser.addOption({QStringLiteral("program"),
                      QStringLiteral("Grab the windows of this velquist executable, run on the X display, "
                                     "in place of the scenes."),
                      QStringLiteral("velquist")});
    parser.addOption({QStringLiteral("desktop"),
                      QStringLiteral("Show the main window with a sheet and a context menu on the real display and "
                                     "take what the screen shows, in place of the scenes; the label names the "
                                     "display in the file names."),
                      QStringLiteral("label")});
    parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("Scenes to render (default: all)."));
    // process() prints help and exits on --help and on unknown options.
    parser.process(app);

    if (parser.isSet(QStringLiteral("list"))) {
        for (const Scene &scene : scenes())
            QTextStream(stdout) << scene.name << '\n';
        return 0;
    }

    QDir out(parser.value(QStringLiteral("out")));
    // mkpath(".") also creates missing parent folders and succeeds when the folder already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "cannot create " << out.path() << '\n';
        return 1;
    }
    // --program is checked first, then --desktop; either replaces the scene rendering, and scene
    // arguments are then ignored.
    if (parser.isSet(QStringLiteral("program")))
        return captureProgram(parser.value(QStringLiteral("program")), out) == 0 ? 0 : 1;
    if (parser.isSet(QStringLiteral("desktop")))
        return captureDesktop(parser.value(QStringLiteral("desktop")), out) == 0 ? 0 : 1;
    const QStringList wanted = parser.positionalArguments();
    int failures = 0;
    int rendered = 0;
    for (const Scene &scene : scenes()) {
        // No scene arguments selects every scene. Names must match exactly; a name that matches
        // nothing is skipped without notice unless no scene matched at all.
        if (!wanted.isEmpty() && !wanted.contains(scene.name))
            continue;
        for (auto scheme : {Appearance::Scheme::light, Appearance::Scheme::dark}) {
            // Each selected scene counts two renders, one per appearance, so `rendered` is zero
            // only when nothing was selected.
            failures += render(scene, scheme, out) ? 0 : 1;
            ++rendered;
        }
    }
    if (rendered == 0) {
        QTextStream(stderr) << "no scene matched\n";
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
