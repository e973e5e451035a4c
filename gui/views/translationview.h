#pragma once

// The Translation page of Diagnosis: a saved history file (BMU or BMS log, of a product line) read and
// translated into the page's tables on a job's thread behind a progress dialog, Clear and Export.
// Listens to: nothing of the link; its job's end.

#include <QPointer>

#include <memory>

#include "gui/views/linkview.h"

class QProgressDialog;
class TranslationJob;

class QTableWidget;
class QTimer;

class TranslationView : public LinkView
{
    Q_OBJECT

public:
    explicit TranslationView(const ViewContext& context);
    // A file still being translated: its thread stops and nothing more is shown.
    ~TranslationView() override;

    void setBusy(bool busy) override;

    // The designed controls of the page (MainWindow forwards their slots here).
    void translateFile();
    void exportTable();
    void clearTable();
    void showBmuTable(bool checked);
    void showBmsTable(bool checked);

private:
    // Shows what the translation job found, once it has finished.
    void showTranslation();
    // Fills the next slice of the result table (at most FillSliceMs), behind the progress dialog.
    void fillSlice();
    void endFill();

    // The file being read and translated, and its progress dialog.
    std::unique_ptr<TranslationJob> m_job;
    QPointer<QProgressDialog> m_progress;
    QPointer<QTimer> m_progressPoll;
    // The rows being written into the table, in slices that leave the window responsive.
    struct Fill
    {
        QTableWidget* table = nullptr;
        QVector<QStringList> rows;
        int next = 0;
        bool cancelled = false;
    };
    Fill m_fill;

public:
    // The longest the window is held by one slice of the table's filling.
    static constexpr int FillSliceMs = 30;
};
