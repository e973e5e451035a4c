// The Export buttons' save dialog and the table writer behind it.

#include "savetable.h"

#include <QObject>
#include <QStandardPaths>

#include "core/history/historytexts.h"
#include "gui/support/exporttable.h"
#include "gui/support/filedialog.h"

namespace {
// The folder and the name are joined without adding a separator, so `defaultName` has to bring its
// own: "/home/u/Desktop" and "/log.txt" give "/home/u/Desktop/log.txt". The result is empty when
// the user cancels.
QString chooseFile(QWidget* parent, const QString& defaultName)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return FileDialog::getSaveFileName(parent, QObject::tr(HistoryTexts::SaveCaption), desktop + defaultName,
                                       QObject::tr(HistoryTexts::SaveFilter));
}
} // namespace

void saveTable(QWidget* parent, const QTableWidget* table, const QString& defaultName)
{
    // A cancelled dialog needs no check here, since exportTable() returns at once on an empty
    // name.
    exportTable(table, chooseFile(parent, defaultName));
}

void saveRows(QWidget* parent, const QStringList& headers, const QList<HistoryRow>& rows,
              const QString& defaultName)
{
    exportTable(headers, rows, chooseFile(parent, defaultName));
}
