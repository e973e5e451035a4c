#pragma once

// The Export buttons of the window's pages: the user picks a file, the table is written to it.

#include <QList>
#include <QString>
#include <QStringList>

#include "core/history/records.h"

class QTableWidget;
class QWidget;

// Proposes `defaultName` (starting with a separator) in the desktop folder and writes `table` to the
// file the user chose (nothing when the dialog is cancelled).
void saveTable(QWidget* parent, const QTableWidget* table, const QString& defaultName);
// The same for a history table from the decoded rows it shows, under `headers`.
void saveRows(QWidget* parent, const QStringList& headers, const QList<HistoryRow>& rows,
              const QString& defaultName);
