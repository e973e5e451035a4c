#pragma once

// The Update page: the firmware image and parameter table chosen from the data folder
// (core/update/firmwarechoice.h), their transfers, the firmware download from the update server
// (core/update/firmwaredownload.h) and the firmware file CRC check.
//
// Listens to the link's transfer signals (progress, stages, the BMU restart check, the outcome) and to
// its own download. The window calls showMainInformation() once each main information is shown, after
// the overview has rewritten the event box: the page's version advice goes below it.

#include <QString>

#include "core/update/firmwarechoice.h"
#include "gui/views/linkview.h"

class FirmwareDownload;

class UpdateView : public LinkView
{
    Q_OBJECT

public:
    explicit UpdateView(const ViewContext& context);
    ~UpdateView() override;

    void setBusy(bool busy) override;

    // Reloads the image of the chosen firmware type and the parameter table for the system just read.
    void showMainInformation();

    // The page's buttons and the firmware type list (MainWindow's designed slots forward here).
    void chooseFirmwareType(int index);
    void checkFirmwareFile();
    void sendFirmware();
    void startDownload();
    void sendTable();

    // The download bar: `received` of `total` bytes of the request under way.
    void showDownloadProgress(qint64 received, qint64 total);

    FirmwareDownload& download() const { return *m_download; }

signals:
    // The page takes (true) or gives back (false) every button of the window: a download runs, or a
    // transfer is about to start.
    void holdsButtons(bool held);

private:
    void loadFirmwareImage(int type);
    void loadParameterTable();
    void connectTransfers();
    void connectDownload();
    void showTransferStage(GatewayLink::Transfer transfer, GatewayLink::TransferStage stage);
    void showTransferFinished(const GatewayLink::TransferResult& result);
    void showListRead(const QStringList& missing, const QStringList& rejected, bool listEmpty);
    void showDownloadFinished(bool lastEmpty, int saved, const QStringList& skipped);
    void replaceLastStatusLine(const QString& text);
    void appendRedStatusLine(const QString& text);
    void setStatus(const QString& text, const QString& style);

    FirmwareDownload* m_download = nullptr;
    FirmwareChoice m_image;
    TableChoice m_table;
    // The newest parameter-table version of the data folder, as label_PT_New shows it.
    QString m_newestTable = QStringLiteral("V0.0");
    QString m_restartLog; // the status as it stood when the BMU restart check began
};
