#pragma once

// The BMS pages of Diagnosis: Information (the BMS read, the module list, the information table with
// its fault grid, the module's labels, event box and gauge) and Cells Info (the cell voltage and
// temperature table laid out by battery type, and its export).
// Listens to: the session record's main information (module list, battery type and cells table
// layout) and configuration read-back (battery type); the link's BMS blocks, a block or a second round
// that came back incomplete, a module that is not ready, and a BMS read that got no answer.

#include <QString>
#include <QVector>

#include "gui/views/linkview.h"

class BmsView : public LinkView
{
    Q_OBJECT

public:
    explicit BmsView(const ViewContext& context);

    void setBusy(bool busy) override;

    // The designed buttons of the pages (MainWindow forwards their slots here).
    void read();
    void exportCells();

    // The battery type the cells table is laid out for (the view takes it from the record's main
    // information and configuration read-back).
    void setBatteryType(const QString& name) { m_batteryType = name; }
    // One-time set-up of the information table: captions, fault grid and legend.
    void setupInfoTable();
    // Columns, headers and look of the cells table, then its layout.
    void setupCellTable();
    // Captions, spans and cell numbers of the cells table for the current battery type; values are
    // cleared.
    void layoutCellTable();
    // A BMS information block into the labels, the event box, the gauge and both tables. `round` 1 is
    // a five-module system's second block: only its cells 129..160 are shown.
    void showBlock(const QByteArray& block, int round = 0);

private:
    void showMainInformation();
    void fillCellValues(const QVector<int>& voltages, const QVector<int>& temperatures, int round);
    void setValueItem(int row, int column, int value);
    // Paints the grid cells of the set level-3 warning bits red.
    void markFaultGrid(quint16 level3);

    QString m_batteryType;
};
