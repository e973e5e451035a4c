#pragma once

// What every page of the window is made from: a view owns the behaviour of its page's widgets (found in
// the one designed form) and its own connections to the gateway link and the session record. Views
// never call each other: what one needs from another comes through the link or the session record.

#include <QObject>
#include <QString>

class GatewayLink;
class QWidget;
class SessionRecord;
struct AppSettings;
namespace Ui {
class MainWindow;
}

// What a view is given when the window makes it; all of it outlives the view.
struct ViewContext
{
    Ui::MainWindow& ui;
    GatewayLink& link;
    SessionRecord& record;
    const AppSettings& settings;
    QString dataFolder; // the folder whose files the tool reads and writes (Data/ or the per-user one)
    QWidget* window;    // parent of the view's message boxes and dialogs
};

class LinkView : public QObject
{
    Q_OBJECT

public:
    explicit LinkView(const ViewContext& context) : QObject(nullptr), m_context(context) {}

    // The link started (true) or ended (false) a piece of work: the view disables what would start
    // another and restores it afterwards.
    virtual void setBusy(bool busy) { Q_UNUSED(busy); }

protected:
    Ui::MainWindow& ui() const { return m_context.ui; }
    GatewayLink& link() const { return m_context.link; }
    SessionRecord& record() const { return m_context.record; }
    const ViewContext& context() const { return m_context; }

private:
    ViewContext m_context;
};
