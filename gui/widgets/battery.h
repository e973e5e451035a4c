/*
 * Keeps two levels apart: the target that value() returns and the level that is painted, which
 * follows it on a timer. Callers set the target, range, colours and radii through the slots, and
 * the private draw methods turn this state into the picture on each paint. The int overloads
 * forward to the double ones.
 */
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QTimer;

// Upright battery symbol whose level bar follows a value from 0 to 100, animated in fixed steps.
class Battery : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double alarmValue READ alarmValue WRITE setAlarmValue)
    Q_PROPERTY(double step READ step WRITE setStep)
    Q_PROPERTY(int borderRadius READ borderRadius WRITE setBorderRadius)
    Q_PROPERTY(int bgRadius READ bgRadius WRITE setBgRadius)
    Q_PROPERTY(int headRadius READ headRadius WRITE setHeadRadius)
    Q_PROPERTY(QColor borderColorStart READ borderColorStart WRITE setBorderColorStart)
    Q_PROPERTY(QColor borderColorEnd READ borderColorEnd WRITE setBorderColorEnd)
    Q_PROPERTY(QColor alarmColorStart READ alarmColorStart WRITE setAlarmColorStart)
    Q_PROPERTY(QColor alarmColorEnd READ alarmColorEnd WRITE setAlarmColorEnd)
    Q_PROPERTY(QColor normalColorStart READ normalColorStart WRITE setNormalColorStart)
    Q_PROPERTY(QColor normalColorEnd READ normalColorEnd WRITE setNormalColorEnd)

public:
    explicit Battery(QWidget* parent = nullptr);
    ~Battery() override;

    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    // The target of the animation, which the drawn level may not have reached yet or may have
    // passed.
    double value() const { return m_value; }
    double alarmValue() const { return m_alarmValue; }
    double step() const { return m_step; }
    int borderRadius() const { return m_borderRadius; }
    int bgRadius() const { return m_bgRadius; }
    int headRadius() const { return m_headRadius; }
    QColor borderColorStart() const { return m_borderColorStart; }
    QColor borderColorEnd() const { return m_borderColorEnd; }
    QColor alarmColorStart() const { return m_alarmColorStart; }
    QColor alarmColorEnd() const { return m_alarmColorEnd; }
    QColor normalColorStart() const { return m_normalColorStart; }
    QColor normalColorEnd() const { return m_normalColorEnd; }

    // The level being drawn (moves toward value() one step per tick) and the animation state.
    double currentValue() const { return m_currentValue; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Carries the target after clamping and comes once per accepted change, not once per tick.
    void valueChanged(double value);

public slots:
    void updateValue();
    void setRange(double minValue, double maxValue);
    void setRange(int minValue, int maxValue);
    void setMinValue(double minValue);
    void setMaxValue(double maxValue);
    void setValue(double value);
    void setValue(int value);
    void setAlarmValue(double alarmValue);
    void setAlarmValue(int alarmValue);
    void setStep(double step);
    void setStep(int step);
    void setBorderRadius(int borderRadius);
    void setBgRadius(int bgRadius);
    void setHeadRadius(int headRadius);
    void setBorderColorStart(const QColor& borderColorStart);
    void setBorderColorEnd(const QColor& borderColorEnd);
    void setAlarmColorStart(const QColor& alarmColorStart);
    void setAlarmColorEnd(const QColor& alarmColorEnd);
    void setNormalColorStart(const QColor& normalColorStart);
    void setNormalColorEnd(const QColor& normalColorEnd);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawBorder(QPainter* painter);
    void drawBg(QPainter* painter);
    void drawHead(QPainter* painter);

    // Kept below m_maxValue: setRange() ignores a pair that is equal or reversed.
    double m_minValue = 0;
    double m_maxValue = 100;
    double m_value = 0;
    // In the same units as the level and not clamped to the range.
    double m_alarmValue = 30;
    // Added or subtracted every 10 ms: at 0.5 a rise from 0 to 100 takes 200 ticks, about two
    // seconds.
    double m_step = 0.5;
    int m_borderRadius = 8;
    int m_bgRadius = 5;
    int m_headRadius = 3;
    QColor m_borderColorStart{100, 100, 100};
    QColor m_borderColorEnd{80, 80, 80};
    QColor m_alarmColorStart{250, 230, 80};
    QColor m_alarmColorEnd{250, 230, 80};
    QColor m_normalColorStart{50, 205, 51};
    QColor m_normalColorEnd{60, 179, 133};

    double m_currentValue = 0;
    // True when the last accepted target lay below the drawn level; updateValue() reads it to
    // choose between subtracting and adding.
    bool m_reverse = false;
    // Body outline in widget coordinates, recomputed at each paint and empty until the first one.
    QRectF m_batteryRect;
    // Child of the widget, which deletes it; setValue() starts it and updateValue() stops it.
    QTimer* m_timer = nullptr;
};
