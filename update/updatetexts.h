/*
 * Holds the user-visible sentences of both updates and the style sheets that colour them. The
 * inline constants are one shared object each, however many sources include the header. They are
 * built during static initialisation, so another global's initialiser should not rely on them.
 * Texts with %1, %2 or %3 are templates that the caller completes with arg().
 */
#pragma once

#include <QString>

// Messages and styles of the firmware and parameter-table updates, kept in one place.
namespace UpdateTexts {

// Declarations without a selector, handed straight to setStyleSheet, where each replaces the
// previous style. The loaders use red when nothing can be sent, blue for loaded data and green for
// a table that is already current.
inline const QString Red = QStringLiteral("color:red;");
inline const QString Green = QStringLiteral("color:green;");
inline const QString Blue = QStringLiteral("color:blue;");

// Firmware image choice (event box advice and status box).
inline const QString BmuNewVersion =
    QStringLiteral("There is new version for BMU Firmware,please update it. ");
// The advice sentences come in BMU and BMS pairs, so a change of meaning in one belongs in its
// partner too.
inline const QString BmsNewVersion =
    QStringLiteral("There is new version of BMS Firmware,please update it. ");
inline const QString BmuDownloadFromServer =
    QStringLiteral("Please download the new BMU Firmware from server,then update it! ");
inline const QString BmsDownloadFromServer =
    QStringLiteral("Please download the new BMS Firmware from server,then update it! ");
inline const QString BmuDownloadNew = QStringLiteral("Please download the new BMU Firmware,then update it! ");
inline const QString BmsDownloadNew = QStringLiteral("Please download the new BMS Firmware,then update it! ");
// Shown when the CRC text of the content differs from the one in the file name.
inline const QString ImageIncomplete =
    QStringLiteral("The firmware file is incomplete, please delete it from local folder '...//Data', then "
                   "re-download a new firmware from server.");
// Covers two cases: no file fits the device, or the fitting file passes its name check but is
// empty.
inline const QString DownloadFirmwareFirst = QStringLiteral("Please download the Firmware file firstly.");
inline const QString FirmwareLoaded = QStringLiteral("Load Firmware data successfully.");
// An image whose name carries a version the start frame cannot hold (one byte each).
inline const QString VersionTooLarge =
    QStringLiteral("The firmware file %1 has the version %2.%3, but main and sub version must each be 0 to "
                   "255. Please delete it from local folder '...//Data'.");
// Qt file dialog filter: the pattern in the parentheses does the selecting, the words before it
// are only for display.
inline const QString BinFilter = QStringLiteral("Bin file(*.bin)");

// Firmware transfer.
inline const QString FirmwareStarts = QStringLiteral("Firmware Starts to update.");
inline const QString NoResponse = QStringLiteral("No response, please try again.");
inline const QString Updating = QStringLiteral("Updating,please wait...");
inline const QString TransferError =
    QStringLiteral("Transferring Data Error,please double check the Wifi connection.");
inline const QString UpdateSuccessful = QStringLiteral("Update Successful!!!");
// For a BMS image, reaching the BMU is only the first half. The BMU then updates the BMS itself,
// which is why the next two texts ask for power and patience.
inline const QString BmsLoaded = QStringLiteral("Data has been loaded to BMU successfully!!");
inline const QString BmsKeepPowered =
    QStringLiteral("Please keep the system powering on, then BMU will start to update BMS.");
// The duration is fixed text, not worked out from the image size.
inline const QString BmsTakesLong = QStringLiteral("The process will take about 15 minutes.");
inline const QString UpdateFailure = QStringLiteral("Update failure, please try again.");
// The BMU restarts into the new image instead of answering the confirmation read: its running version
// tells whether the update took.
inline const QString WaitingForRestart =
    QStringLiteral("No confirmation from the BMU, it may be restarting. Checking its running version...");
// The running version goes in first and the wanted one second, since arg() fills the
// lowest-numbered marker first: V1.2-A then V1.3-A reads "still runs V1.2-A instead of V1.3-A".
inline const QString RestartedWithOldVersion = QStringLiteral("The BMU still runs %1 instead of %2.");

// Parameter table.
inline const QString TableNewVersion =
    QStringLiteral("There is new version for parameter table,please update it. ");
inline const QString TableLoaded = QStringLiteral("Load parameter table data successfully.");
// Shown when no table data was loaded and the running and new version labels hold the same text.
// If they differ, DownloadTableFirst appears instead.
inline const QString TableLatest = QStringLiteral("The parameter table has been latest.");
inline const QString DownloadTableFirst = QStringLiteral("Please download the parameter table file firstly.");
inline const QString TableDestroyed =
    QStringLiteral("File is destroyed,please download and try again. Or contact with our service partner.");
// A table too short to carry its version bytes (1057 and 1059).
inline const QString TableTooShort =
    QStringLiteral("The parameter table holds %1 bytes, too few to carry its version; at least %2 are "
                   "needed. Please download the parameter table file again.");
inline const QString TableStarts = QStringLiteral("Parameters table Starts to update.");
inline const QString UpdatingFailure = QStringLiteral("Updating failure, please try again!");
inline const QString TableTransferred = QStringLiteral("Data has transfered Successful!!!");
// Comes with the transfer message because the device still needs time after the last data has
// arrived.
inline const QString TableWait = QStringLiteral("Please wait about 2 minutes for updating done. ");

} // namespace UpdateTexts
