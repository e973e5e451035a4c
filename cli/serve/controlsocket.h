#pragma once

// The daemon's local control socket (a Unix domain socket, mode 0600: only its own user, and root,
// may talk to it). One request per connection, one line of JSON each way:
//   {"command":"pause","site":"garage","minutes":30}  ->
//   {"ok":true,"site":"garage","paused_until":"2027-01-04T15:00:00Z"}
//   {"command":"pause","site":"garage","minutes":0}   ->  {"ok":true,"site":"garage","paused_until":null}
//   {"command":"sites"}                               ->
//   {"ok":true,"sites":[{"site":"garage","link":"online","paused_until":null}, ...]} anything else ->
//   {"ok":false,"error":"..."}

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

struct SitesFile;
class QLocalServer;

namespace ControlSocket {

// Where the socket is: --control, else [serve] control= of the sites file, else
// $RUNTIME_DIRECTORY/control (the service's runtime directory), else $XDG_RUNTIME_DIR/veyra-serve.sock,
// else /tmp/veyra-serve-<uid>.sock.
QString path(const QString& option, const SitesFile& sites);

// Sends one request and waits (at most `timeoutMs`) for the answer. False with the reason in `error`
// when no daemon answers there.
bool request(const QString& path, const QJsonObject& request, QJsonObject* answer, QString* error,
             int timeoutMs = 5000);

} // namespace ControlSocket

// The daemon's side: answers each request with `handler`'s document.
class ControlServer : public QObject
{
    Q_OBJECT

public:
    // A request line longer than this closes the connection unanswered.
    static constexpr int MaxRequestBytes = 4096;
    // A client that sends no whole line within this time is dropped.
    static constexpr int RequestTimeoutMs = 10000;

    using Handler = std::function<QJsonObject(const QJsonObject& request)>;
    ControlServer(Handler handler, QObject* parent = nullptr);
    ~ControlServer() override;
    // Listens at `path` (a stale socket left by a killed daemon is replaced; a live one is not).
    bool listen(const QString& path, QString* error);

    QString path() const;

    // The answer to a line that is not a JSON object.
    static QJsonObject malformed();

private:
    void accept();

    Handler m_handler;
    QLocalServer* m_server = nullptr;
};
