#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

#include "core/link/simulatedlink.h"
#include "support/gatewayframes.h"

// The scripted gateway of fakegateway.h on a virtual clock: the link talks to it over a
// SimulatedTransport, it records every request with its virtual arrival time and answers through a
// callback, and the answer reaches the link a latency later, whole or in pieces. Nothing happens until
// the test moves the clock on, so the same test is always the same run, however loaded the machine.
class VirtualGateway : public GatewayFrames
{
public:
    struct Request
    {
        QByteArray bytes;
        qint64 atMs; // virtual time
    };
    // Called for each complete request; return the bytes to send back (empty: no reply).
    using Responder = std::function<QByteArray(const QByteArray& request)>;
    static constexpr int DefaultLatencyMs = 5;

    explicit VirtualGateway(VirtualClock& clock) : m_clock(clock), m_transport(clock)
    {
        m_transport.onWrite = [this](const QByteArray& bytes) { onBytes(bytes); };
        // A new connection starts clean: what was half received or still going out belonged to the old one.
        m_transport.onConnected = [this] {
            m_pending.clear();
            m_outgoing.clear();
            m_sending = false;
        };
    }
    VirtualGateway(const VirtualGateway&) = delete;
    VirtualGateway& operator=(const VirtualGateway&) = delete;

    // The connection to make the link with: GatewayLink(gateway.transport(), clock).
    SimulatedTransport& transport() { return m_transport; }

    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // How long after a request its reply starts to reach the link.
    void setLatency(int ms) { m_latencyMs = ms; }
    // Sends everything in pieces of `size` bytes, `gapMs` apart (size 0: each reply or push whole).
    void setChunking(int size, int gapMs)
    {
        m_chunk = size;
        m_gapMs = gapMs;
    }
    // Whether the link's next connection attempts are taken or refused.
    void setAccepting(bool accepting) { m_transport.setAccepting(accepting); }

    QList<Request> requests() const { return m_requests; }
    bool hasClient() const { return m_transport.isConnected(); }
    // Connections opened so far.
    int connections() const { return m_transport.connectionNumber(); }

    // Sends bytes nobody asked for (or a reply held back) `afterMs` from now, behind whatever is still
    // going out; dropped if the connection is gone by then.
    void push(const QByteArray& bytes, qint64 afterMs = 0)
    {
        const int connection = m_transport.connectionNumber();
        m_clock.schedule(afterMs, [this, bytes, connection] { send(connection, bytes); });
    }

    // Closes the connection from the gateway's side, `afterMs` from now.
    void dropClient(qint64 afterMs = 0)
    {
        m_clock.schedule(afterMs, [this] { m_transport.closeFromPeer(); });
    }

private:
    // The link writes whole frames, but the requests are cut from the stream all the same: a read is
    // 8 bytes, a write 9 plus its byte count.
    void onBytes(const QByteArray& bytes)
    {
        m_pending += bytes;
        while (m_pending.size() >= 8) {
            int length = 8;
            if (quint8(m_pending.at(1)) == 0x10)
                length = 9 + quint8(m_pending.at(6));
            if (m_pending.size() < length)
                break;
            const QByteArray request = m_pending.left(length);
            m_pending.remove(0, length);
            m_requests.append({request, m_clock.now()});
            if (m_responder) {
                const QByteArray reply = m_responder(request);
                if (!reply.isEmpty())
                    push(reply, m_latencyMs);
            }
        }
    }

    // A gateway sends in the order it was asked, each reply whole before the next starts, however
    // slowly the pieces go out: what comes while a reply is still going out waits behind it.
    void send(int connection, const QByteArray& bytes)
    {
        if (connection != m_transport.connectionNumber())
            return;
        m_outgoing += bytes;
        if (m_sending)
            return;
        m_sending = true;
        sendPiece(connection);
    }

    void sendPiece(int connection)
    {
        if (connection != m_transport.connectionNumber())
            return; // a new connection started clean
        const QByteArray piece = m_chunk > 0 ? m_outgoing.left(m_chunk) : m_outgoing;
        m_outgoing.remove(0, piece.size());
        m_transport.deliver(piece);
        if (m_outgoing.isEmpty()) {
            m_sending = false;
            return;
        }
        m_clock.schedule(m_gapMs, [this, connection] { sendPiece(connection); });
    }

    VirtualClock& m_clock;
    SimulatedTransport m_transport;
    Responder m_responder;
    QByteArray m_pending; // request bytes not yet a whole frame
    QList<Request> m_requests;
    int m_latencyMs = DefaultLatencyMs;
    int m_chunk = 0;
    int m_gapMs = 0;
    QByteArray m_outgoing; // what is still to go out, in pieces
    bool m_sending = false;
};
