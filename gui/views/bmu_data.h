#pragma once

#include <QWidget>

class QTextEdit;

// Writes the BMU's warning state into the system status box of the overview page.
class BMU_Data : public QWidget
{
    Q_OBJECT

public:
    explicit BMU_Data(QWidget* parent = nullptr);

    void setEventBox(QTextEdit* box) { textEdit_BMU_Event = box; }
    // Shows the BMU's status word: "Normal" in green, or one red line per set warning bit.
    void showBmuWarnings(quint16 word);

private:
    QTextEdit* textEdit_BMU_Event = nullptr; // not owned
};
