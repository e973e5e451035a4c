#pragma once

// The System Info page: the overview (gauge, voltages, temperatures, power), the system information,
// the setup group (Setup, its lists, the configuration read-back, the write's answers) and the BMU event
// box.
// Listens to: the session record's main information and configuration read-back (the state is always
// updated before this view looks at it); the link's refresh start, incomplete main information, the
// settings write's acknowledgement, refusal and silence, and a Refresh that got no answer.

#include <QMetaObject>

#include "gui/views/linkview.h"

class QTextEdit;

class SystemView : public LinkView
{
    Q_OBJECT

public:
    explicit SystemView(const ViewContext& context);

    void setBusy(bool busy) override;

    // The designed buttons of the page (MainWindow forwards their slots here).
    void refresh();
    void readConfiguration();
    void setup();

    // Shows the BMU's status word in `box`, replacing what it showed: "Normal" in green, or one red line
    // per set warning bit (the colour is the text's, not a style sheet).
    static void showStatusWord(QTextEdit& box, quint16 word);

private:
    void showMainInformation(const QByteArray& block);
    void showConfiguration(const QByteArray& reply);
    void showSystemInfo();
    void showOverview();
    void fillSetupLists();
    void selectConfiguration(const QByteArray& reply);
    void showWriteAcknowledged(const QByteArray& echo);
    void showWriteRefused(quint8 code, const QByteArray& frame);
    void showSetupNoteAgain();

    // After a Setup's success, the Refresh that follows rewrites the event box: the note goes in once
    // more after everything its main information wrote (connected when the write is acknowledged, so
    // after every other listener of the record).
    QMetaObject::Connection m_setupNoteAgain;
};
