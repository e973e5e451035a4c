#pragma once

#include <QGroupBox>

#include "core/linklog/linklogmodel.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// The link log section of the Monitor tab: counters, filter, Pause, Clear, Save and the table.
class LinkLogView : public QGroupBox
{
    Q_OBJECT

public:
    explicit LinkLogView(QWidget* parent = nullptr);

    LinkLogModel* model() { return m_model; }
    const LinkLog& log() const { return m_model->log(); }

private:
    void showCounts();
    void save();

    LinkLogModel* m_model;
    QLabel* m_counters;
    QLabel* m_entries;
    QComboBox* m_filter;
    QPushButton* m_pause;
    QPushButton* m_clear;
    QPushButton* m_save;
    QTableView* m_table;
};
