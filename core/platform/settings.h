#pragma once

#include <QString>

#include "core/status/balance.h"

// Where the tool finds the gateway and the update server, and the thresholds of the cell balance. Read from
// veyra.ini in the data folder (core/platform/datafolder.h); every key that is missing keeps its built-in
// default. The update server has no built-in account: user and password come from the file or stay empty.
struct AppSettings
{
    QString gatewayHost;
    quint16 gatewayPort = 0;
    QString updateHost;
    quint16 updatePort = 0;
    QString updateUser;
    QString updatePassword;
    // How far the cells of a module or of the stack may drift apart before the cell balance calls it
    // out, in mV (section [balance]).
    int balanceNoticeMv = Balance::DefaultNoticeMv;   // 50
    int balanceWarningMv = Balance::DefaultWarningMv; // 150

    static AppSettings defaults();
    static QString defaultPath(); // <data folder of the run>/veyra.ini
    static AppSettings load(const QString& iniPath = defaultPath());
};
