/*
 * Serves one TCP client at a time from the register bank and spoils the replies as the fault
 * options ask. Received bytes go through the assembler to handle(), which builds the reply and
 * queues it with a due time; pump() takes due replies in order, transmit() cuts them into segments
 * and sendNextSegment() writes them, calling pump() again at the end. Timers drive every wait, so
 * nothing blocks the event loop. m_transmitting keeps two transmissions from mixing, and m_closing
 * stops all further work. When a session emits finished(), the server starts the longest-waiting
 * parked client, if there is one.
 */
#include "simserver.h"

#include "registerbank.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int RefuseGraceMs = 200; // how long a second client may wait for the first one to leave

QString peerText(const QTcpSocket* socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

} // namespace

QString hexText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Each generator gets its own seed, so draws for cut points or stray bytes do not shift the drop
// and corrupt pattern. The socket becomes a child of the session and is deleted with it.
ClientSession::ClientSession(QTcpSocket* socket, RegisterBank& bank, const FaultOptions& faults, bool verbose,
                             QObject* parent)
    : QObject(parent), m_socket(socket), m_bank(bank), m_faults(faults), m_verbose(verbose),
      m_faultRandom(faults.seed), m_segmentRandom(faults.seed ^ 0x5EC7u),
      m_strayRandom(faults.seed ^ 0x57A7u)
{
    m_socket->setParent(this);
    // Segments of a split reply must leave as separate TCP segments, not be coalesced by Nagle.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_clock.start();

    for (QTimer* timer : {&m_dueTimer, &m_holdTimer, &m_segmentTimer, &m_staleTimer})
        timer->setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &ClientSession::pump);
    connect(&m_holdTimer, &QTimer::timeout, this, &ClientSession::sendHeld);
    connect(&m_segmentTimer, &QTimer::timeout, this, &ClientSession::sendNextSegment);
    connect(&m_staleTimer, &QTimer::timeout, this, &ClientSession::dropStalePartial);

    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientSession::onDisconnected);

    // A client that waited for the previous one may have sent its first request already.
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &ClientSession::onReadyRead);
    // The disconnected signal has already passed and will not come again. Deferring the call gives
    // the creator time to connect to finished() first.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QTimer::singleShot(0, this, &ClientSession::onDisconnected);
}

void ClientSession::log(const QString& line) const
{
    if (m_verbose)
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

double ClientSession::chance()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_faultRandom);
}

void ClientSession::onReadyRead()
{
    // Read even while closing, so the socket's buffer is drained and the bytes are discarded.
    const QByteArray bytes = m_socket->readAll();
    if (m_closing)
        return;
    for (const RequestAssembler::Piece& piece : m_assembler.feed(bytes)) {
        switch (piece.kind) {
        case RequestAssembler::Piece::Request:
            handle(piece.bytes);
            break;
        case RequestAssembler::Piece::BadCrc:
            log(QStringLiteral("rx %1 (bad CRC, ignored)").arg(hexText(piece.bytes)));
            break;
        case RequestAssembler::Piece::Skipped:
            log(QStringLiteral("rx %1 (no frame, skipped)").arg(hexText(piece.bytes)));
            break;
        }
        // Handling a request can send the reply that reaches disconnectAfter; the remaining
        // requests of this batch then go unanswered.
        if (m_closing)
            return;
    }
    // Restarted on each arrival that leaves a fragment, so the timeout counts from the latest
    // bytes, not from the first ones.
    if (m_assembler.hasPartial())
        m_staleTimer.start(RequestAssembler::StalePartialMs);
    else
        m_staleTimer.stop();
}

void ClientSession::dropStalePartial()
{
    log(QStringLiteral("rx %1 (incomplete, dropped)").arg(hexText(m_assembler.takePartial())));
}

void ClientSession::onDisconnected()
{
    // Both the socket's signal and the deferred call in the constructor can lead here, but
    // finished() must be emitted once.
    if (m_finished)
        return;
    m_finished = true;
    log(QStringLiteral("client left"));
    m_closing = true;
    for (QTimer* timer : {&m_dueTimer, &m_holdTimer, &m_segmentTimer, &m_staleTimer})
        timer->stop();
    m_queue.clear();
    emit finished();
}

