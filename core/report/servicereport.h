#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/linklog/linklog.h"
#include "core/status/balance.h"
#include "core/status/deviceoutput.h"
#include "core/status/systemstate.h"

class QTextDocument;

// The service report: one PDF with everything support asks for. Made from what the window or the
// command-line client has read; a part with nothing read says so in one line.
namespace ServiceReport {

struct EventSource
{
    QString name; // "BMU", "BMS1" ...
    QStringList headers;
    QList<QStringList> rows;
};

struct Input
{
    QDateTime created;
    QString version;
    QString gateway; // host:port, empty when not connected
    bool stateRead = false;
    SystemState state;
    bool configurationRead = false;
    QList<DeviceOutput::BmsReading> modules; // every BMS read, in the order of their numbers
    Balance::Thresholds thresholds;
    QList<EventSource> events;
    LinkLog::Counters counters;
    QList<LinkLog::Entry> linkEntries; // the newest last
    // What the session could not read, in words ("BMS 2: the information was not received
    // completely"): the report says so near its top.
    QStringList notRead;
};

constexpr int LinkEntries = 200; // link log entries a report holds

// The balance of one BMS read, as the Balance page computes it.
Balance::Result balanceOf(const Input& input, const DeviceOutput::BmsReading& reading);
// Every cell as a bar, modules side by side, the stack's maximum, minimum and mean as lines.
QImage balancePicture(const Balance::Result& balance, const QSize& size);

// The document: its text and, as image resources, the balance pictures.
void fill(QTextDocument* document, const Input& input);
// Writes the PDF (A4, page numbers at the foot); false with `error` ("<file>: <reason>") when it cannot
// be written.
bool writePdf(const Input& input, const QString& path, QString* error);

// The program's version, as the report names it.
QString programVersion();

// Veyra-report-<serial>-<yyyyMMdd-HHmm>.pdf, the serial made safe for a file name.
QString defaultFileName(const QString& serial, const QDateTime& time);

} // namespace ServiceReport
