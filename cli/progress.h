#pragma once

#include <QElapsedTimer>
#include <QString>

class QIODevice;

// Progress of a long operation on stderr, never on stdout: a bar redrawn in place on a terminal, one
// line per tenth otherwise (a log file or a pipe keeps a few lines, not hundreds). Nothing is shown
// before `showAfterMs` have passed, so that quick operations stay quiet.
class Progress
{
public:
    enum class Style
    {
        Bar,   // "\r<label> [=========>          ]  45%", the line ended by finish()
        Lines, // "<label> 40%" for every tenth reached
    };

    Progress(QIODevice* device, Style style, const QString& label, int showAfterMs = 0);
    // On stderr: a bar when stderr is a terminal, lines otherwise.
    static Style styleForStderr();

    // `done` of `total` (total 0: not known yet, nothing drawn).
    void setValue(qint64 done, qint64 total);
    // Shows 100% when anything was shown, and ends the bar's line.
    void finish();
    // Ends the bar's line where it is (after a cancelled or failed operation).
    void abandon();

    bool shown() const { return m_lastPercent >= 0; }

    static constexpr int BarWidth = 30;

private:
    void draw(int percent);

    QIODevice* m_device;
    Style m_style;
    QString m_label;
    int m_showAfterMs;
    QElapsedTimer m_clock;
    int m_lastPercent = -1;
    bool m_lineOpen = false;
};
