#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QIODevice;

// --trace: every frame and link event on stderr, one line each, with the local time of day:
//   12:03:04.567 -> 01 03 00 00 00 66 C5 E0     a frame sent to the gateway
//   12:03:04.610 <- 01 03 CC ...                bytes received from it
//   12:03:09.611 !! no answer within 5 s        a link event
class TraceWriter
{
public:
    explicit TraceWriter(QIODevice* device);

    void frame(const QDateTime& time, bool sent, const QByteArray& bytes);
    void event(const QDateTime& time, const QString& text);
    // At the current time.
    void frame(bool sent, const QByteArray& bytes) { frame(QDateTime::currentDateTime(), sent, bytes); }
    void event(const QString& text) { event(QDateTime::currentDateTime(), text); }

    // The lines, without their line feed.
    static QString frameLine(const QDateTime& time, bool sent, const QByteArray& bytes);
    // Line breaks in the text become blanks: one event, one line.
    static QString eventLine(const QDateTime& time, const QString& text);

private:
    void writeLine(const QString& line);

    QIODevice* m_device;
};
