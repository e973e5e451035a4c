#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/status/systemstate.h"
#include "core/update/firmwareimage.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QTextEdit;

// Firmware images and parameter tables: which file of the data folder to send, its check, its
// packets and its start frame. Writes to widgets of the main window that it does not own.
class Update : public QWidget
{
    Q_OBJECT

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

    // `system` is what the connected system last reported (battery type, running versions); the
    // window keeps it up to date. `dataFolder`: the window's data folder (core/platform/datafolder.h),
    // where images and tables lie.
    Update(const Widgets& widgets, const SystemState* system, const QString& dataFolder,
           QWidget* parent = nullptr);

    QString dataFolder() const { return m_dataFolder; }

    // Chooses the newest image of type 0 (BMU) or 1 (BMS) for the section that is not running, advises
    // on the versions, checks the image against the CRC in its name and cuts it into packets.
    void loadFirmwareImage(int type);
    // Chooses the newest parameter table for the battery type and prepares its packets.
    void loadParameterTable();
    // startFrame_FW (CRC included) from the firmware type, the chosen image and firmwareLength;
    // empty when no image is loaded.
    void buildFirmwareStartFrame();
    // startFrame_PT (CRC included); empty for an unknown battery type or a table too short.
    void buildTableStartFrame();

    // Firmware: the loaded image and the transfer's start frame.
    QByteArrayList list_FW;    // 128-byte packets
    qint32 firmwareLength = 0; // bytes of the loaded image; 0 when none
    QString str_FW_CRC;        // CRC text of the chosen file name
    QByteArray startFrame_FW;
    Firmware::Target firmwareTarget = Firmware::Target::Bmu; // where startFrame_FW sends the image
    QString firmwareVersion; // "V3.13-A": what the BMU runs once startFrame_FW's image took

    // Parameter table: the loaded table and the transfer's start frame.
    QByteArray arrayData_PT; // the table without its CRC
    QString str_PT_CRC;      // the CRC stored after it, four hex digits in stored order
    QByteArrayList list_PT;
    QByteArray startFrame_PT;

private:
    void discardFirmware();
    void setFirmwareStatus(const QString& text, const QString& style);

    QStringList dataFiles() const;
    QByteArray readDataFile(const QString& name) const;

    Widgets w;
    const SystemState* m_system;
    QString m_dataFolder;
    // The image loadFirmwareImage chose: its version and section (0.0 and none while nothing is chosen).
    int m_imageMain = 0;
    int m_imageSub = 0;
    QString m_imageSection;
    // The newest parameter-table version of the data folder, as label_PT_New shows it.
    QString m_newestTable = QStringLiteral("V0.0");
};
