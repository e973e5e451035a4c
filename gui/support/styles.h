#pragma once

// Colours, fonts and style sheets of the window, in one place (the texts are in the *Texts namespaces).

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace Styles {

// ---------------------------------------------------------------- frame: buttons, tabs, status line

// A push button that can be pressed, and one that waits while the link is busy.
inline const QString ActiveButton = QStringLiteral(
    "QPushButton{font-family:'Arial';font-size:18px;font-weight:bold;background-color:black;color: white;"
    "border-radius: 10px;  border: 2px groove gray; border-style: outset;}"
    "QPushButton:hover{font-size:22px;background-color:white; color: black;}"
    "QPushButton:pressed{background-color:rgb(85, 170, 255);border-style: inset; }");

inline const QString BusyButton = QStringLiteral(
    "QPushButton{font-family:'Arial';font-size:18px;font-weight:bold;background-color:gray;color: white;"
    "border-radius: 10px;  border: 2px groove gray; border-style: outset;}");

// Disabled tabs take no room and show no caption (the pages that stay built but cannot be reached).
inline const QString HiddenTab = QStringLiteral("QTabBar::tab:disabled {width: 0; color: transparent;}");

// The status line's items without frames.
inline const QString StatusBarItems = QStringLiteral("QStatusBar::item{border: 0px}");

inline const QString ComboBox = QStringLiteral(
    "QComboBox{border: 1px solid gray;border-radius: 3px;padding: 1px 2px 1px 2px;min-width: 9em; }"
    "QComboBox::drop-down {subcontrol-origin: padding;subcontrol-position: top right;border-left-width: 1px;"
    "border-left-color: darkgray;border-left-style: solid;border-top-right-radius: 3px;"
    "border-bottom-right-radius: 3px;}QComboBox QAbstractItemView::item {height: 25px;}"
    "QListView::item {background: white;}QListView::item:hover {background: #BDD7FD;}");

inline const QString GroupBox = QStringLiteral(
    "QGroupBox{background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 #c3c3c3, stop: 1 "
    "#FFFFFF);"
    "border: 2px solid gray;border-style: outset;border-radius: 5px;margin-top: 4ex;}"
    "QGroupBox::title {subcontrol-origin: margin;padding: 0px 5px 0px 5px;position: relative;left: 10px;}");

// ---------------------------------------------------------------- result tables (every page's)

inline const QString TableHeader = QStringLiteral("QHeaderView::section{background:skyblue;}");
inline const QString TableSelection = QStringLiteral("selection-background-color:lightblue;");

// Tables whose rows alternate in colour (the events table, the translated logs).
inline QPalette alternateRows()
{
    return QPalette(Qt::gray);
}

// A line of an event or status box that reports a failure or a warning.
inline const QColor FailureLine = QColor(Qt::red);

// ---------------------------------------------------------------- System Info page

// The BMU event box's text when the status word is clear, and the Setup's success (its warnings are
// FailureLine).
inline const QColor StatusNormal = QColor(QStringLiteral("green"));

// ---------------------------------------------------------------- BMS pages (Information, Cells Info)

// The BMS event box.
inline const QString BmsEventsNormal = QStringLiteral("color:green;");
inline const QString BmsEventsWarning = QStringLiteral("color:red;");

// Header cells of the cells table (light sky blue), the fault grid's clear and set bits, its text.
inline const QColor CellHeader = QColor(135, 206, 250);
inline const QColor FaultClear = QColor(0, 170, 0);
inline const QColor FaultSet = QColor(190, 0, 0);
inline const QColor FaultText = QColor(255, 255, 255);

// The fault grid's and the legend's font: Arial, 14 points, bold (weight 75).
inline QFont faultGridFont()
{
    return QFont(QStringLiteral("Arial"), 14, 75);
}

// ---------------------------------------------------------------- Update and Tool pages

// The colour of a status box's text (the firmware status box, the table tool's result box).
inline const QString RedText = QStringLiteral("color:red;");     // a refusal or failure
inline const QString GreenText = QStringLiteral("color:green;"); // done
inline const QString BlueText = QStringLiteral("color:blue;");   // under way, or loaded and ready

} // namespace Styles
