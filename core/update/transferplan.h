#pragma once

// What goes to the device for a firmware image or parameter-table file, or why nothing may go: the
// one check of a file before a transfer, for the window's Update page and veyra-cli's update firmware
// and update table alike. A file is refused for a name that is not an image or table name, no content,
// a CRC that does not match, a version that does not fit its byte, a table too short to carry its
// version, and (with the system's state) an image for another platform or for the section the device
// runs, or a table made for another battery type.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include "core/link/gatewaylink.h"
#include "core/status/systemstate.h"

namespace TransferPlan {

// Why a file may not go; the front ends map it (veyra-cli: to its exit code).
enum class Refusal
{
    None,
    NotAnImageName,     // not TYPE-PLATFORM-MAIN.SUB-SECTION-CRC.bin with TYPE BMU or BMS
    VersionTooLarge,    // a version part beyond one byte
    NoVersion,          // version 0.0
    NotATableName,      // not TYPE-TAB-SIZECODE-MAIN.SUB.bin
    NoContent,          // an empty image, or a table file without table bytes
    CrcMismatch,        // the image's CRC is not the one in its name, or the table's not the one stored
    TableTooShort,      // fewer than ParameterTable::MinimumBytes
    UnknownBatteryType, // the system's battery type has no firmware platform and no tables
    OtherPlatform,      // an image for another platform than the system's
    RunningSection,     // an image for the section the device runs now
    OtherBatteryType,   // a table for another battery type than the system's
    TableRunning,       // the table version the BMU runs already: nothing to send
    TableOlder,         // a table older than the one the BMU runs
};

struct Plan
{
    Refusal refusal = Refusal::None;
    QString error; // the refusal's words; empty: the transfer may start
    bool firmware = true;
    GatewayLink::FirmwareJob job; // firmware: start frame, packets and version, from the file alone
    QByteArray tableStartFrame;   // table: start frame, CRC included (needs the system's state)
    QByteArrayList tablePackets;

    bool ok() const { return refusal == Refusal::None; }
    int packetCount() const { return firmware ? job.packets.size() : tablePackets.size(); }
};

// `fileName` as given (only its last part is read), `content` the file's bytes. Without a state only
// what the file says is checked (veyra-cli before connecting); with the state of a Refresh everything
// is, and a table's plan holds its start frame.
Plan firmware(const QString& fileName, const QByteArray& content, const SystemState* state);
Plan table(const QString& fileName, const QByteArray& content, const SystemState* state);

} // namespace TransferPlan