void ClientSession::handle(const QByteArray& request)
{
    log(QStringLiteral("rx %1").arg(hexText(request)));
    bool dropByRule = false;
    // There is no early exit: each matching rule counts the request, even if another rule already
    // drops it. With nth = 3 the third match is dropped and the fourth is answered again.
    for (int i = 0; i < m_faults.dropReplies.size(); ++i) {
        const FaultOptions::DropRule& rule = m_faults.dropReplies.at(i);
        if (request.startsWith(rule.prefix) && ++m_seenByRule[i] == rule.nth)
            dropByRule = true;
    }
    QByteArray reply;
    for (const FaultOptions::RefuseRule& rule : m_faults.refusals) {
        // The empty-reply test lets the first matching rule win. A refused request never reaches
        // the bank, so it changes nothing there.
        if (reply.isEmpty() && request.startsWith(rule.prefix)) {
            reply = refusalReply(static_cast<quint8>(request.at(1)), rule.code);
            log(QStringLiteral("-- refused with exception %1").arg(rule.code, 2, 16, QLatin1Char('0')));
        }
    }
    if (reply.isEmpty())
        reply = answerRequest(m_bank, request);
    // Tested after the bank has answered, so a dropped write still takes effect and only its reply
    // is lost.
    if (dropByRule) {
        log(QStringLiteral("-- no reply (dropped by --drop-reply)"));
        return;
    }

    // Both draws happen for every request, so changing one probability leaves the other's pattern alone.
    const bool drop = chance() < m_faults.dropRate;
    const bool corrupt = chance() < m_faults.corruptRate;
    if (reply.isEmpty()) {
        log(QStringLiteral("-- no reply (the BMU does not answer)"));
        return;
    }
    if (drop) {
        log(QStringLiteral("-- no reply (dropped)"));
        return;
    }
    if (corrupt) {
        // Inverting the last byte, part of the CRC, guarantees a mismatch: E0 becomes 1F.
        reply[reply.size() - 1] = static_cast<char>(reply.at(reply.size() - 1) ^ 0xFF);
        log(QStringLiteral("-- reply with a bad CRC"));
    }
    // Drawn from a generator of its own, so turning strays on leaves the drop/corrupt pattern alone.
    if (m_faults.strayRate > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(m_strayRandom) < m_faults.strayRate) {
        const char stray = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(m_strayRandom));
        // The stray byte becomes part of the queued frame, so both copies of a doubled reply carry
        // it.
        reply.prepend(stray);
        log(QStringLiteral("-- stray byte %1 before the reply").arg(static_cast<quint8>(stray), 2, 16, QLatin1Char('0')));
    }
    // The copies of a doubled reply leave in one write: a busy machine must not hold the second back
    // until after the next request, where a link cannot tell it from that request's answer.
    if (m_faults.doubled)
        log(QStringLiteral("-- reply sent twice"));
    // The latency is the same for each reply, so due times never decrease along the queue and the
    // front is due first.
    m_queue.push_back({reply, m_clock.elapsed() + m_faults.latencyMs, m_faults.doubled ? 2 : 1});
    pump();
}

void ClientSession::pump()
{
    // transmit() can call back into pump() when it finishes at once, so the conditions are tested
    // afresh on each round.
    while (!m_transmitting && !m_closing && !m_queue.empty()) {
        const qint64 wait = m_queue.front().dueMs - m_clock.elapsed();
        if (wait > 0) {
            // A reply queued at 1000 ms with 50 ms latency and looked at again at 1020 ms waits
            // another 30 ms.
            m_dueTimer.start(static_cast<int>(wait));
            return;
        }
        QList<QByteArray> copies;
        for (int i = 0; i < m_queue.front().copies; ++i)
            copies.append(m_queue.front().frame);
        m_queue.pop_front();
        if (!m_faults.merge) {
            transmit(copies);
            continue;
        }
        m_held.append(copies);
        // A lone reply waits for a partner until the hold timer fires. A doubled reply brings two
        // copies and passes straight through.
        if (m_held.size() < 2) {
            m_holdTimer.start(m_faults.mergeHoldMs);
            continue;
        }
        m_holdTimer.stop();
        const QList<QByteArray> merged = m_held;
        m_held.clear();
        log(QStringLiteral("-- %1 replies merged").arg(merged.size()));
        transmit(merged);
    }
}

void ClientSession::sendHeld()
{
    // The timer may fire after the session began closing, when nothing more may be sent.
    if (m_held.isEmpty() || m_transmitting || m_closing)
        return;
    const QList<QByteArray> held = m_held;
    m_held.clear();
    transmit(held);
}

