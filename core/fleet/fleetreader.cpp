#include "core/fleet/fleetreader.h"

FleetReader::FleetReader(const QList<SiteConfig>& sites, int jobs, const SitePoller::OnceOptions& options,
                         QObject* parent)
    : QObject(parent), m_sites(sites), m_jobs(qMax(1, jobs)), m_options(options)
{
    m_factory = [](const SiteConfig& site, QObject* owner) {
        return new SitePoller(site, SitePoller::Mode::Once, owner);
    };
}

void FleetReader::start()
{
    if (m_started)
        return;
    m_started = true;
    m_results.clear();
    m_events.clear();
    for (const SiteConfig& site : qAsConst(m_sites)) {
        FleetInventory::SiteResult result;
        result.config = site;
        m_results.append(result);
        m_events.append(QList<HistoryRow>());
    }
    if (m_sites.isEmpty()) {
        emit finished();
        return;
    }
    launchMore();
}

bool FleetReader::done() const
{
    return m_started && m_finished == m_sites.size();
}

const QList<HistoryRow>& FleetReader::events(int site) const
{
    static const QList<HistoryRow> none;
    return site >= 0 && site < m_events.size() ? m_events.at(site) : none;
}

void FleetReader::launchMore()
{
    while (m_running < m_jobs && m_next < m_sites.size()) {
        const int index = m_next++;
        SitePoller* poller = m_factory(m_sites.at(index), this);
        poller->setOnceOptions(m_options);
        ++m_running;
        connect(poller, &SitePoller::finished, this,
                [this, index, poller](bool ok) { siteDone(index, ok, poller); });
        poller->start();
    }
}

void FleetReader::siteDone(int index, bool ok, SitePoller* poller)
{
    FleetInventory::SiteResult& result = m_results[index];
    result.snapshot = poller->snapshot();
    result.reached = poller->snapshot().hasStatus();
    result.complete = ok;
    result.error = ok ? QString() : poller->snapshot().lastError;
    m_events[index] = poller->events();
    emit siteFinished(index, ok, poller);
    poller->disconnect(this);
    poller->deleteLater();
    --m_running;
    ++m_finished;
    launchMore();
    if (m_finished == m_sites.size())
        emit finished();
}
