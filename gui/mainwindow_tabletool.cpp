// The threshold table tool of the Tool tab: a parameter table kept as a sheet becomes a table file in
// the data folder. Reading the sheet is the workbook layer's, the conversion TableTool's; this slot
// asks for the file and reports in textEdit_PT.

#include "gui/mainwindow.h"

#include "ui_mainwindow.h"

#include "gui/support/filedialog.h"
#include "core/platform/workbook/workbook.h"
#include "core/update/tabletool.h"
#include "gui/views/update.h"
#include "core/update/updatetexts.h"

void MainWindow::on_Btn_PT_Load_clicked()
{
    const QString path = FileDialog::getOpenFileName(this, UpdateTexts::TableToolCaption, QString(),
                                                     UpdateTexts::TableToolFilter);
    if (path.isEmpty())
        return;

    QTextEdit* box = ui->textEdit_PT;
    const auto report = [box](const QString& text, const QString& style) {
        box->clear();
        box->setStyleSheet(style);
        box->append(text);
    };

    const WorkbookReadResult sheet = createWorkbookReader()->read(path);
    if (!sheet.ok()) {
        report(UpdateTexts::TableToolUnreadable.arg(sheet.error), UpdateTexts::Red);
        return;
    }
    const TableTool::TableFile table =
        TableTool::makeTableFile(sheet.rows, ui->comboBox_Bat_Type->currentText());
    if (!table.ok()) {
        report(table.error, UpdateTexts::Red);
        return;
    }
    const QString writeError = TableTool::writeTableFile(updater->dataFolder(), table.fileName, table.content);
    if (!writeError.isEmpty()) {
        report(writeError, UpdateTexts::Red);
        return;
    }
    report(UpdateTexts::TableToolSaved.arg(table.fileName), UpdateTexts::Green);
}
