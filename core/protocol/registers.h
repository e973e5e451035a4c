#pragma once

#include <QByteArray>
#include <QtGlobal>

// The BMU's register map (unit 1) as the tool uses it: where each block starts and how many 16-bit
// registers it spans. The frames themselves are built from these by Frame:: (core/protocol/frame.h).
namespace Registers {

struct Block
{
    quint16 address;
    quint16 count; // registers, two bytes each
};

// Main information: registers 0x0000..0x0065, then 0x0500..0x0518.
constexpr Block MainInfoFirst{0x0000, 0x66};
constexpr Block MainInfoSecond{0x0500, 0x19};

// Installation settings, registers 0x0010..0x0012: inverter, module count, battery type, grid, phase and
// a reserved byte.
constexpr Block Settings{0x0010, 3};
constexpr int SettingsBytes = 2 * Settings.count;

// BMS mode word, registers 0x0100..0x0102; its echo starts the repeated BMS information read.
constexpr Block BmsMode{0x0100, 3};
// The mode word "PROBE" and a NUL byte: the next BMS information block carries cells 129..160.
inline const QByteArray ModeWordProbe = QByteArray("PROBE\0", 6);

// BMS information: selector and command, status, data window.
constexpr Block BmsInfoSelect{0x0550, 2};
constexpr Block BmsInfoStatus{0x0551, 1};
constexpr Block BmsInfoData{0x0558, 0x41};

// History: selector and command, status, data window.
constexpr Block HistorySelect{0x05A0, 2};
constexpr Block HistoryStatus{0x05A1, 1};
constexpr Block HistoryData{0x05A8, 0x41};

// The command value written after a selector (and in a transfer's start block) that starts the work.
constexpr quint16 StartCommand = 0x8100;
// The status word 88 01: ready.
constexpr quint8 ReadyHigh = 0x88;
constexpr quint8 ReadyLow = 0x01;
// The status word 88 02: the selector names nothing (no such log or module).
constexpr quint8 NothingThereLow = 0x02;

// Transfers: a start block of five registers, read back as nine for the confirmation, and packets
// written from the start block's address + 7.
constexpr quint16 StartRegisters = 5;
constexpr quint16 ConfirmRegisters = 9;
constexpr quint16 PacketOffset = 7;

// Parameter table.
constexpr quint16 TableStart = 0x0400;
// BMU firmware.
constexpr quint16 BmuFirmwareStart = 0x05F0;
// BMS firmware (the BMU's BMS image store).
constexpr quint16 BmsFirmwareStart = 0x0640;

} // namespace Registers
