#pragma once

#include <QObject>

// History decoding: turns 30-byte history records into table rows and BMS event rows.
class History : public QObject
{
    Q_OBJECT

public:
    explicit History(QObject* parent = nullptr);
};
