#pragma once

// The Update page's firmware image and parameter table: which file of the data folder is chosen
// (core/update/firmwarechoice.h) and what the page shows of it. Writes to widgets of the main window
// that it does not own.

#include <QString>

#include "core/status/systemstate.h"
#include "core/update/firmwarechoice.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QTextEdit;

class Update
{
public:
    // The widgets it writes to or reads, in the order the window hands them over.
    struct Widgets
    {
        QLabel* labelMainVersion_FW;          // main version of the chosen image
        QLabel* labelSubVersion_FW;           // its sub version
        QLabel* label_APPVersion;             // its section letter
        QLabel* label_Current_MainVersion_FW; // running main version
        QLabel* label_Current_SubVersion_FW;  // running sub version
        QLabel* label_PT_New;                 // newest local parameter-table version
        QComboBox* comboBox;                  // firmware type: "BMU" or "BMS"
        QTextEdit* textEdit_BMU_Event;        // event box of the overview; version advice
        QTextEdit* textEdit_FW_Update;        // status box of the Update tab
        QProgressBar* progressBarFW;
        QProgressBar* progressBar_PT;
    };

    // `system` is what the connected system last reported (battery type, running versions); it
    // outlives this. `dataFolder`: the window's data folder (core/platform/datafolder.h), where images
    // and tables lie.
    Update(const Widgets& widgets, const SystemState* system, const QString& dataFolder);

    QString dataFolder() const { return m_dataFolder; }

    // Chooses the newest image of type 0 (BMU) or 1 (BMS) for the section that is not running, advises
    // on the versions and checks the image.
    void loadFirmwareImage(int type);
    // Chooses the newest parameter table for the battery type and prepares its packets.
    void loadParameterTable();

    // The chosen image's plan: its job, or why it may not go.
    const TransferPlan::Plan& firmwarePlan() const { return m_image.plan; }
    const TableChoice& table() const { return m_table; }

private:
    void setFirmwareStatus(const QString& text, const QString& style);

    Widgets w;
    const SystemState* m_system;
    QString m_dataFolder;
    FirmwareChoice m_image;
    TableChoice m_table;
    // The newest parameter-table version of the data folder, as label_PT_New shows it.
    QString m_newestTable = QStringLiteral("V0.0");
};
