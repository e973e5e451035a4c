#include "servicereport.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

#include "core/history/tableexport.h"
#include "core/report/reporttexts.h"
#include "core/status/batterytypes.h"
#include "core/status/statustexts.h"

#ifndef VEYRA_VERSION
#define VEYRA_VERSION "unknown"
#endif

namespace ServiceReport {

namespace {

constexpr int ValuesPerRow = 8;     // cells and temperatures, as the cells table pairs them
const QSize PictureSize(1600, 520); // pixels of a balance picture
constexpr int PictureWidth = 520;   // its width in the document: the text's width
constexpr int MaxBytesShown = 48;   // bytes of a link log entry written out

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

QString heading(int level, const QString& text)
{
    return QStringLiteral("<h%1>%2</h%1>").arg(level).arg(esc(text));
}

QString paragraph(const QString& text)
{
    return QStringLiteral("<p>%1</p>").arg(esc(text));
}

QString tableStart()
{
    return QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">");
}

QString itemTable(const DeviceOutput::Items& items)
{
    QString html = tableStart();
    for (const auto& item : items)
        html += QStringLiteral("<tr><td width=\"35%\">%1</td><td>%2</td></tr>")
                    .arg(esc(item.first), esc(item.second));
    return html + QStringLiteral("</table>");
}

QString rowTable(const QStringList& headers, const QList<QStringList>& rows)
{
    QString html = tableStart() + QStringLiteral("<tr>");
    for (const QString& header : headers)
        html += QStringLiteral("<th align=\"left\">%1</th>").arg(esc(header));
    html += QStringLiteral("</tr>");
    for (const QStringList& row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString& cell : row)
            html += QStringLiteral("<td>%1</td>").arg(esc(cell));
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// Rows of eight values, each led by the numbers of its first and last value.
QString valueTable(const QVector<int>& values)
{
    QList<QStringList> rows;
    for (int first = 0; first < values.size(); first += ValuesPerRow) {
        const int last = std::min(int(values.size()), first + ValuesPerRow);
        QStringList row{QStringLiteral("%1\u2013%2").arg(first + 1).arg(last)};
        for (int i = first; i < last; ++i)
            row << QString::number(values.at(i));
        while (row.size() < ValuesPerRow + 1)
            row << QString();
        rows << row;
    }
    QStringList headers{QString()};
    for (int i = 1; i <= ValuesPerRow; ++i)
        headers << QStringLiteral("+%1").arg(i - 1);
    return rowTable(headers, rows);
}

QString pictureName(int bms)
{
    return QStringLiteral("balance-%1.png").arg(bms);
}

QString linkBytes(const LinkLog::Entry& entry)
{
    if (entry.bytes.size() <= MaxBytesShown)
        return LinkLog::bytesText(entry);
    LinkLog::Entry shortened = entry;
    shortened.bytes = entry.bytes.left(MaxBytesShown);
    return LinkLog::bytesText(shortened) + QStringLiteral(" \u2026 (%1 bytes)").arg(entry.bytes.size());
}

} // namespace

Balance::Result balanceOf(const Input& input, const DeviceOutput::BmsReading& reading)
{
    const CellLayout layout = BatteryTypes::layout(input.state.batteryTypeName());
    const Balance::Reading cells = Balance::readingFromBlocks(
        reading.block, reading.upperBlock, layout, input.state.moduleCount, std::max(1, reading.index));
    return Balance::compute(cells, input.thresholds);
}

QImage balancePicture(const Balance::Result& balance, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot(190, 20, size.width() - 210, size.height() - 70);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(plot);
    if (balance.bars.isEmpty() || !balance.stack.valid())
        return image;

    // The scale: the stack's range with a margin, at least 20 mV.
    const double low = balance.stack.lowest.value;
    const double high = balance.stack.highest.value;
    const double margin = std::max(10.0, (high - low) * 0.2);
    const double bottom = low - margin;
    const double top = high + margin;
    auto yOf = [&](double mv) { return plot.bottom() - (mv - bottom) / (top - bottom) * plot.height(); };

    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    const int count = balance.bars.size();
    const double slot = plot.width() / count;
    int module = -1;
    bool shade = false;
    for (int i = 0; i < count; ++i) {
        const Balance::Bar& bar = balance.bars.at(i);
        if (bar.module != module) {
            module = bar.module;
            shade = !shade;
            painter.setPen(Qt::black);
            painter.drawText(QPointF(plot.left() + i * slot + 2, plot.bottom() + 28),
                             QStringLiteral("M%1").arg(module));
        }
        if (bar.mv == Balance::Missing)
            continue;
        const QRectF rect(plot.left() + i * slot + slot * 0.1, yOf(bar.mv), slot * 0.8,
                          plot.bottom() - yOf(bar.mv));
        painter.fillRect(rect, shade ? QColor(70, 120, 190) : QColor(120, 170, 225));
    }
    // The stack's maximum, minimum and mean.
    const struct
    {
        double mv;
        QColor colour;
        QString name;
    } lines[] = {{high, QColor(200, 40, 40), QStringLiteral("max %1").arg(int(high))},
                 {low, QColor(200, 120, 0), QStringLiteral("min %1").arg(int(low))},
                 {balance.stack.meanMv, QColor(40, 140, 40),
                  QStringLiteral("mean %1").arg(balance.stack.meanMv, 0, 'f', 0)}};
    for (const auto& line : lines) {
        painter.setPen(QPen(line.colour, 3, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), yOf(line.mv)), QPointF(plot.right(), yOf(line.mv)));
        painter.drawText(QRectF(0, yOf(line.mv) - 15, plot.left() - 8, 30), Qt::AlignRight | Qt::AlignVCenter,
                         line.name);
    }
    return image;
}

