// SPDX-License-Identifier: MIT
#include "views/main_window/content_view.h"
#include "views/main_window/empty_column_view.h"

#include "views/common/palette.h"
#include "views/common/text_style.h"

#include "shell/app_state.h"
#include "shell/mcp_process_manager.h"
#include "storage/app_database.h"
#include "support/isolated_home.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>

using namespace velquist;
using namespace velquist::testing;

namespace {

WebhookApp quietApp(const QString &name)
{
    WebhookApp app;
    app.name = name;
    app.slug = name.toLower();
    app.baseRelayId = QStringLiteral("base");
    app.isListening = false; // no relay traffic in these tests
    app.cloudStatus = WebhookApp::CloudStatus::registered;
    app.createdAt = QDateTime::currentDateTimeUtc();
    return app;
}

Payload capture(qint64 appId, const QString &body)
{
    Payload payload;
    payload.appId = appId;
    payload.method = QStringLiteral("POST");
    payload.headers = QStringLiteral("{}");
    payload.body = body;
    payload.receivedAt = QDateTime::currentDateTimeUtc();
    return payload;
}

bool isPlaceholder(QWidget *column, const QString &message)
{
    auto *placeholder = qobject_cast<EmptyColumnView *>(column);
    return placeholder && placeholder->message() == message;
}

// The colour of the icon's most opaque pixel.
QColor tintOf(const QIcon &icon)
{
    const QImage image = icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > best.alpha())
                best = pixel;
        }
    }
    return best;
}

const QString kNoApp = QStringLiteral("Select an app to inspect its webhooks");
const QString kNoPayload = QStringLiteral("Select a webhook to see its details");

} // namespace

