#include "servicereport.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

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
    // The header row in <thead>: it is repeated at the top of every page the table continues on.
    QString html = tableStart() + QStringLiteral("<thead><tr>");
    for (const QString& header : headers)
        html += QStringLiteral("<th align=\"left\">%1</th>").arg(esc(header));
    html += QStringLiteral("</tr></thead>");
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
    double moduleLabelEnd = 0;
    for (int i = 0; i < count; ++i) {
        const Balance::Bar& bar = balance.bars.at(i);
        if (bar.module != module) {
            module = bar.module;
            shade = !shade;
            painter.setPen(Qt::black);
            // A module too narrow for its name after the one before keeps its shade, not its name.
            const QString name = QStringLiteral("M%1").arg(module);
            const double x = plot.left() + i * slot + 2;
            if (x >= moduleLabelEnd) {
                painter.drawText(QPointF(x, plot.bottom() + 28), name);
                moduleLabelEnd = x + painter.fontMetrics().horizontalAdvance(name) + 6;
            }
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
    // The labels beside the lines, moved apart where the lines are closer than a label is high (all
    // three are one line when every cell reads the same).
    constexpr double LabelHeight = 30;
    QVector<double> centres;
    for (const auto& line : lines)
        centres << yOf(line.mv);
    // Top to bottom on the picture: the maximum, the mean, the minimum.
    const QVector<double> ordered{centres.at(0), centres.at(2), centres.at(1)};
    const QVector<double> spread = spreadLabels(ordered, LabelHeight, LabelHeight / 2, size.height() - LabelHeight / 2);
    const double labelCentres[] = {spread.at(0), spread.at(2), spread.at(1)};
    int index = 0;
    for (const auto& line : lines) {
        painter.setPen(QPen(line.colour, 3, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), yOf(line.mv)), QPointF(plot.right(), yOf(line.mv)));
        const double centre = labelCentres[index++];
        painter.drawText(QRectF(0, centre - LabelHeight / 2, plot.left() - 8, LabelHeight),
                         Qt::AlignRight | Qt::AlignVCenter, line.name);
    }
    return image;
}

QVector<double> spreadLabels(const QVector<double>& centres, double height, double top, double bottom)
{
    QVector<double> placed = centres;
    // Down from the top, each at least `height` below the one before, then back up from the bottom
    // where that pushed the last ones past it.
    for (int i = 0; i < placed.size(); ++i) {
        placed[i] = std::max(placed[i], top);
        if (i > 0)
            placed[i] = std::max(placed[i], placed[i - 1] + height);
    }
    for (int i = placed.size() - 1; i >= 0; --i) {
        placed[i] = std::min(placed[i], bottom);
        if (i + 1 < placed.size())
            placed[i] = std::min(placed[i], placed[i + 1] - height);
    }
    return placed;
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

void keepRowsWhole(QTextDocument* document)
{
    const qreal pageHeight = document->pageSize().height();
    if (pageHeight <= 0)
        return;
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // Where a row's lines begin and end on the laid-out pages.
    const auto extent = [&](QTextTable* table, int row) {
        qreal top = std::numeric_limits<qreal>::max();
        qreal bottom = -1;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            const int end = cell.lastCursorPosition().position();
            for (QTextBlock block = cell.firstCursorPosition().block(); block.isValid() && block.position() <= end;
                 block = block.next()) {
                const QPointF origin = layout->blockBoundingRect(block).topLeft();
                const QTextLayout* lines = block.layout();
                for (int l = 0; l < lines->lineCount(); ++l) {
                    const QRectF line = lines->lineAt(l).rect().translated(origin);
                    top = std::min(top, line.top());
                    bottom = std::max(bottom, line.bottom());
                }
            }
        }
        return std::make_pair(top, bottom);
    };
    const auto pageOf = [&](qreal y) { return int(std::floor(y / pageHeight)); };
    // Each pass moves the first row that runs over a page break down to the next page, by giving the
    // row before it the rest of its page; a row higher than a page keeps its break.
    for (int passes = 0; passes < 10000; ++passes) {
        bool moved = false;
        for (QTextFrame* frame : document->rootFrame()->childFrames()) {
            auto* table = qobject_cast<QTextTable*>(frame);
            if (!table)
                continue;
            for (int row = table->format().headerRowCount() + 1; row < table->rows() && !moved; ++row) {
                const auto [top, bottom] = extent(table, row);
                if (bottom < 0 || pageOf(top) == pageOf(bottom - 1) || bottom - top >= pageHeight / 2)
                    continue;
                const auto [previousTop, previousBottom] = extent(table, row - 1);
                const qreal rest = (pageOf(top) + 1) * pageHeight - previousBottom;
                for (int column = 0; column < table->columns(); ++column) {
                    QTextTableCell cell = table->cellAt(row - 1, column);
                    QTextTableCellFormat format = cell.format().toTableCellFormat();
                    format.setBottomPadding(format.bottomPadding() + rest);
                    cell.setFormat(format);
                }
                moved = true;
            }
            if (moved)
                break;
        }
        if (!moved)
            return;
    }
}

namespace {
// The pages of a document laid out in pages at 96 dpi, each scaled to the writer's page, its number at
// the foot on the right (what print() does for a document it lays out itself).
void printPages(QTextDocument& document, QPdfWriter& writer, qreal margin)
{
    QPainter painter(&writer);
    const QSizeF pageSize = document.pageSize();
    const qreal scaleX = writer.width() / pageSize.width();
    const qreal scaleY = writer.height() / pageSize.height();
    const QFont numberFont(document.defaultFont(), &writer);
    const QFontMetricsF metrics(numberFont);
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0)
            writer.newPage();
        painter.save();
        painter.scale(scaleX, scaleY);
        const QRectF view(0, page * pageSize.height(), pageSize.width(), pageSize.height());
        painter.translate(0, -view.top());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        context.palette.setColor(QPalette::Text, Qt::black);
        layout->draw(&painter, context);
        painter.restore();
        const QString number = QString::number(page + 1);
        painter.setFont(numberFont);
        painter.drawText(QPointF(writer.width() - margin * scaleX - metrics.horizontalAdvance(number),
                                 writer.height() - margin * scaleY + metrics.ascent() + 5 * writer.logicalDpiY() / 72.0),
                         number);
    }
}
} // namespace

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
        // Laid out in pages here (as print() would lay out a copy: the writer's page, 2 cm within it),
        // so that the rows can be kept whole before the pages are printed.
        constexpr qreal LayoutDpi = 96;
        const QRectF page = writer.pageLayout().paintRect(QPageLayout::Point);
        QTextFrameFormat frame = document.rootFrame()->frameFormat();
        frame.setMargin(2 / 2.54 * LayoutDpi);
        document.rootFrame()->setFrameFormat(frame);
        document.setPageSize(QSizeF(page.width(), page.height()) * (LayoutDpi / 72));
        keepRowsWhole(&document);
        printPages(document, writer, frame.margin());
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
