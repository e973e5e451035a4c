#pragma once

#include <QString>

// Where the tool finds the gateway and the update server. Read from veyra.ini in the data folder
// (platform/datafolder.h); every key that is missing keeps its built-in default. The update server
// has no built-in account: user and password come from the file or stay empty.
struct AppSettings
{
    QString gatewayHost;
    quint16 gatewayPort = 0;
    QString updateHost;
    quint16 updatePort = 0;
    QString updateUser;
    QString updatePassword;

    static AppSettings defaults();
    static QString defaultPath(); // <data folder of the run>/veyra.ini
    static AppSettings load(const QString& iniPath = defaultPath());
};