class TestContentView : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<AppState> m_state;
    qint64 m_appId = 0;
    int m_settingsOpened = 0;

    std::unique_ptr<ContentView> shownWindow()
    {
        auto window = std::make_unique<ContentView>(*m_state, [this] { ++m_settingsOpened; });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        QVERIFY(m_home->isValid());
        auto database = std::make_unique<AppDatabase>(m_home->filePath(QStringLiteral("velquist.sqlite")));
        m_appId = database->insertApp(quietApp(QStringLiteral("Shop")));
        m_state = std::make_unique<AppState>(std::move(database), AppState::Options{.listenerPort = 0});
        QTRY_COMPARE(m_state->apps().size(), 1);
        m_settingsOpened = 0;
    }

    void cleanup()
    {
        m_state.reset();
        m_home.reset();
    }

    void nothingSelectedShowsBothPlaceholders()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QVERIFY(isPlaceholder(window->contentColumn(), kNoApp));
        QCOMPARE(qobject_cast<EmptyColumnView *>(window->contentColumn())->symbol(),
                 QStringLiteral("square.stack.3d.up"));
        QVERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
        QCOMPARE(qobject_cast<EmptyColumnView *>(window->detailColumn())->symbol(),
                 QStringLiteral("doc.text.magnifyingglass"));
    }

    void columnsStartAtTheirIdealWidthsWithinTheirBounds()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QSplitter *splitter = window->splitter();
        QCOMPARE(splitter->sizes().value(0), 240);
        QVERIFY(splitter->widget(0)->minimumWidth() >= 200);
        QCOMPARE(splitter->widget(0)->maximumWidth(), 350);

        m_state->setSelectedAppId(m_appId);
        QVERIFY(!qobject_cast<EmptyColumnView *>(window->contentColumn()));
        QCOMPARE(splitter->widget(1)->minimumWidth(), 280);
        QCOMPARE(splitter->widget(1)->maximumWidth(), 500);
        QCOMPARE(splitter->sizes().value(1), 350);
        QVERIFY(isPlaceholder(window->detailColumn(), kNoPayload));

        // Extra width goes to the detail column; the list keeps its width.
        window->resize(window->width() + 300, window->height());
        QTRY_COMPARE(splitter->sizes().value(1), 350);
        QCOMPARE(splitter->sizes().value(0), 240);

        m_state->setSelectedAppId(std::nullopt);
        QVERIFY(isPlaceholder(window->contentColumn(), kNoApp));
    }

    void detailColumnShowsTheSelectedPayloadReadByKey()
    {
        auto window = shownWindow();
        QVERIFY(window);
        const qint64 id = m_state->database().insertPayload(capture(m_appId, "{\"a\":1}"));
        m_state->setSelectedAppId(m_appId);
        m_state->setSelectedPayloadId(id);
        QVERIFY(!qobject_cast<EmptyColumnView *>(window->detailColumn()));
        QCOMPARE(window->selectedPayload()->body, QStringLiteral("{\"a\":1}"));

        // Deleted under the selection: placeholder, the id stays selected.
        QVERIFY(m_state->database().deletePayload(*window->selectedPayload()));
        QTRY_VERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
        QVERIFY(!window->selectedPayload());
        QCOMPARE(m_state->selectedPayloadId(), std::optional<qint64>(id));
    }

    void aPayloadOfNoKnownAppShowsThePlaceholder()
    {
        auto window = shownWindow();
        QVERIFY(window);
        const qint64 id = m_state->database().insertPayload(capture(m_appId, "x"));
        // A route to an app id that matches no app.
        m_state->navigate(AppRoute::payload(m_appId + 100, id));
        QVERIFY(window->selectedPayload());
        QVERIFY(isPlaceholder(window->contentColumn(), kNoApp));
        QVERIFY(isPlaceholder(window->detailColumn(), kNoPayload));
    }

    void theListsSelectionWritesTheStatesSelection()
    {
        auto window = shownWindow();
        QVERIFY(window);
        const qint64 id = m_state->database().insertPayload(capture(m_appId, "x"));
        window->setSelectedPayload(m_state->database().payload(id));
        QCOMPARE(m_state->selectedPayloadId(), std::optional<qint64>(id));
        window->setSelectedPayload(std::nullopt);
        QCOMPARE(m_state->selectedPayloadId(), std::nullopt);
    }

    void collapsingTheSidebarFeedsSidebarCollapsed()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QSignalSpy changed(window.get(), &ContentView::sidebarCollapsedChanged);
        QSplitterHandle *handle = window->splitter()->handle(1);
        const QPoint grip = handle->rect().center();

        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip - QPoint(230, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(230, 0));
        QCOMPARE(window->splitter()->sizes().value(0), 0);
        QVERIFY(window->sidebarCollapsed());

        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(240, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(240, 0));
        QVERIFY(window->splitter()->sizes().value(0) >= 200);
        QVERIFY(!window->sidebarCollapsed());
        QCOMPARE(changed.size(), 2);

        // Each window keeps its own layout.
        auto other = shownWindow();
        QVERIFY(other);
        QVERIFY(!other->sidebarCollapsed());
    }

    void theCreationFlagOpensTheSheetInEveryWindow()
    {
        auto first = shownWindow();
        auto second = shownWindow();
        QVERIFY(first && second);
        m_state->setIsShowingCreation(true);
        QVERIFY(first->creationSheet() && first->creationSheet()->isVisible());
        QVERIFY(second->creationSheet() && second->creationSheet()->isVisible());
        QCOMPARE(first->creationSheet()->windowModality(), Qt::WindowModal);

        // Closing one sheet clears the flag, which closes the other.
        first->creationSheet()->reject();
        QVERIFY(!m_state->isShowingCreation());
        QTRY_VERIFY(!second->creationSheet());
        QTRY_VERIFY(!first->creationSheet());

        // A window opened while the flag is set presents the sheet too.
        m_state->setIsShowingCreation(true);
        auto third = shownWindow();
        QVERIFY(third);
        QTRY_VERIFY(third->creationSheet());
        m_state->setIsShowingCreation(false);
        QTRY_VERIFY(!third->creationSheet());
    }

    void mcpItemFollowsTheSwitchAndOpensSettings()
    {
        auto window = shownWindow();
        QVERIFY(window);
        QAction *item = window->mcpToolbarItem();
        QCOMPARE(item->toolTip(), QStringLiteral("MCP Server disabled"));
        QCOMPARE(tintOf(item->icon()).rgb(), ForegroundStyle::secondary().rgb());
        m_state->mcpManager().setEnabled(true);
        QCOMPARE(item->toolTip(), QStringLiteral("MCP Server enabled"));
        QCOMPARE(tintOf(item->icon()).rgb(), Palette::green().rgb());
        m_state->mcpManager().setEnabled(false);
        QCOMPARE(item->toolTip(), QStringLiteral("MCP Server disabled"));
        item->trigger();
        QCOMPARE(m_settingsOpened, 1);
    }

    void theWindowCannotBeMadeSmallerThanItsMinimum()
    {
        auto window = shownWindow();
        QVERIFY(window);
        window->resize(300, 200);
        QTRY_COMPARE(window->size(), QSize(900, 500));
    }

    void everyShowingAnnouncesItself()
    {
        auto window = std::make_unique<ContentView>(*m_state, nullptr);
        QSignalSpy appeared(window.get(), &ContentView::appeared);
        window->show();
        QCOMPARE(appeared.size(), 1);
        window->hide();
        window->show();
        QCOMPARE(appeared.size(), 2);
    }
};

QTEST_MAIN(TestContentView)
#include "tst_content_view.moc"
