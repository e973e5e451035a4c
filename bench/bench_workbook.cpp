// Reading saved history files back: time and peak memory of the workbook layer and of the whole
// translation (read, parse every row, decode every record), for an xlsx written by openpyxl and for
// our own tab-separated GB2312 export; LibreOffice's headless conversion of the same xlsx to csv,
// when it is installed, as the yardstick.
//
//   bench_workbook [--rows N] [--dir folder]
//
// The xlsx is written once per row count into the folder (default: the temporary folder) and reused.
// Each file is read in a child process of its own so that the peak memory is that file's.

#include "core/history/logtranslate.h"
#include "core/history/tableexport.h"
#include "core/platform/workbook/workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

namespace {

const char* const OpenpyxlScript = R"(
import datetime, sys
import openpyxl
rows, path = int(sys.argv[1]), sys.argv[2]
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("History")
ws.append(["Date&Time", "Code", "Description", "Log Data"])
start = datetime.datetime(2020, 12, 31, 23, 59, 59)
codes = [(0, "Power ON"), (2, "Events record"), (36, "Functional Safety Info"), (118, "System timing log")]
for i in range(rows):
    code, text = codes[i % len(codes)]
    data = " ".join("%02x" % ((i * 7 + k * 13) & 0xFF) for k in range(23)) + " "
    ws.append([start + datetime.timedelta(seconds=i), code, text, data])
wb.save(path)
)";

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"). The peak is read there rather than from
// getrusage, which carries the parent's peak over into a child started by exec.
qint64 statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

qint64 peakRssKb()
{
    return statusKb("VmHWM");
}

// Child: read one file and translate it as a BMU HV history; one result line on stdout.
int readOne(const QString& path)
{
    const qint64 rssBefore = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const WorkbookReadResult result = readWorkbook(path);
    const qint64 readMs = timer.elapsed();
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    const qint64 rssAfterRead = peakRssKb();
    qint64 characters = 0;
    for (int i = 1; i < result.rows.size(); ++i) {
        const std::optional<LogTranslate::TranslationRecord> record =
            LogTranslate::parseTranslationRow(result.rows.at(i));
        if (!record)
            return 1;
        for (const QString& text : LogTranslate::decodeBmuHvRecord(record->code, record->eventData))
            characters += text.size() + record->dateTime.size();
    }
    const qint64 totalMs = timer.elapsed();
    std::printf("%lld %lld %d %lld %lld %lld\n", static_cast<long long>(readMs),
                static_cast<long long>(totalMs), int(result.rows.size()), static_cast<long long>(rssBefore),
                static_cast<long long>(rssAfterRead), static_cast<long long>(peakRssKb()));
    return characters > 0 ? 0 : 1;
}

struct Measure
{
    bool ok = false;
    qint64 readMs = 0;
    qint64 totalMs = 0;
    int rows = 0;
    qint64 rssStartKb = 0;
    qint64 rssReadKb = 0;
    qint64 rssPeakKb = 0;
};

Measure measure(const QString& path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read"), path});
    Measure m;
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return m;
    const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '));
    if (fields.size() != 6)
        return m;
    m.ok = true;
    m.readMs = fields.at(0).toLongLong();
    m.totalMs = fields.at(1).toLongLong();
    m.rows = fields.at(2).toInt();
    m.rssStartKb = fields.at(3).toLongLong();
    m.rssReadKb = fields.at(4).toLongLong();
    m.rssPeakKb = fields.at(5).trimmed().toLongLong();
    return m;
}

void report(const char* label, const Measure& m)
{
    if (!m.ok) {
        std::printf("%-28s failed\n", label);
        return;
    }
    std::printf(
        "%-28s %7d rows  read %6lld ms  whole translation %6lld ms  peak RSS %6.1f MB (%.1f MB at start)\n",
        label, m.rows, static_cast<long long>(m.readMs), static_cast<long long>(m.totalMs),
        m.rssPeakKb / 1024.0, m.rssStartKb / 1024.0);
}

// Child: LibreOffice converting the xlsx to csv; wall time and the peak memory of its processes on
// stdout. Run from a child of its own so that the peak does not carry over this program's.
int runLibreOffice(const QString& xlsx)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return 1;
    QTemporaryDir out;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(soffice,
                  {QStringLiteral("-env:UserInstallation=file://") + out.filePath(QStringLiteral("profile")),
                   QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("csv"),
                   QStringLiteral("--outdir"), out.path(), xlsx});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return 1;
    const qint64 ms = timer.elapsed();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%lld %ld\n", static_cast<long long>(ms), usage.ru_maxrss);
    return 0;
}

// Wall time and peak memory of LibreOffice's conversion; 0 when it cannot run.
qint64 libreOfficeMs(const QString& xlsx, qint64& peakKb)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--office"), xlsx});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return 0;
    const QStringList fields =
        QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    peakKb = fields.value(1).toLongLong();
    return fields.value(0).toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--read"))
        return readOne(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--office"))
        return runLibreOffice(args.at(2));

    int rows = 100000;
    QString folder = QDir::tempPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--rows"))
            rows = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--dir"))
            folder = args.at(i + 1);
    }
    if (rows <= 0) {
        std::fprintf(stderr, "usage: bench_workbook [--rows N] [--dir folder]\n");
        return 2;
    }

    const QString xlsx = QDir(folder).filePath(QStringLiteral("veyra-bench-%1.xlsx").arg(rows));
    if (!QFileInfo::exists(xlsx)) {
        std::printf("writing %s with openpyxl ...\n", qPrintable(xlsx));
        std::fflush(stdout);
        QProcess python;
        python.setProcessChannelMode(QProcess::ForwardedChannels);
        python.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(OpenpyxlScript), QString::number(rows), xlsx});
        if (!python.waitForFinished(1200000) || python.exitCode() != 0) {
            std::fprintf(stderr, "openpyxl could not write the workbook (python3-openpyxl installed?)\n");
            QFile::remove(xlsx);
            return 1;
        }
    }

    // Our own export of the same rows.
    const WorkbookReadResult source = readWorkbook(xlsx);
    if (!source.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(source.error));
        return 1;
    }
    TableContent table;
    table.headers = source.rows.value(0);
    table.rows = source.rows.mid(1);
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("history export.xls"));
    TableExporter exporter;
    if (!exporter.write(text, table)) {
        std::fprintf(stderr, "%s\n", qPrintable(exporter.errorString()));
        return 1;
    }

    std::printf("%d data rows x 4 columns; xlsx %.1f MB, text export %.1f MB\n", rows,
                QFileInfo(xlsx).size() / 1048576.0, QFileInfo(text).size() / 1048576.0);
    const Measure xlsxMeasure = measure(xlsx);
    report("xlsx (openpyxl)", xlsxMeasure);
    report("tab-separated GB2312 .xls", measure(text));

    qint64 officeKb = 0;
    const qint64 officeMs = libreOfficeMs(xlsx, officeKb);
    if (officeMs > 0) {
        std::printf("%-28s %7s       convert %6lld ms  peak RSS %6.1f MB\n", "LibreOffice --convert-to csv",
                    "", static_cast<long long>(officeMs), officeKb / 1024.0);
        if (xlsxMeasure.ok)
            std::printf("whole xlsx translation / LibreOffice conversion: %.2f (target: at most 0.50)\n",
                        double(xlsxMeasure.totalMs) / double(officeMs));
    } else {
        std::printf("LibreOffice not installed: no comparison\n");
    }
    return 0;
}
