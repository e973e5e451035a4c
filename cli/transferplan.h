#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/link/gatewaylink.h"
#include "core/status/systemstate.h"

// update firmware / update table: what goes to the device for a file, or why nothing may go. The file
// is refused for what the window refuses before a transfer (gui/views/update.cpp, mainwindow_update.cpp):
// a name that is not an image or table name, a CRC that does not match, a version that does not fit
// its byte, an image for another platform or for the section the device runs, a table too short to
// carry its version or made for another battery type.
namespace TransferPlan {

struct Plan
{
    int exitCode = 0; // ExitCode::Usage for a file that does not fit, ExitCode::File for a bad one
    QString error;    // empty: the transfer may start
    bool firmware = true;
    GatewayLink::FirmwareJob job; // firmware
    QByteArray tableStartFrame;   // table: start frame, CRC included
    QByteArrayList tablePackets;

    bool ok() const { return error.isEmpty(); }
    int packetCount() const { return firmware ? job.packets.size() : tablePackets.size(); }
};

// `fileName` as given (only its last part is read), `content` the file's bytes. Without a state only
// what the file says is checked (before connecting); with the state of a Refresh everything is, and
// the plan holds the frames to send.
Plan firmware(const QString& fileName, const QByteArray& content, const SystemState* state);
Plan table(const QString& fileName, const QByteArray& content, const SystemState* state);

} // namespace TransferPlan
