#pragma once

// What the Update page offers to send, chosen from the data folder for the connected system: the
// newest firmware image of a type for the section the device does not run, and the newest parameter
// table for its battery type. Both are checked by the transfer plan (core/update/transferplan.h), as
// veyra-cli checks the file it is given.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include "core/status/systemstate.h"
#include "core/update/firmwareimage.h"
#include "core/update/transferplan.h"

struct FirmwareChoice
{
    bool platformKnown = false;       // the battery type has a firmware platform; nothing else is set without
    bool knownType = false;           // type 0 (BMU) or 1 (BMS)
    Firmware::RunningVersion running; // what the system runs of that type
    QString advice;                   // a version advice line for the event box, or empty
    int main = 0;                     // the chosen image's version, 0.0 when none is chosen
    int sub = 0;
    QString section;         // its section letter; empty when none is chosen
    QString fileName;        // empty: no image of the folder fits
    TransferPlan::Plan plan; // the chosen image checked: what to send, or why it may not go

    // Chooses the image of type 0 (BMU) or 1 (BMS), `typeText` as the page names the type.
    static FirmwareChoice choose(const QString& dataFolder, int type, const QString& typeText,
                                 const SystemState& state);
    // The status line: loaded, or why the image may not go.
    QString statusText() const;
};

struct TableChoice
{
    bool anyTable = false;  // the folder holds a table for the battery type
    QString newestVersion;  // the newest of them ("V1.5"), when there is any
    int newerFiles = 0;     // tables newer than the one the system runs
    QString fileName;       // the newest table newer than the running one; empty when none
    QByteArray fileContent; // its file
    QByteArray data;        // the table without its CRC
    QByteArrayList packets; // 128-byte packets

    static TableChoice choose(const QString& dataFolder, const SystemState& state);
    // The chosen table checked against the system as it stands now.
    TransferPlan::Plan plan(const SystemState& state) const
    {
        return TransferPlan::table(fileName, fileContent, &state);
    }
};
