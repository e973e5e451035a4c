#pragma once

#include "devicerequests.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <random>

class QTcpSocket;
class RegisterBank;

// How the link misbehaves when asked to. Every random choice comes from generators seeded with `seed`,
// restarted for each connection, so a given request sequence always meets the same faults.
struct FaultOptions
{
    int latencyMs = 0;       // delay before each reply
    double dropRate = 0;     // probability of no reply at all
    double corruptRate = 0;  // probability of a reply with a bad CRC
    double strayRate = 0;    // probability of one stray byte sent just before a reply
    bool split = false;      // each reply in 1..3 segments a few ms apart
    bool splitBytes = false; // each reply one byte at a time
    bool merge = false;      // hold a reply back and send it together with the next one
    bool doubled = false;    // send every reply twice, back to back
    // Requests picked by their first bytes: the n-th such request of a connection gets no reply, or
    // every such request is refused with an exception code.
    struct DropRule
    {
        QByteArray prefix;
        int nth = 0;
    };
    struct RefuseRule
    {
        QByteArray prefix;
        quint8 code = 0;
    };
    QList<DropRule> dropReplies;
    QList<RefuseRule> refusals;
    int mergeHoldMs = 300;   // a held reply goes out alone after this long
    int disconnectAfter = 0; // close the connection after this many replies (0 = never)
    quint32 seed = 1;
};

// Upper-case hex, bytes separated by blanks: "01 03 00 00 00 66 C5 E0".
QString hexText(const QByteArray& bytes);

// One connected client: parses its requests, answers them from the bank and applies the faults.
// Replies always leave in the order of their requests.
class ClientSession : public QObject
{
    Q_OBJECT

public:
    ClientSession(QTcpSocket* socket, RegisterBank& bank, const FaultOptions& faults, bool verbose,
                  QObject* parent = nullptr);

signals:
    void finished();

private:
    struct Outgoing
    {
        QByteArray frame;
        qint64 dueMs;
        int copies = 1; // a doubled reply: its copies go out in one write, back to back
    };

    void onReadyRead();
    void onDisconnected();
    void dropStalePartial();
    void handle(const QByteArray& request);
    void pump();
    void sendHeld();
    void transmit(const QList<QByteArray>& frames);
    void sendNextSegment();
    double chance();
    void log(const QString& line) const;

    QTcpSocket* m_socket;
    RegisterBank& m_bank;
    FaultOptions m_faults;
    bool m_verbose;

    RequestAssembler m_assembler;
    std::mt19937 m_faultRandom;   // drop and corrupt decisions, one pair per request
    std::mt19937 m_segmentRandom; // cut points and gaps of split replies
    std::mt19937 m_strayRandom;   // whether a stray byte goes before a reply, and its value
    QElapsedTimer m_clock;

    std::deque<Outgoing> m_queue; // answered, waiting for their latency to pass
    QHash<int, int> m_seenByRule; // requests seen per drop rule
    QList<QByteArray> m_held;     // replies held back to be merged
    QList<QByteArray> m_sending;  // frames of the transmission in progress
    std::deque<QByteArray> m_segments;
    bool m_transmitting = false;
    bool m_closing = false;
    bool m_finished = false;
    int m_answered = 0;

    QTimer m_dueTimer;     // wakes the queue when its first reply is due
    QTimer m_holdTimer;    // sends a held reply alone when no other follows
    QTimer m_segmentTimer; // the gap between two segments of a split reply
    QTimer m_staleTimer;   // forgets a fragment that is never completed
};

// Plays the gateway: listens on one address and serves one client at a time. A client that connects
// while another is served is closed (after a short grace period in which the current one may still
// leave); the next one is accepted when the current one leaves.
class SimServer : public QObject
{
    Q_OBJECT

public:
    SimServer(RegisterBank& bank, const FaultOptions& faults, bool verbose, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void onNewConnection();
    void startSession(QTcpSocket* socket);
    void log(const QString& line) const;

    QTcpServer m_server;
    RegisterBank& m_bank;
    FaultOptions m_faults;
    bool m_verbose;
    QPointer<ClientSession> m_session;
    QList<QTcpSocket*> m_parked; // newcomers waiting briefly for the current client to leave
};
