#include "exporttable.h"

#include <QDir>
#include <QTableWidget>

#include "core/history/historytexts.h"
#include "core/platform/logging.h"
#include "gui/support/desktop.h"
#include "gui/support/messagebox.h"

TableContent tableContent(const QTableWidget* table)
{
    TableContent content;
    const int columns = table->columnCount();
    const int rows = table->rowCount();
    for (int column = 0; column < columns; ++column) {
        const QTableWidgetItem* header = table->horizontalHeaderItem(column);
        content.headers.append(header ? header->text() : QString());
    }
    content.rows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        QStringList fields;
        fields.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            fields.append(item ? item->text() : QString());
        }
        content.rows.append(fields);
    }
    return content;
}

namespace {
// After a write: a warning naming the file and the reason, or the offer to open it.
bool reportExport(bool written, const TableExporter& exporter, const QString& fileName)
{
    if (!written) {
        MessageBox::warning(nullptr, QObject::tr(HistoryTexts::ExportFailedTitle),
                            QObject::tr(HistoryTexts::ExportFailed)
                                .arg(QDir::toNativeSeparators(fileName), exporter.errorString()));
        return false;
    }
    // The file keeps its encoding; what it could not hold is said, with the rows to look at.
    if (!exporter.replacementNote().isEmpty())
        MessageBox::warning(nullptr, QObject::tr(HistoryTexts::DoneTitle), exporter.replacementNote());
    if (MessageBox::question(nullptr, QObject::tr(HistoryTexts::DoneTitle),
                             QObject::tr(HistoryTexts::DoneQuestion),
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        Desktop::openFile(fileName);
    return true;
}
} // namespace

bool exportTable(const QTableWidget* table, const QString& fileName)
{
    if (fileName.isEmpty() || !table)
        return false;
    qCDebug(lcHistory) << "行，列数量" << table->rowCount() << table->columnCount();
    TableExporter exporter;
    const bool written = exporter.write(fileName, tableContent(table));
    return reportExport(written, exporter, fileName);
}

bool exportTable(const QStringList& headers, const QList<HistoryRow>& rows, const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    qCDebug(lcHistory) << "行，列数量" << rows.size() << headers.size();
    TableExporter exporter;
    const bool written = exporter.write(fileName, headers, rows);
    return reportExport(written, exporter, fileName);
}
