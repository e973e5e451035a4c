#pragma once

#include <QString>

#include "core/history/tableexport.h"

class QTableWidget;

// The texts of a table widget: header labels (empty where a column has none) and cell texts (empty
// where a cell has no item).
TableContent tableContent(const QTableWidget* table);

// Writes `table` to `fileName` as tab-separated GB2312 text, then offers to open the file. An empty
// name (a cancelled dialog) does nothing. A file that cannot be written gives a warning naming it and
// the reason. Returns true when the file was written.
bool exportTable(const QTableWidget* table, const QString& fileName);

// The same for a history table from its decoded rows (as the History page holds them), without reading
// the table's cells back: the file is byte for byte the one exportTable writes for the table showing
// those rows under `headers`.
bool exportTable(const QStringList& headers, const QList<HistoryRow>& rows, const QString& fileName);
