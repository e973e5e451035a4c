#pragma once

#include <QByteArray>
#include <QWidget>

class QTextEdit;

// Writes the BMU's warning state into the system status box of the overview page.
class BMU_Data : public QWidget
{
    Q_OBJECT

public:
    explicit BMU_Data(QWidget* parent = nullptr);

    void setEventBox(QTextEdit* box) { textEdit_BMU_Event = box; }
    // The main-information block the status word is read from (the window's info buffer).
    void setInfoBuffer(const QByteArray* info) { infoBytes = info; }

    // Shows the status word of the main-information block: "Normal" in green, or one red line
    // per set warning bit.
    void showBmuWarnings();

private:
    QTextEdit* textEdit_BMU_Event = nullptr; // not owned
    const QByteArray* infoBytes = nullptr;   // not owned
};
