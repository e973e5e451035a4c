// Firmware transfer speed: a 256 KiB image sent by the real window to the simulator, whose every reply
// is delayed by a fixed latency. One packet is in flight at a time and the next one follows its
// acknowledgement after 10 ms, so the transfer cannot be faster than packets x (latency + 10 ms);
// the figure printed is how close it comes to that floor.
//
// Usage: bench_firmware [kib] [latency-ms]        (defaults 256 and 20; target ratio <= 1.03)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <random>

#include "core/update/firmwareimage.h"
#include "core/update/updatetexts.h"
#include "gui/mainwindow.h"
#include "gui/support/messagebox.h"

namespace {

constexpr double TargetRatio = 1.03;
constexpr int NextPacketMs = 10;

int fail(const char* what)
{
    std::fprintf(stderr, "bench_firmware: %s\n", what);
    return 2;
}

// Runs the event loop until `done` holds or `timeoutMs` pass. Unlike QTest::qWaitFor it never sleeps,
// so the window's 10 ms packet pacing is not stretched by the wait itself.
template <class Condition> bool waitFor(Condition done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(20);
    if (!done())
        loop.exec();
    return done();
}

QString statusText(MainWindow& w)
{
    return w.findChild<QTextEdit*>(QStringLiteral("textEdit_FW_Update"))->toPlainText();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int kib = args.value(1, QStringLiteral("256")).toInt();
    const int latencyMs = args.value(2, QStringLiteral("20")).toInt();
    // "shown": the window is shown on its Monitor tab, so the link log draws every frame of the transfer.
    const bool logShown = args.value(3) == QLatin1String("shown");
    if (kib <= 0 || latencyMs < 0)
        return fail("usage: bench_firmware [kib] [latency-ms] [shown]");

    // The simulator, its replies delayed by the latency.
    QTemporaryDir work;
    QProcess sim;
    sim.start(QStringLiteral(VEYRA_SIM_PATH),
              {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
               QStringLiteral("0"), QStringLiteral("--freeze"), QStringLiteral("--profile"),
               QStringLiteral("hv-kra"), QStringLiteral("--latency"), QString::number(latencyMs),
               QStringLiteral("--save-transfers"), work.filePath(QStringLiteral("received"))});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000))
        return fail("the simulator did not start");
    const QByteArray port = sim.readLine().trimmed();

    // A working folder with the gateway setting and one image for the section that is not running.
    QDir(work.path()).mkpath(QStringLiteral("Data"));
    QFile ini(work.filePath(QStringLiteral("Data/veyra.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return fail("cannot write the settings");
    ini.write("[gateway]\nhost=127.0.0.1\nport=" + port + "\n");
    ini.close();
    QByteArray image(kib * 1024, '\0');
    std::mt19937 random(1);
    for (char& byte : image)
        byte = static_cast<char>(random() & 0xFF);
    const QString name = QStringLiteral("BMU-P3-3.13-A-%1.bin").arg(Firmware::nameCrcText(image));
    QFile file(work.filePath(QStringLiteral("Data/") + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return fail("cannot write the image");
    file.close();
    QDir::setCurrent(work.path());

    MessageBox::setAutoAnswer(QMessageBox::Ok);
    MainWindow w;
    if (logShown) {
        auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        tabs->setCurrentWidget(w.findChild<QWidget*>(QStringLiteral("tab_Monitor")));
        w.resize(1280, 900);
        w.show();
    }
    auto* connectButton = w.findChild<QPushButton*>(QStringLiteral("Btn_ConnectTCP"));
    auto* sendButton = w.findChild<QPushButton*>(QStringLiteral("BtnSendFW"));
    connectButton->click();
    if (!waitFor([&] { return connectButton->text() == QLatin1String("Disconnect"); }, 6000))
        return fail("no connection");
    w.findChild<QPushButton*>(QStringLiteral("Btn_Refresh"))->click();
    if (!waitFor(
            [&] { return statusText(w).startsWith(UpdateTexts::FirmwareLoaded) && sendButton->isEnabled(); },
            10000))
        return fail("the image was not loaded");

    const int packets = static_cast<int>(Firmware::cutPackets(image).size());
    QElapsedTimer clock;
    clock.start();
    sendButton->click();
    if (!waitFor([&] { return statusText(w).contains(UpdateTexts::UpdateSuccessful); },
                 packets * (latencyMs + NextPacketMs) * 3 + 10000))
        return fail("the transfer did not complete");
    const double wallS = clock.elapsed() / 1000.0;

    QFile received(work.filePath(QStringLiteral("received/bmu-firmware.bin")));
    if (!received.open(QIODevice::ReadOnly) || received.readAll() != image)
        return fail("the simulator did not receive the image unchanged");

    const double floorS = packets * (latencyMs + NextPacketMs) / 1000.0;
    const double ratio = wallS / floorS;
    std::printf("image %d KiB, %d packets, latency %d ms\n", kib, packets, latencyMs);
    std::printf("wall time %.3f s, floor %.3f s, ratio %.4f (target <= %.2f: %s)\n", wallS, floorS, ratio,
                TargetRatio, ratio <= TargetRatio ? "met" : "missed");
    std::printf("per packet %.2f ms, of which %.2f ms above the floor\n", wallS * 1000 / packets,
                (wallS - floorS) * 1000 / packets);
    // For scripts/bench.sh.
    const char* key = logShown ? "firmware_shown" : "firmware";
    std::printf("BENCH %s_wall_s %.4f\nBENCH %s_floor_s %.4f\nBENCH %s_ratio %.4f\n", key, wallS, key, floorS,
                key, ratio);

    sim.terminate();
    sim.waitForFinished(3000);
    return ratio <= TargetRatio ? 0 : 1;
}
