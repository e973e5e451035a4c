#pragma once

// Many battery sites in one simulator process (--sites N): each site is a Device of its own, with
// its own serial and seed, behind a SimServer of its own on its own port. One timer moves the live
// values of every site; --control-stdin changes a site's registers and takes its gateway away and
// back, one line at a time.

#include "device.h"
#include "simserver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class MultiSite : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxSites = 500;

    // `base` is the configuration the options ask for; site n (1..count) takes its serial with the
    // last digits replaced by n and the seed base.seed + n - 1 (the faults' seed likewise). A single
    // site keeps the serial as it is.
    MultiSite(const DeviceConfig& base, int count, const FaultOptions& faults, bool verbose,
              QObject* parent = nullptr);
    ~MultiSite() override;

    static DeviceConfig siteConfig(const DeviceConfig& base, int site, int count);
    // `serial` with its trailing digits (or its last characters, when there are too few digits)
    // replaced by `site`, zero-padded; the length stays as it is.
    static QByteArray siteSerial(const QByteArray& serial, int site);

    int count() const { return static_cast<int>(m_sites.size()); }
    Device& device(int site) { return *m_sites.at(static_cast<size_t>(site - 1)).device; }

    // Site n listens on firstPort + n - 1, or on a free port each when firstPort is 0. False with
    // the reason in `error` (nothing is left listening then).
    bool listen(const QHostAddress& host, quint16 firstPort, QString* error);
    QList<quint16> ports() const;

    // Moves every site's live values on; registers set through control() keep their value.
    void advance(double seconds);

    // One line of --control-stdin and its answer (no line end):
    //   set SITE REGISTER VALUE   hex register and value: "ok <wall ms>" once the register reads it
    //   down SITE                 stop listening and close its client: "ok <wall ms>"
    //   up SITE                   listen again on the same port: "ok <wall ms>"
    // anything else "error <reason>".
    QString control(const QString& line);

private:
    struct Site
    {
        std::unique_ptr<Device> device;
        std::unique_ptr<SimServer> server; // null while the gateway is down
        FaultOptions faults;
        quint16 port = 0;
        QMap<quint16, quint16> pinned; // registers set through control(), kept over the drift
    };

    bool startServer(Site& site, quint16 port, QString* error);
    QString set(Site& site, const QStringList& words);
    static void applyPinned(Site& site);

    std::vector<Site> m_sites;
    QHostAddress m_host;
    bool m_verbose;
};
