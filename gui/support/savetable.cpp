// The Export buttons' save dialog and the table writer behind it.

#include "savetable.h"

#include <QObject>
#include <QStandardPaths>

#include "core/history/historytexts.h"
#include "gui/support/exporttable.h"
#include "gui/support/filedialog.h"

void saveTable(QWidget* parent, const QTableWidget* table, const QString& defaultName)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString fileName =
        FileDialog::getSaveFileName(parent, QObject::tr(HistoryTexts::SaveCaption), desktop + defaultName,
                                    QObject::tr(HistoryTexts::SaveFilter));
    exportTable(table, fileName);
}
