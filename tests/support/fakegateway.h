#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

#include "support/gatewayframes.h"

// A scripted gateway on loopback: records every request with its arrival time and answers
// through a callback, so a test can delay, split, merge or corrupt replies at will. Its frame helpers
// (withCrc, readReply, refreshReply) are those of gatewayframes.h.
class FakeGateway : public GatewayFrames
{
public:
    struct Request
    {
        QByteArray bytes;
        qint64 atMs;
    };
    // Called for each complete request; return the bytes to send back (empty: no reply).
    using Responder = std::function<QByteArray(const QByteArray& request)>;

    FakeGateway()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                m_client = client;
                QObject::connect(client, &QTcpSocket::readyRead, [this, client] { onBytes(client); });
            }
        });
        m_clock.start();
        QObject::connect(&m_chunkTimer, &QTimer::timeout, [this] { sendPiece(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    // Sends every reply in pieces of `size` bytes, `gapMs` apart (0: in one write).
    void setChunking(int size, int gapMs)
    {
        m_chunk = size;
        m_gapMs = gapMs;
    }
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    QList<Request> requests() const { return m_requests; }
    bool hasClient() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }

    // Closes the connection from the gateway's side.
    void dropClient()
    {
        if (m_client)
            m_client->abort();
    }

    // Sends bytes that nobody asked for.
    void push(const QByteArray& bytes)
    {
        if (m_client)
            m_client->write(bytes);
    }

private:
    // A gateway sends its replies in the order it was asked, each one whole before the next starts,
    // however slowly the pieces go out: a reply asked for while another is still going out waits.
    void send(QTcpSocket* client, const QByteArray& reply)
    {
        if (m_chunk <= 0) {
            client->write(reply);
            return;
        }
        if (m_outClient != client)
            m_outgoing.clear();
        m_outClient = client;
        m_outgoing += reply;
        if (!m_chunkTimer.isActive())
            sendPiece();
    }

    void sendPiece()
    {
        if (!m_outClient || m_outgoing.isEmpty()) {
            m_chunkTimer.stop();
            return;
        }
        m_outClient->write(m_outgoing.left(m_chunk));
        m_outClient->flush();
        m_outgoing.remove(0, m_chunk);
        if (m_outgoing.isEmpty())
            m_chunkTimer.stop();
        else if (!m_chunkTimer.isActive())
            m_chunkTimer.start(m_gapMs);
    }

    void onBytes(QTcpSocket* client)
    {
        m_pending += client->readAll();
        while (m_pending.size() >= 8) {
            int length = 8;
            if (quint8(m_pending.at(1)) == 0x10 && m_pending.size() >= 7)
                length = 9 + quint8(m_pending.at(6));
            if (m_pending.size() < length)
                break;
            const QByteArray request = m_pending.left(length);
            m_pending.remove(0, length);
            m_requests.append({request, m_clock.elapsed()});
            if (m_responder) {
                const QByteArray reply = m_responder(request);
                if (!reply.isEmpty())
                    send(client, reply);
            }
        }
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_pending;
    QList<Request> m_requests;
    Responder m_responder;
    int m_chunk = 0;
    int m_gapMs = 0;
    QTimer m_chunkTimer;
    QPointer<QTcpSocket> m_outClient;
    QByteArray m_outgoing; // what is still to go out, in pieces
    QElapsedTimer m_clock;
};
