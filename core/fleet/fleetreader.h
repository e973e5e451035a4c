#pragma once

// Reads many sites once each, at most `jobs` connections at a time (SitePoller, Mode::Once), all on
// the event loop it runs on. A site that fails is reported and never stops the others.

#include <QList>
#include <QObject>

#include <functional>

#include "core/fleet/fleetinventory.h"
#include "core/fleet/sitepoller.h"
#include "core/fleet/sitesfile.h"

class FleetReader : public QObject
{
    Q_OBJECT

public:
    // Makes the poller of a site: on the Qt adapters by default; a simulation gives its own.
    using PollerFactory = std::function<SitePoller*(const SiteConfig&, QObject* parent)>;

    FleetReader(const QList<SiteConfig>& sites, int jobs, const SitePoller::OnceOptions& options,
                QObject* parent = nullptr);
    void setPollerFactory(PollerFactory factory) { m_factory = std::move(factory); }

    void start();
    bool done() const;
    // In the order of the sites file, once done().
    const QList<FleetInventory::SiteResult>& results() const { return m_results; }
    // The events read for a site (OnceOptions::events), by its position in the sites list.
    const QList<HistoryRow>& events(int site) const;

signals:
    // `poller` (its record, events and link log) is valid during the signal only: a report is made here.
    void siteFinished(int index, bool ok, SitePoller* poller);
    void finished();

private:
    void launchMore();
    void siteDone(int index, bool ok, SitePoller* poller);

    QList<SiteConfig> m_sites;
    int m_jobs = 8;
    SitePoller::OnceOptions m_options;
    PollerFactory m_factory;
    QList<FleetInventory::SiteResult> m_results;
    QList<QList<HistoryRow>> m_events;
    int m_next = 0;
    int m_running = 0;
    int m_finished = 0;
    bool m_started = false;
};
