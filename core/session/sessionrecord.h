#pragma once

// Everything read from the battery in one session, collected from the gateway link's signals: the
// system state (main information and configuration read-back). The window's views and veyra-cli read
// what they show and write from here instead of collecting the link's blocks themselves.

#include <QObject>

#include "core/status/systemstate.h"

class GatewayLink;

class SessionRecord : public QObject
{
    Q_OBJECT

public:
    // Listens to the link from now on; the link must outlive the record.
    explicit SessionRecord(GatewayLink& link, QObject* parent = nullptr);

    // What the last main information and configuration read-back said.
    const SystemState& state() const { return m_state; }
    // A configuration read-back was decoded and applied since the session began.
    bool configurationRead() const { return m_configurationRead; }

signals:
    // A complete main-information block was decoded into state() (the block itself goes with it).
    void mainInformationTaken(const QByteArray& block);
    // A configuration read-back was applied to state() (it needs the serial number of a main
    // information read first: before that it is ignored).
    void configurationTaken(const QByteArray& reply);

private:
    void takeMainInformation(const QByteArray& block);
    void takeConfiguration(const QByteArray& reply);

    SystemState m_state;
    bool m_configurationRead = false;
};
