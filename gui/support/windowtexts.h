#pragma once

#include <QString>

// Style sheets and fixed texts of the window, kept in one place.
namespace WindowTexts {

inline const QString ActiveButtonStyle = QStringLiteral(
    "QPushButton{font-family:'Arial';font-size:18px;font-weight:bold;background-color:black;color: white;"
    "border-radius: 10px;  border: 2px groove gray; border-style: outset;}"
    "QPushButton:hover{font-size:22px;background-color:white; color: black;}"
    "QPushButton:pressed{background-color:rgb(85, 170, 255);border-style: inset; }");

inline const QString BusyButtonStyle = QStringLiteral(
    "QPushButton{font-family:'Arial';font-size:18px;font-weight:bold;background-color:gray;color: white;"
    "border-radius: 10px;  border: 2px groove gray; border-style: outset;}");

inline const QString HiddenTabStyle = QStringLiteral("QTabBar::tab:disabled {width: 0; color: transparent;}");

inline const QString ComboBoxStyle = QStringLiteral(
    "QComboBox{border: 1px solid gray;border-radius: 3px;padding: 1px 2px 1px 2px;min-width: 9em; }"
    "QComboBox::drop-down {subcontrol-origin: padding;subcontrol-position: top right;border-left-width: 1px;"
    "border-left-color: darkgray;border-left-style: solid;border-top-right-radius: 3px;"
    "border-bottom-right-radius: 3px;}QComboBox QAbstractItemView::item {height: 25px;}"
    "QListView::item {background: white;}QListView::item:hover {background: #BDD7FD;}");

inline const QString GroupBoxStyle = QStringLiteral(
    "QGroupBox{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 #c3c3c3, stop: 1 #FFFFFF);"
    "border: 2px solid gray;border-style: outset;border-radius: 5px;margin-top: 4ex;}"
    "QGroupBox::title {subcontrol-origin: margin;padding: 0px 5px 0px 5px;position: relative;left: 10px;}");

// Rows the events table starts with (it grows when one Read brings more event rows).
constexpr int EventTableRows = 250;

inline const QString TableHeaderStyle = QStringLiteral("QHeaderView::section{background:skyblue;}");
inline const QString TableSelectionStyle = QStringLiteral("selection-background-color:lightblue;");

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
