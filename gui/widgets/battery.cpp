/*
 * Paints an upright battery and moves its level towards a target on a timer. setValue() stores the
 * clamped target and a direction and starts the timer; each tick, updateValue() shifts the drawn
 * level by one step and stops the timer once the target is reached or passed. The range setters
 * end in the double setRange(), which sends an out-of-range target back through setValue(). The
 * remaining setters change one input of the drawing or of the step and ask for a repaint.
 */
#include "battery.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <algorithm>

Battery::Battery(QWidget* parent) : QWidget(parent)
{
    m_timer = new QTimer(this);
    m_timer->setInterval(10);
    connect(m_timer, &QTimer::timeout, this, &Battery::updateValue);
}

Battery::~Battery()
{
    if (m_timer->isActive())
        m_timer->stop();
}

bool Battery::isAnimating() const
{
    return m_timer->isActive();
}

QSize Battery::sizeHint() const
{
    return QSize(150, 80);
}

QSize Battery::minimumSizeHint() const
{
    return QSize(30, 10);
}

void Battery::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    // The border comes first because it computes m_batteryRect from the current widget size; the
    // level and the head read that rectangle.
    drawBorder(&painter);
    drawBg(&painter);
    drawHead(&painter);
}

void Battery::drawBorder(QPainter* painter)
{
    painter->save();

    const int headHeight = height() / 10;
    m_batteryRect = QRectF(QPointF(5, headHeight + 5), QPointF(width() - 5, height() - 5));

    painter->setPen(QPen(m_borderColorStart, 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(m_batteryRect, m_borderRadius, m_borderRadius);

    painter->restore();
}

void Battery::drawBg(QPainter* painter)
{
    painter->save();

    // The gradient deliberately spans the widget's width along the vertical axis.
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, width()));
    // The drawn level decides, not the target, so the colours switch during the animation; a level
    // equal to the alarm value still counts as alarm.
    if (m_alarmValue >= m_currentValue) {
        gradient.setColorAt(0.0, m_alarmColorStart);
        gradient.setColorAt(1.0, m_alarmColorEnd);
    } else {
        gradient.setColorAt(0.0, m_normalColorStart);
        gradient.setColorAt(1.0, m_normalColorEnd);
    }

    const int margin = std::min(width(), height()) / 30;
    // Pixels per unit of level. At 150 x 80 the margin is 2 and the body 62 high, so a unit is
    // 0.58 and level 50 puts the bar's top at 13 + 2 + 29 = 44.
    const double unit = (m_batteryRect.height() - margin * 2) / 100;
    // The bar always covers 0..100, whatever the clamping range is.
    const QPointF topLeft(m_batteryRect.left() + margin,
                          m_batteryRect.top() + margin + unit * (100 - m_currentValue));
    const QPointF bottomRight(m_batteryRect.right() - margin, m_batteryRect.bottom() - margin);

    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawRoundedRect(QRectF(topLeft, bottomRight), m_bgRadius, m_bgRadius);

    painter->restore();
}

void Battery::drawHead(QPainter* painter)
{
    painter->save();

    // The head fills the middle third and ends on the body's top edge: x 50 to 100 and y 5 to 13
    // at 150 x 80.
    const QRectF headRect(QPointF(width() / 3, 5), QPointF(width() - width() / 3, m_batteryRect.top()));

    QLinearGradient gradient(headRect.topLeft(), headRect.bottomLeft());
    gradient.setColorAt(0.0, m_borderColorStart);
    gradient.setColorAt(1.0, m_borderColorEnd);

    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawRoundedRect(headRect, m_headRadius, m_headRadius);

    painter->restore();
}

void Battery::updateValue()
{
    // The level is not snapped to the target: it may end up to one step beyond it.
    if (m_reverse) {
        m_currentValue -= m_step;
        if (m_value >= m_currentValue)
            m_timer->stop();
    } else {
        m_currentValue += m_step;
        if (m_currentValue >= m_value)
            m_timer->stop();
    }

    update();
}

