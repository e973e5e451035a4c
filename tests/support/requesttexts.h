#pragma once

#include <QString>

// The requests the tool sends, as hex text with their CRC, written out byte for byte: what the tests expect
// to see on the wire. The program builds them from registers and values (core/protocol/frame.h); these
// literals are the bytes it has always sent, and tests/core/tst_frames.cpp holds the two against each
// other. Prefixes stop where a frame's variable part begins.
namespace Request {

// Main information: registers 0x0000..0x0065, then 0x0500..0x0518.
inline const QString MainInfoFirst = QStringLiteral("01 03 00 00 00 66 C5 E0");
inline const QString MainInfoSecond = QStringLiteral("01 03 05 00 00 19 84 CC");

// Installation settings, registers 0x0010..0x0012.
inline const QString ConfigRead = QStringLiteral("01 03 00 10 00 03 04 0E");

// The mode word "PROBE" and a NUL byte into registers 0x0100..0x0102.
inline const QString BmsModeWrite = QStringLiteral("01 10 01 00 00 03 06 50 52 4F 42 45 00 D3 B0");

// Parameter table: start frame, packets, confirmation.
inline const QString TableStartPrefix = QStringLiteral("01 10 04 00 00 05 0A");
inline const QString TableConfirm = QStringLiteral("01 03 04 00 00 09 84 FC");
inline const QString TablePacketPrefix = QStringLiteral("01 10 04 07 00");

// BMS information: status, data window.
inline const QString BmsInfoStatus = QStringLiteral("01 03 05 51 00 01 D5 17");
inline const QString BmsInfoData = QStringLiteral("01 03 05 58 00 41 04 E5");

// History: status, data window.
inline const QString HistoryStatus = QStringLiteral("01 03 05 A1 00 01 D5 24");
inline const QString HistoryData = QStringLiteral("01 03 05 A8 00 41 04 D6");

} // namespace Request
