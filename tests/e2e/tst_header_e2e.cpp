// The window's header after a Refresh: the serial number and the battery type are shown whole, whatever
// font the system gives the window's Arial (a wider one cut a bold 19-character serial at the label's
// designed minimum width). The link runs on a virtual clock against the device model.
#include <QtTest>

#include <QFontMetrics>
#include <QLabel>

#include <memory>

#include "gui/mainwindow.h"
#include "support/simulatedgateway.h"
#include "support/testenv.h"
#include "support/virtualwindow.h"
#include "support/windowtest.h"
#include "tools/bmu-sim/mainblocks.h"

class TestHeaderE2e : public QObject
{
    Q_OBJECT

private slots:
    void wholeTexts_data();
    void wholeTexts();
};

void TestHeaderE2e::wholeTexts_data()
{
    QTest::addColumn<QString>("profile");
    // Every profile, its serial kept in its family's prefix and widened to 19 of the broadest capitals.
    for (const QString& profile : profileNames())
        QTest::newRow(qPrintable(profile)) << profile;
}

void TestHeaderE2e::wholeTexts()
{
    QFETCH(QString, profile);
    DeviceConfig config;
    config.profile = profile;
    const QByteArray prefix = Device::setupFor(config).serial.left(5);
    config.serial = prefix + QByteArray("MWMWMWMWMWMWMWMWMWMW").left(19 - prefix.size());
    VirtualClock clock;
    SimulatedGateway gateway(clock, config);
    WorkingFolder folder(502);
    VirtualWindow driver(clock, gateway.transport());
    MainWindow* w = driver.window();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(driver.connect());
    VirtualWindow::takeBoxes();
    driver.click(QStringLiteral("Btn_Refresh"));
    auto* serial = widget<QLabel>(w, "label_SN");
    auto* type = widget<QLabel>(w, "label_Batterytype");
    QVERIFY(driver.runUntil([&] { return serial->text() == QString::fromLatin1(*config.serial); }, 20000));
    QVERIFY(!type->text().isEmpty());
    QCoreApplication::processEvents(); // the layout takes the new minimum
    for (QLabel* label : {serial, type}) {
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(label->contentsRect().width() >= needed,
                 qPrintable(QStringLiteral("%1: %2 px for \"%3\", which needs %4 px in %5")
                                .arg(label->objectName())
                                .arg(label->contentsRect().width())
                                .arg(label->text())
                                .arg(needed)
                                .arg(QFontInfo(label->font()).family())));
    }
}

QTEST_MAIN(TestHeaderE2e)
#include "tst_header_e2e.moc"
