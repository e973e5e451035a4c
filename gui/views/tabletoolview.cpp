// The Tool page's threshold table tool: a sheet of table values becomes a table file in the data folder.

#include "gui/views/tabletoolview.h"

#include "ui_mainwindow.h"

#include "core/platform/workbook/workbook.h"
#include "core/update/tabletool.h"
#include "core/update/updatetexts.h"
#include "gui/support/filedialog.h"
#include "gui/support/styles.h"

// Reads, converts and writes in that order; a step that fails shows its error in the result box
// and returns, so writeTableFile is reached only with a table that converted without error.
void TableToolView::loadSheet()
{
    const QString path = FileDialog::getOpenFileName(context().window, UpdateTexts::TableToolCaption,
                                                     QString(), UpdateTexts::TableToolFilter);
    // A cancelled dialog gives an empty path: the result box keeps its last message.
    if (path.isEmpty())
        return;

    QTextEdit* box = ui().textEdit_PT;
    // The style sheet colours the whole box, not just the appended text, so the old message is
    // cleared first.
    const auto report = [box](const QString& text, const QString& style) {
        box->clear();
        box->setStyleSheet(style);
        box->append(text);
    };

    const WorkbookReadResult sheet = createWorkbookReader()->read(path);
    if (!sheet.ok()) {
        report(UpdateTexts::TableToolUnreadable.arg(sheet.error), Styles::RedText);
        return;
    }
    const TableTool::TableFile table =
        TableTool::makeTableFile(sheet.rows, ui().comboBox_Bat_Type->currentText());
    if (!table.ok()) {
        report(table.error, Styles::RedText);
        return;
    }
    // Success is an empty string here, not an ok() as in the two steps before.
    const QString writeError = TableTool::writeTableFile(context().dataFolder, table.fileName, table.content);
    if (!writeError.isEmpty()) {
        report(writeError, Styles::RedText);
        return;
    }
    report(UpdateTexts::TableToolSaved.arg(table.fileName), Styles::GreenText);
}
