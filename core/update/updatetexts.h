#pragma once

#include <QString>

// Messages of the firmware and parameter-table updates, kept in one place (their colours are the
// window's: gui/support/styles.h).
namespace UpdateTexts {

// Firmware download from the update server (status box of the Update tab).
inline const QString ObtainingFileList = QStringLiteral("Obtaining file information. Please wait...");
inline const QString FileListObtained = QStringLiteral("Obtain file information success.");
inline const QString DownloadingFile = QStringLiteral("Downloading Firmware: %1 of %2. Please wait...");
inline const QString DownloadError = QStringLiteral("Download file occur error: %1");
inline const QString DownloadRetry = QStringLiteral("Trying to re-Download No.%1 time");
inline const QString DownloadFailure =
    QStringLiteral("Download failure, please check the internet connection. ");
inline const QString NothingDownloaded = QStringLiteral("Nothing be downloaded.");
inline const QString DownloadSuccess =
    QStringLiteral("Download firmware file success. Please connect the WiFi of battery system then click "
                   "'Update' to start updating Firmware!");
inline const QString LocalFirmwareLatest = QStringLiteral("The local Firmware have been latest.");
inline const QString ConnectAndRefresh =
    QStringLiteral("Please connect the WiFi of battery system and refresh the system info. Then choose 'BMU' "
                   "or 'BMS' to update the Firmware. ");
inline const QString InvalidUrl = QStringLiteral("Error: Invalid URL");
inline const QString UrlNotFtp = QStringLiteral("Error: URL must start with 'ftp:'");
inline const QString UrlWithoutPath = QStringLiteral("Error: URL has no path");
inline const QString CannotWriteFile = QStringLiteral("Error: Cannot write file %1: %2");
// Which file a failed download leaves out; a failed attempt keeps nothing of it.
inline const QString FileNotDownloaded =
    QStringLiteral("%1 was not downloaded; no partial file was left in the data folder.");
// A transfer that ended without error but shorter than the size the server announced.
inline const QString IncompleteTransfer = QStringLiteral("Received %1 of %2 bytes.");
inline const QString NoUpdateServer =
    QStringLiteral("No update server is configured: set host, user and password under [update] in "
                   "Data/veyra.ini.");
// A name of the server's file list that would lead out of the data folder or cannot be a file name.
inline const QString UnsafeName =
    QStringLiteral("Skipped %1 of the file list: only plain file names are downloaded.");
// Failures that asking again cannot mend: they end the download at once, in place of DownloadFailure.
// %1 is the user name of the account (quoted); the password is never shown.
inline const QString AccountRefused =
    QStringLiteral("The update server refused the account %1 set in Data/veyra.ini: check user and password "
                   "under [update].");
// %1 is the list file's path on the server.
inline const QString NoListFile = QStringLiteral("The update server has no list file %1.");
// A listed file the server does not have: the download goes on with the next one.
inline const QString FileNotOnServer =
    QStringLiteral("Skipped %1 of the file list: the update server does not have it.");
// The end of a download that skipped such files, in place of DownloadSuccess; a FileNotDownloaded line
// for each of them follows.
inline const QString NotEveryFileDownloaded =
    QStringLiteral("Download finished, but not every listed file could be downloaded.");

// Firmware image choice (event box advice and status box).
inline const QString BmuNewVersion =
    QStringLiteral("There is new version for BMU Firmware,please update it. ");
inline const QString BmsNewVersion =
    QStringLiteral("There is new version of BMS Firmware,please update it. ");
inline const QString BmuDownloadFromServer =
    QStringLiteral("Please download the new BMU Firmware from server,then update it! ");
inline const QString BmsDownloadFromServer =
    QStringLiteral("Please download the new BMS Firmware from server,then update it! ");
inline const QString BmuDownloadNew = QStringLiteral("Please download the new BMU Firmware,then update it! ");
inline const QString BmsDownloadNew = QStringLiteral("Please download the new BMS Firmware,then update it! ");
inline const QString ImageIncomplete =
    QStringLiteral("The firmware file is incomplete, please delete it from local folder '...//Data', then "
                   "re-download a new firmware from server.");
inline const QString DownloadFirmwareFirst = QStringLiteral("Please download the Firmware file firstly.");
inline const QString FirmwareLoaded = QStringLiteral("Load Firmware data successfully.");
// An image whose name carries a version the start frame cannot hold (one byte each).
inline const QString VersionTooLarge =
    QStringLiteral("The firmware file %1 has the version %2.%3, but main and sub version must each be 0 to "
                   "255. Please delete it from local folder '...//Data'.");
inline const QString BinFilter = QStringLiteral("Bin file(*.bin)");

// Firmware transfer.
inline const QString FirmwareStarts = QStringLiteral("Firmware Starts to update.");
inline const QString NoResponse = QStringLiteral("No response, please try again.");
inline const QString Updating = QStringLiteral("Updating,please wait...");
inline const QString TransferError =
    QStringLiteral("Transferring Data Error,please double check the Wifi connection.");
inline const QString UpdateSuccessful = QStringLiteral("Update Successful!!!");
inline const QString BmsLoaded = QStringLiteral("Data has been loaded to BMU successfully!!");
inline const QString BmsKeepPowered =
    QStringLiteral("Please keep the system powering on, then BMU will start to update BMS.");
inline const QString BmsTakesLong = QStringLiteral("The process will take about 15 minutes.");
inline const QString UpdateFailure = QStringLiteral("Update failure, please try again.");
// The BMU restarts into the new image instead of answering the confirmation read: its running version
// tells whether the update took.
inline const QString WaitingForRestart =
    QStringLiteral("No confirmation from the BMU, it may be restarting. Checking its running version...");
inline const QString RestartedWithOldVersion = QStringLiteral("The BMU still runs %1 instead of %2.");

// Parameter table.
inline const QString TableNewVersion =
    QStringLiteral("There is new version for parameter table,please update it. ");
inline const QString TableLoaded = QStringLiteral("Load parameter table data successfully.");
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
inline const QString TableWait = QStringLiteral("Please wait about 2 minutes for updating done. ");

// Threshold table tool (Tool tab): a sheet of table values becomes a table file in the data folder.
inline const QString TableToolCaption = QStringLiteral("选择Excel文件");
inline const QString TableToolFilter = QStringLiteral("Exel file(*.csv *.xls *.xlsx)");
inline const QString TableToolSaved = QStringLiteral("加密的阈值表导出成功, 文件名为：%1,已存入Data文件夹");
// Why a sheet gives no table file. Rows count from the first row of the sheet's used range.
// The workbook layer's own reason on the first line.
inline const QString TableToolUnreadable = QStringLiteral("%1\nNo file was written.");
inline const QString TableToolRowCount =
    QStringLiteral("The sheet has %1 rows, but a parameter table needs %2: %3 rows of values and a last row "
                   "that is not converted. No file was written.");
inline const QString TableToolOutOfRange = QStringLiteral(
    "Row %1, column %2: %3 does not fit a table value (-32768 to 65535). No file was written.");
inline const QString TableToolNotWhole =
    QStringLiteral("Row %1, column %2: %3 is not a whole number. No file was written.");
inline const QString TableToolLastWord =
    QStringLiteral("Row %1, column N: \"%2\" must be exactly four hex digits. No file was written.");
inline const QString TableToolVersion = QStringLiteral(
    "Row %1, column %2: the table version %3 must be a whole number from 0 to 255. No file was "
    "written.");
inline const QString TableToolUnknownType =
    QStringLiteral("Unknown battery type \"%1\". No file was written.");
inline const QString TableToolWriteFailed =
    QStringLiteral("The parameter table file %1 could not be written: %2");

} // namespace UpdateTexts
