#include "cli/serve/metricsserver.h"

#include <QCoreApplication>

#include <httplib.h>

#include <chrono>

namespace {

// Two workers: Prometheus scrapes one request at a time, and a browser looks at the page now and then.
constexpr size_t Workers = 2;
constexpr int StartWaitMs = 2000;
// How long a client may keep a worker waiting: idle on a kept-alive connection, or silent while it
// sends its request or reads the answer. stop() waits for the workers, so this bounds the daemon's
// stop too (the library's own default is 5 s).
constexpr time_t ClientTimeoutS = 1;

const char* const IndexPage =
    "<!DOCTYPE html>\n<html><head><title>veyra-cli serve</title></head>\n"
    "<body><h1>veyra-cli serve</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

} // namespace

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer()
{
    stop();
}

bool MetricsServer::start(const QString& host, quint16 port, QString* error)
{
    stop();
    m_server = std::make_unique<httplib::Server>();
    m_server->new_task_queue = [] { return new httplib::ThreadPool(Workers); };
    m_server->set_keep_alive_timeout(ClientTimeoutS);
    m_server->set_read_timeout(ClientTimeoutS);
    m_server->set_write_timeout(ClientTimeoutS);
    m_server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(m_mutex);
        response.set_content(m_text.constData(), size_t(m_text.size()), ContentType);
    });
    m_server->Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(IndexPage, "text/html; charset=utf-8");
    });

    const std::string address = host.toStdString();
    int bound = port;
    if (port == 0)
        bound = m_server->bind_to_any_port(address);
    else if (!m_server->bind_to_port(address, port))
        bound = -1;
    if (bound <= 0) {
        if (error)
            *error = QCoreApplication::translate("MetricsServer",
                                                 "cannot serve metrics on %1:%2: the port is in use or the "
                                                 "address is not one of this machine's")
                         .arg(host)
                         .arg(port);
        m_server.reset();
        return false;
    }
    m_port = quint16(bound);
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    // stop() ends a loop that runs; one not yet begun would run on unstopped.
    for (int i = 0; i < StartWaitMs && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void MetricsServer::stop()
{
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

void MetricsServer::setText(const QByteArray& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
}
