#pragma once

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Prints "shown <VmHWM in KiB>" and quits: the moment the start-up benchmark measures.
inline void reportShown()
{
    QByteArray peak = "0";
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').value(0);
        }
    }
    std::printf("shown %s\n", peak.constData());
    std::fflush(stdout);
    QCoreApplication::quit();
}