void Battery::setRange(double minValue, double maxValue)
{
    if (minValue >= maxValue)
        return;

    // Stored before setValue() runs, because it clamps against them: moving 0..100 to 200..300
    // would otherwise pull the new target of 200 back to 100.
    m_minValue = minValue;
    m_maxValue = maxValue;

    if (m_value < minValue)
        setValue(minValue);
    else if (m_value > maxValue)
        setValue(maxValue);

    update();
}

void Battery::setRange(int minValue, int maxValue)
{
    // The casts pick the double overload; without them this would call itself.
    setRange(static_cast<double>(minValue), static_cast<double>(maxValue));
}

void Battery::setMinValue(double minValue)
{
    // A minimum at or above the maximum is dropped, so going from 0..100 to 200..300 needs the
    // maximum raised first, or setRange() with both.
    if (minValue >= m_maxValue)
        return;
    setRange(minValue, m_maxValue);
}

void Battery::setMaxValue(double maxValue)
{
    if (m_minValue >= maxValue)
        return;
    setRange(m_minValue, maxValue);
}

void Battery::setValue(double value)
{
    if (value == m_value)
        return;

    if (value < m_minValue)
        value = m_minValue;
    else if (value > m_maxValue)
        value = m_maxValue;

    // The direction comes from the drawn level, not the old target: at level 40 on the way to 80,
    // a new value of 20 turns the bar downwards from 40.
    if (value > m_currentValue)
        m_reverse = false;
    else if (value < m_currentValue)
        m_reverse = true;
    else
        return; // already drawn at this level: keep the current target

    m_value = value;
    update();
    // Emitted before the level has moved; value() already returns the new target to connected
    // slots.
    emit valueChanged(value);
    m_timer->start();
}

void Battery::setValue(int value)
{
    setValue(static_cast<double>(value));
}

void Battery::setAlarmValue(double alarmValue)
{
    if (m_alarmValue != alarmValue) {
        m_alarmValue = alarmValue;
        update();
    }
}

void Battery::setAlarmValue(int alarmValue)
{
    setAlarmValue(static_cast<double>(alarmValue));
}

void Battery::setStep(double step)
{
    if (m_step != step) {
        m_step = step;
        update();
    }
}

void Battery::setStep(int step)
{
    setStep(static_cast<double>(step));
}

void Battery::setBorderRadius(int borderRadius)
{
    if (m_borderRadius != borderRadius) {
        m_borderRadius = borderRadius;
        update();
    }
}

void Battery::setBgRadius(int bgRadius)
{
    if (m_bgRadius != bgRadius) {
        m_bgRadius = bgRadius;
        update();
    }
}

void Battery::setHeadRadius(int headRadius)
{
    if (m_headRadius != headRadius) {
        m_headRadius = headRadius;
        update();
    }
}

void Battery::setBorderColorStart(const QColor& borderColorStart)
{
    // The start colour also paints the body's outline, while the end colour appears only in the
    // head's gradient.
    if (m_borderColorStart != borderColorStart) {
        m_borderColorStart = borderColorStart;
        update();
    }
}

void Battery::setBorderColorEnd(const QColor& borderColorEnd)
{
    if (m_borderColorEnd != borderColorEnd) {
        m_borderColorEnd = borderColorEnd;
        update();
    }
}

void Battery::setAlarmColorStart(const QColor& alarmColorStart)
{
    if (m_alarmColorStart != alarmColorStart) {
        m_alarmColorStart = alarmColorStart;
        update();
    }
}

void Battery::setAlarmColorEnd(const QColor& alarmColorEnd)
{
    if (m_alarmColorEnd != alarmColorEnd) {
        m_alarmColorEnd = alarmColorEnd;
        update();
    }
}

void Battery::setNormalColorStart(const QColor& normalColorStart)
{
    if (m_normalColorStart != normalColorStart) {
        m_normalColorStart = normalColorStart;
        update();
    }
}

void Battery::setNormalColorEnd(const QColor& normalColorEnd)
{
    if (m_normalColorEnd != normalColorEnd) {
        m_normalColorEnd = normalColorEnd;
        update();
    }
}
