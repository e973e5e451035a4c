#pragma once

// GET /metrics (the Prometheus text format) and a short page at / that links to it, over cpp-httplib;
// everything else is 404. The server's listen loop runs in a thread of its own and serves the text
// last handed to setText(): it never touches a poller or anything else of the event loop's.

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

class MetricsServer
{
public:
    static constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

    MetricsServer();
    ~MetricsServer(); // stops
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds to `host`:`port` (0: any free port, see port()) and starts serving. False with the reason in
    // `error` when the address cannot be taken (in use, or not this machine's).
    bool start(const QString& host, quint16 port, QString* error);
    // Ends the listen loop and waits for its thread; harmless when not started.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    quint16 port() const { return m_port; }

    // What /metrics serves from now on (any thread).
    void setText(const QByteArray& text);

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    quint16 m_port = 0;
    std::mutex m_mutex;
    QByteArray m_text;
};
