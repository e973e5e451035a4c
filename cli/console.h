#pragma once

#include <QString>

class QIODevice;

// The standard streams of veyra-cli as devices for the writers: results go to stdout only; messages,
// progress and the trace go to stderr. Opened on first use, unbuffered, never closed.
QIODevice* standardOutput();
QIODevice* standardError();

// "veyra-cli: <message>" and a line feed on `device` (nothing without one), or on stderr.
void writeMessage(QIODevice* device, const QString& message);
void printError(const QString& message);
