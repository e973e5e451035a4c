#include "sessionrecord.h"

#include "core/link/gatewaylink.h"
#include "core/status/systeminfo.h"

SessionRecord::SessionRecord(GatewayLink& link, QObject* parent) : QObject(parent)
{
    connect(&link, &GatewayLink::mainInformation, this, &SessionRecord::takeMainInformation);
    connect(&link, &GatewayLink::configurationReply, this, &SessionRecord::takeConfiguration);
}

void SessionRecord::takeMainInformation(const QByteArray& block)
{
    m_state = SystemState::fromMainInformation(block);
    emit mainInformationTaken(block);
}

void SessionRecord::takeConfiguration(const QByteArray& reply)
{
    // Until a main-information read has given the serial number, neither the family lists nor the way
    // the module count is written are known (an HV count would show as a decimal byte).
    if (m_state.serial().isEmpty())
        return;
    if (!SystemInfo::decodeConfiguration(reply, m_state.serial()).valid)
        return;
    m_state.applyConfiguration(reply);
    m_configurationRead = true;
    emit configurationTaken(reply);
}