void ClientSession::transmit(const QList<QByteArray>& frames)
{
    QByteArray bytes;
    for (const QByteArray& frame : frames) {
        log(QStringLiteral("tx %1").arg(hexText(frame)));
        bytes += frame;
    }

    m_segments.clear();
    if (m_faults.splitBytes) {
        for (char byte : bytes)
            m_segments.emplace_back(1, byte);
    } else if (m_faults.split && bytes.size() > 1) {
        // 1..3 segments, cut at distinct random places.
        const int pieces = std::min(std::uniform_int_distribution<int>(1, 3)(m_segmentRandom), bytes.size());
        std::vector<int> cuts;
        while (static_cast<int>(cuts.size()) < pieces - 1) {
            const int cut = std::uniform_int_distribution<int>(1, bytes.size() - 1)(m_segmentRandom);
            if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end())
                cuts.push_back(cut);
        }
        // Cuts are drawn in any order but must be applied in ascending order: 5 and 2 in 8 bytes
        // give segments of 2, 3 and 3 bytes.
        std::sort(cuts.begin(), cuts.end());
        int from = 0;
        for (int cut : cuts) {
            m_segments.push_back(bytes.mid(from, cut - from));
            from = cut;
        }
        m_segments.push_back(bytes.mid(from));
    } else {
        m_segments.push_back(bytes);
    }
    if (m_segments.size() > 1)
        log(QStringLiteral("-- sent in %1 segments").arg(m_segments.size()));

    m_sending = frames;
    m_transmitting = true;
    sendNextSegment();
}

void ClientSession::sendNextSegment()
{
    if (m_closing || m_segments.empty())
        return;
    m_socket->write(m_segments.front());
    // Hands the segment to the system now; left in Qt's buffer it could join the next one.
    m_socket->flush();
    m_segments.pop_front();

    if (!m_segments.empty()) {
        const int gap = m_faults.splitBytes ? 1 : std::uniform_int_distribution<int>(2, 6)(m_segmentRandom);
        m_segmentTimer.start(gap);
        return;
    }

    m_transmitting = false;
    // Counts frames, not transmissions, so both copies of a doubled reply count.
    m_answered += m_sending.size();
    m_sending.clear();
    // Two merged frames can step over the limit: with 3, the count goes from 2 to 4, so equality
    // would miss it.
    if (m_faults.disconnectAfter > 0 && m_answered >= m_faults.disconnectAfter) {
        log(QStringLiteral("-- closing the connection after %1 replies").arg(m_answered));
        m_closing = true;
        m_holdTimer.stop();
        m_held.clear();
        m_queue.clear();
        m_socket->disconnectFromHost();
        return;
    }
    // Replies that came due during the transmission were left in the queue, and their timer may
    // already have fired.
    pump();
}

SimServer::SimServer(RegisterBank& bank, const FaultOptions& faults, bool verbose, QObject* parent)
    : QObject(parent), m_bank(bank), m_faults(faults), m_verbose(verbose)
{
    connect(&m_server, &QTcpServer::newConnection, this, &SimServer::onNewConnection);
}

bool SimServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listen(address, port);
}

void SimServer::log(const QString& line) const
{
    if (m_verbose)
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

void SimServer::onNewConnection()
{
    // One signal may stand for several pending connections, so the loop takes them all.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (!m_session) {
            startSession(socket);
            continue;
        }
        // A client that closes and reconnects at once may be back before its old connection is seen
        // to end; give the current session a moment to finish before turning the newcomer away.
        log(QStringLiteral("client %1 waits, another one is connected").arg(peerText(socket)));
        m_parked.append(socket);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Being in m_parked decides who deals with the socket: whoever removes it, this
            // handler, the grace timer or startSession(), takes over.
            if (m_parked.removeOne(socket))
                socket->deleteLater();
        });
        QTimer::singleShot(RefuseGraceMs, socket, [this, socket] {
            if (!m_parked.removeOne(socket))
                return;
            // Like the gateway: one client at a time.
            log(QStringLiteral("client %1 refused").arg(peerText(socket)));
            // Drops the parking handler before closing, since the socket now deletes itself once
            // disconnected.
            socket->disconnect(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->close();
            // If close() completed at once, no later signal can be relied on; a second
            // deleteLater() is harmless.
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
        });
    }
}

void SimServer::startSession(QTcpSocket* socket)
{
    // Removes the parking handler, as the session takes over the socket. A grace timer still
    // running finds it no longer parked and does nothing.
    socket->disconnect(this);
    log(QStringLiteral("client %1 connected").arg(peerText(socket)));
    auto* session = new ClientSession(socket, m_bank, m_faults, m_verbose, this);
    m_session = session;
    connect(session, &ClientSession::finished, this, [this, session] {
        // m_session must be cleared before the next client starts, or that client's session would
        // be overwritten here. Deletion is deferred because the session is still emitting its
        // signal.
        if (m_session == session)
            m_session = nullptr;
        session->deleteLater();
        if (!m_parked.isEmpty())
            startSession(m_parked.takeFirst());
    });
}
