#pragma once

#include <QString>
#include <QStringList>

// Texts of the link log: its entries, counters and view.
namespace LinkLogTexts {

// Entries.
inline const QString Sent = QStringLiteral("sent");
inline const QString Received = QStringLiteral("received");
inline const QString Read = QStringLiteral("read 0x%1 \u00d7%2"); // address, registers
inline const QString Reply = QStringLiteral("reply %1 bytes");    // data bytes
inline const QString Write = QStringLiteral("write 0x%1 \u00d7%2");
inline const QString Echo = QStringLiteral("echo 0x%1 \u00d7%2");
inline const QString Exception = QStringLiteral("exception 0x%1 code %2"); // function, code, both hex
inline const QString OtherFrame = QStringLiteral("function 0x%1, %2 bytes");
inline const QString ShortFrame = QStringLiteral("%1 bytes");

// Counters.
inline const QString FramesSent = QStringLiteral("Frames sent: %1");
inline const QString Replies = QStringLiteral("Replies: %1");
inline const QString CrcErrors = QStringLiteral("CRC errors: %1");
inline const QString Timeouts = QStringLiteral("Timeouts: %1");
inline const QString Retries = QStringLiteral("Retries: %1");
inline const QString Reconnects = QStringLiteral("Reconnects: %1");

// View.
inline const QString Group = QStringLiteral("Link log");
inline const QStringList Columns{QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Bytes"),
                                 QStringLiteral("Summary")};
// In the order of LinkLog::Filter.
inline const QStringList Filters{QStringLiteral("Everything"), QStringLiteral("Frames only"),
                                 QStringLiteral("Events only"), QStringLiteral("Errors only")};
inline const QString Pause = QStringLiteral("Pause");
inline const QString Resume = QStringLiteral("Resume (%1 new)");
inline const QString Clear = QStringLiteral("Clear");
inline const QString Save = QStringLiteral("Save\u2026");
inline const QString Entries = QStringLiteral("%1 entries (the last %2 are kept)");
inline const QString SaveTitle = QStringLiteral("Save the link log");
inline const QString SaveFilter = QStringLiteral("Text files (*.txt)");
inline const QString DefaultName = QStringLiteral("Veyra-link-%1.txt"); // yyyyMMdd-HHmmss
inline const QString SaveFailed = QStringLiteral("The link log could not be saved.\n%1: %2");

} // namespace LinkLogTexts
