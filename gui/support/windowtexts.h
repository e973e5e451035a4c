#pragma once

#include <QString>

// Fixed texts of the window, kept in one place (its colours and style sheets are in gui/support/styles.h).
namespace WindowTexts {

inline const QString LegalNotice =
    QStringLiteral("Copyright \u00A9 2026 Solvik Energy Storage. All rights reserved.");

} // namespace WindowTexts

// Gateway link messages and captions.
namespace LinkTexts {
inline const char* const Connect = "Connect";
inline const char* const Disconnect = "Disconnect";
inline const char* const BoxTitle = "information";
inline const char* const Connected = "Connection successfully!";
inline const char* const ConnectFailed = "Connection failed!";
// Three automatic reconnections in a row failed.
inline const char* const ConnectionLost =
    "The connection to the gateway was lost and could not be restored. Press Connect to try again.";
// A Refresh or BMS information read got no answer at all before its guard time ended.
inline const QString NoAnswer = QStringLiteral("No answer from the battery system.");
} // namespace LinkTexts
