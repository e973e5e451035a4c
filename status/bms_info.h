#pragma once

#include <QWidget>

// BMS information page: the information table and the cell voltage and temperature table.
class BMS_Info : public QWidget
{
    Q_OBJECT

public:
    explicit BMS_Info(QWidget* parent = nullptr);
};
