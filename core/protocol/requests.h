#pragma once

#include <QString>

// Every register block the tool touches on the BMU (unit 1). Fixed requests carry their CRC;
// variable ones are a prefix that the sender completes and closes with appendCrc().
namespace Request {

// Main information: registers 0x0000..0x0065, then 0x0500..0x0518.
inline const QString MainInfoFirst = QStringLiteral("01 03 00 00 00 66 C5 E0");
inline const QString MainInfoSecond = QStringLiteral("01 03 05 00 00 19 84 CC");

// Installation settings, registers 0x0010..0x0012.
inline const QString ConfigRead = QStringLiteral("01 03 00 10 00 03 04 0E");
inline const QString ConfigWritePrefix = QStringLiteral("01 10 00 10 00 03 06");

// BMS mode word, registers 0x0100..0x0102; its echo starts the repeated BMS information read.
inline const QString BmsModeWritePrefix = QStringLiteral("01 10 01 00 00 03 06");
// The mode word "PROBE" and a NUL byte: the next BMS information block carries cells 129..160.
inline const QString BmsModeWrite = QStringLiteral("01 10 01 00 00 03 06 50 52 4F 42 45 00 D3 B0");
inline const QString BmsModeEcho = QStringLiteral("01100100000381F4");

// Parameter table: start frame, packets, confirmation.
inline const QString TableStartPrefix = QStringLiteral("01 10 04 00 00 05 0A");
inline const QString TableConfirm = QStringLiteral("01 03 04 00 00 09 84 FC");
inline const QString TablePacketPrefix = QStringLiteral("01 10 04 07 00");

// BMS information: selector and command, status, data window.
inline const QString BmsInfoSelectPrefix = QStringLiteral("01 10 05 50 00 02 04 ");
inline const QString BmsInfoStatus = QStringLiteral("01 03 05 51 00 01 D5 17");
inline const QString BmsInfoData = QStringLiteral("01 03 05 58 00 41 04 E5");

// History: selector and command, status, data window.
inline const QString HistorySelectPrefix = QStringLiteral("01 10 05 A0 00 02 04 ");
inline const QString HistoryStatus = QStringLiteral("01 03 05 A1 00 01 D5 24");
inline const QString HistoryData = QStringLiteral("01 03 05 A8 00 41 04 D6");

// The command value written after a selector, and the status word that reports "ready".
inline const QString CommandSuffix = QStringLiteral(" 81 00");
constexpr quint8 ReadyHigh = 0x88;
constexpr quint8 ReadyLow = 0x01;
// The status word 88 02: the selector names nothing (no such log or module).
constexpr quint8 NothingThereLow = 0x02;

// BMU firmware: start frame, confirmation, packets.
inline const QString BmuFirmwareStartPrefix = QStringLiteral("01 10 05 F0 00 05 0A");
inline const QString BmuFirmwareConfirm = QStringLiteral("01 03 05 F0 00 09 85 33");
inline const QString BmuFirmwarePacketPrefix = QStringLiteral("01 10 05 F7 00");

// BMS firmware: start frame, confirmation, packets.
inline const QString BmsFirmwareStartPrefix = QStringLiteral("01 10 06 40 00 05 0A");
inline const QString BmsFirmwareConfirm = QStringLiteral("01 03 06 40 00 09 84 90");
inline const QString BmsFirmwarePacketPrefix = QStringLiteral("01 10 06 47 00");

} // namespace Request
