/*
 * Turns done/total counts into percentages and writes them to a device, as a bar redrawn in place
 * or as separate lines. setValue() drops calls that come too early or add nothing new; finish()
 * and abandon() close an open bar line. m_lastPercent, -1 until the first draw, tells both whether
 * anything was shown and what need not be drawn again.
 */
#include "progress.h"

#include <QIODevice>

#include <algorithm>
#include <unistd.h>

namespace {
constexpr int LinePercentStep = 10;
} // namespace

Progress::Progress(QIODevice* device, Style style, const QString& label, int showAfterMs)
    : m_device(device), m_style(style), m_label(label), m_showAfterMs(showAfterMs)
{
    m_clock.start();
}

Progress::Style Progress::styleForStderr()
{
    return ::isatty(STDERR_FILENO) ? Style::Bar : Style::Lines;
}

void Progress::setValue(qint64 done, qint64 total)
{
    if (total <= 0 || !m_device)
        return;
    if (!shown() && m_clock.elapsed() < m_showAfterMs)
        return;
    const int percent = int(std::clamp<qint64>(done, 0, total) * 100 / total);
    if (m_style == Style::Lines) {
        // Rounds down to a tenth: 47 gives 40, written only when above the last one.
        const int step = percent / LinePercentStep * LinePercentStep;
        if (step > m_lastPercent)
            draw(step);
        return;
    }
    if (percent != m_lastPercent)
        draw(percent);
}

void Progress::finish()
{
    if (shown() && m_lastPercent < 100)
        draw(100);
    abandon();
}

void Progress::abandon()
{
    if (m_lineOpen && m_device) {
        m_device->write("\n");
        m_lineOpen = false;
    }
}

void Progress::draw(int percent)
{
    m_lastPercent = percent;
    const QString number = QStringLiteral("%1%").arg(percent, 3);
    if (m_style == Style::Lines) {
        m_device->write((m_label + QLatin1Char(' ') + number.trimmed() + QLatin1Char('\n')).toUtf8());
        return;
    }
    // At 45%, 13 of the 30 cells are '=', then come '>' and 16 blanks; at 100% no cell is left for
    // '>'.
    const int filled = percent * BarWidth / 100;
    QString bar(filled, QLatin1Char('='));
    if (filled < BarWidth)
        bar += QLatin1Char('>') + QString(BarWidth - filled - 1, QLatin1Char(' '));
    m_device->write(
        (QLatin1Char('\r') + m_label + QStringLiteral(" [") + bar + QStringLiteral("] ") + number).toUtf8());
    m_lineOpen = true;
}