void fill(QTextDocument* document, const Input& input)
{
    using namespace ReportTexts;
    QString html = QStringLiteral("<html><body>") + heading(1, Title);
    html += itemTable({{Created, input.created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                       {Version, input.version},
                       {Gateway, input.gateway.isEmpty() ? NotConnected : input.gateway}});
    if (!input.notRead.isEmpty()) {
        html += heading(2, NotRead);
        for (const QString& line : input.notRead)
            html += paragraph(line);
    }

    html += heading(2, System);
    if (!input.stateRead) {
        html += paragraph(NoSystem);
    } else {
        html += itemTable(DeviceOutput::statusItems(input.state, input.configurationRead));
        html += heading(3, Warnings);
        html += input.state.warnings.isEmpty()
                    ? paragraph(NoWarnings)
                    : paragraph(DeviceOutput::joinedWarnings(input.state.warnings));
    }

    html += heading(2, Modules);
    if (input.modules.isEmpty())
        html += paragraph(NoModules);
    const DeviceOutput::BmsShape shape = DeviceOutput::bmsShape(input.state);
    for (const DeviceOutput::BmsReading& reading : input.modules) {
        html += heading(3, Module.arg(reading.index));
        html += itemTable(DeviceOutput::bmsItems(reading));
        html += heading(4, CellVoltages) + valueTable(DeviceOutput::cellVoltages(reading, shape));
        html += heading(4, CellTemperatures) + valueTable(DeviceOutput::cellTemperatures(reading, shape));
        const Balance::Result balance = balanceOf(input, reading);
        html += heading(4, BalanceHeading);
        QList<QStringList> rows;
        for (const Balance::ModuleRow& row : balance.modules) {
            if (!row.present())
                continue;
            rows << QStringList{
                QStringLiteral("M%1").arg(row.module),
                row.voltageMax.valid
                    ? QStringLiteral("%1 (C%2)").arg(row.voltageMax.value).arg(row.voltageMax.number)
                    : Missing,
                row.voltageMin.valid
                    ? QStringLiteral("%1 (C%2)").arg(row.voltageMin.value).arg(row.voltageMin.number)
                    : Missing,
                QString::number(row.deltaMv)};
        }
        html += rowTable({QStringLiteral("Module"), QStringLiteral("V max (mV)"),
                          QStringLiteral("V min (mV)"), QStringLiteral("\u0394 (mV)")},
                         rows);
        for (const QString& line : Balance::summaryLines(balance))
            html += paragraph(line);
        document->addResource(QTextDocument::ImageResource, QUrl(pictureName(reading.index)),
                              balancePicture(balance, PictureSize));
        html += QStringLiteral("<p><img src=\"%1\" width=\"%2\"></p>")
                    .arg(pictureName(reading.index))
                    .arg(PictureWidth);
    }

    html += heading(2, Events);
    if (input.events.isEmpty())
        html += paragraph(NoEvents);
    for (const EventSource& source : input.events) {
        html += heading(3, EventSourceHeading.arg(source.name).arg(source.rows.size()));
        html += rowTable(source.headers, source.rows);
    }

    html += heading(2, LinkHeading);
    html += paragraph(LinkLog::counterTexts(input.counters).join(QStringLiteral(", ")));
    if (input.linkEntries.isEmpty()) {
        html += paragraph(NoLinkEntries);
    } else {
        html += heading(3, LinkEntriesHeading.arg(input.linkEntries.size()));
        QList<QStringList> rows;
        for (const LinkLog::Entry& entry : input.linkEntries)
            rows << QStringList{LinkLog::timeText(entry.timeMs), LinkLog::kindText(entry), linkBytes(entry),
                                LinkLog::summary(entry)};
        html += rowTable({QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Bytes"),
                          QStringLiteral("Summary")},
                         rows);
    }
    html += QStringLiteral("</body></html>");
    document->setHtml(html);
}

bool writePdf(const Input& input, const QString& path, QString* error)
{
    auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QFileInfo(path).absoluteFilePath(), reason);
        return false;
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPointSize(8);
    document.setDefaultFont(font);
    fill(&document, input);
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setTitle(ReportTexts::Title);
        writer.setCreator(QStringLiteral("Veyra %1").arg(input.version));
        document.print(&writer);
    }
    if (file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QString programVersion()
{
    return QStringLiteral(VEYRA_VERSION);
}

QString defaultFileName(const QString& serial, const QDateTime& time)
{
    QString part = safeFileNamePart(serial.trimmed());
    if (part.isEmpty())
        part = ReportTexts::NoSerial;
    return ReportTexts::DefaultName.arg(part, time.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

} // namespace ServiceReport
