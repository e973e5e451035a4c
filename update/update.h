#pragma once

#include <QWidget>

// Firmware images and parameter tables: choice, verification and packet lists.
class Update : public QWidget
{
    Q_OBJECT

public:
    explicit Update(QWidget* parent = nullptr);
};
