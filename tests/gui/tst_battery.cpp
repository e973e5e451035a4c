/*
 * Drives a Battery widget through its setters and compares the stored value, the drawn level, the
 * emitted signals and the painted pixels with numbers worked out by hand. Functions ending in
 * _data supply rows to the test of the same name, and each row starts from a fresh widget. Most
 * tests replace the widget's timer with direct calls to updateValue(), so tick counts are exact;
 * one lets the event loop run the animation instead. The pixel tests render at one fixed size,
 * because their coordinates hold for that size alone.
 */
#include "gui/widgets/battery.h"

#include <QImage>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

namespace {

// Runs the animation to its end by hand; returns the number of ticks taken.
int settle(Battery& battery)
{
    // The limit of 10000 ends the loop if the animation never stops, so the caller's next
    // comparison fails instead of the run hanging. A full scale at the default step takes 200
    // ticks, far below it.
    int ticks = 0;
    while (battery.isAnimating() && ticks < 10000) {
        battery.updateValue();
        ++ticks;
    }
    return ticks;
}

// Brings the drawn level, not just the stored value, to `level`. The distance must be a whole
// number of steps or the animation passes the target: from 0 to 10 in steps of 3 ends at 12. The
// step stays set afterwards, so a test that needs another one sets it after this call.
void moveTo(Battery& battery, double level, double step = 0.5)
{
    battery.setStep(step);
    battery.setValue(level);
    settle(battery);
}

// 100 x 200 gives: body from (5,25) to (95,195), bar margin 3, 1.64 px per percent,
// bar from y = 28 + 1.64 * (100 - level) down to y = 192, cap from (33,5) to (67,25).
constexpr int kWidth = 100;
constexpr int kHeight = 200;

// Expected upper edge of the bar in pixels, y growing downward: level 100 gives 28, level 50 gives
// 110 and level 0 gives 192, which is the bar's bottom.
double barTop(double level)
{
    return 28 + 1.64 * (100 - level);
}

// Paints the widget without showing it. The resize comes first because the sampled coordinates
// hold for 100 x 200; the conversion to RGB32 gives opaque pixels that can be compared directly.
QImage render(Battery& battery)
{
    battery.resize(kWidth, kHeight);
    return battery.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Compares channel by channel, which leaves room for rounding in the painted gradients. With the
// default tolerance an expected 60 accepts 58 to 62, while the alarm and normal colours differ by
// far more than that in red.
bool near(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    return qAbs(actual.red() - expected.red()) <= tolerance &&
           qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// Returns a byte array because QVERIFY2 takes a C string and QByteArray converts to one, so a
// failed pixel check prints the colour it found.
QByteArray describe(const QColor& c)
{
    return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()).toLatin1();
}

// The bar colours the pixel tests expect: this one when the drawn level is at or below the alarm
// value, the next two as the ends of the gradient used above it.
const QColor kAlarm(250, 230, 80);
const QColor kNormalStart(50, 205, 51);
const QColor kNormalEnd(60, 179, 133);

} // namespace

class TestBattery : public QObject
{
    Q_OBJECT

private slots:
    void sizeHints();

    void clampsValue_data();
    void clampsValue();
    void emitsOncePerAcceptedValue_data();
    void emitsOncePerAcceptedValue();
    void dropsValueEqualToDrawnLevel();
    void rangeRules_data();
    void rangeRules();

    void animatesUpward_data();
    void animatesUpward();
    void animatesDownward_data();
    void animatesDownward();
    void changesDirectionMidAnimation();
    void followsSliderOnItsOwnTimer();

    void drawsOutlineCapAndEmptyBar();
    void barColourFollowsAlarmThreshold_data();
    void barColourFollowsAlarmThreshold();
    void barHeightMapsZeroToHundred_data();
    void barHeightMapsZeroToHundred();
    void barGradientSpansWidgetWidth();
};

void TestBattery::sizeHints()
{
    Battery battery;
    QCOMPARE(battery.sizeHint(), QSize(150, 80));
    QCOMPARE(battery.minimumSizeHint(), QSize(30, 10));
}

// The last two rows move the range away from 0..100, so a clamp against the default limits would
// let 5 and 25 through.
void TestBattery::clampsValue_data()
{
    QTest::addColumn<double>("minValue");
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<double>("input");
    QTest::addColumn<double>("expected");

    QTest::newRow("above max") << 0.0 << 100.0 << 150.0 << 100.0;
    QTest::newRow("below min") << 0.0 << 100.0 << -5.0 << 0.0;
    QTest::newRow("inside") << 0.0 << 100.0 << 42.5 << 42.5;
    QTest::newRow("on max") << 0.0 << 100.0 << 100.0 << 100.0;
    QTest::newRow("below raised min") << 10.0 << 20.0 << 5.0 << 10.0;
    QTest::newRow("above lowered max") << 10.0 << 20.0 << 25.0 << 20.0;
}

void TestBattery::clampsValue()
{
    QFETCH(double, minValue);
    QFETCH(double, maxValue);
    QFETCH(double, input);
    QFETCH(double, expected);

    Battery battery;
    battery.setRange(minValue, maxValue);
    // The spy is attached after setRange(), which can emit by itself when it has to move the
    // value.
    QSignalSpy spy(&battery, &Battery::valueChanged);
    battery.setValue(input);

    QCOMPARE(battery.value(), expected);
    // The loop accepts an empty spy: in the row "below min", -5 becomes 0, which is already the
    // drawn level, so nothing is emitted. The next check ties the two together: an animation runs
    // exactly when a signal was sent.
    for (const QList<QVariant>& args : qAsConst(spy))
        QCOMPARE(args.at(0).toDouble(), expected);
    QCOMPARE(battery.isAnimating(), !spy.isEmpty());

    settle(battery);
    // The drawn level may pass the target by part of a step, so the upper bound allows one step
    // more than the maximum.
    QVERIFY(battery.currentValue() >= minValue);
    QVERIFY(battery.currentValue() <= maxValue + battery.step());
}

void TestBattery::emitsOncePerAcceptedValue_data()
{
    QTest::addColumn<QVector<double>>("calls");
    QTest::addColumn<QVector<double>>("emitted");
    QTest::addColumn<double>("finalValue");

    // No tick runs between the calls, so the drawn level stays 0 throughout.
    QTest::newRow("single") << QVector<double>{40} << QVector<double>{40} << 40.0;
    // The second 40 equals the stored value and is dropped.
    QTest::newRow("same value twice") << QVector<double>{40, 40} << QVector<double>{40} << 40.0;
    QTest::newRow("sequence") << QVector<double>{10, 60, 30} << QVector<double>{10, 60, 30} << 30.0;
    QTest::newRow("clamped value is emitted") << QVector<double>{150} << QVector<double>{100} << 100.0;
    // The repeat test looks at the input before clamping, so 150 differs from the stored 100.
    QTest::newRow("out-of-range input repeated")
        << QVector<double>{150, 150} << QVector<double>{100, 100} << 100.0;
    // The 0 equals the drawn level, so it is dropped and 40 stays the stored value.
    QTest::newRow("back to drawn level") << QVector<double>{40, 0} << QVector<double>{40} << 40.0;
    QTest::newRow("clamped to drawn level") << QVector<double>{-5} << QVector<double>{} << 0.0;
}

void TestBattery::emitsOncePerAcceptedValue()
{
    QFETCH(QVector<double>, calls);
    QFETCH(QVector<double>, emitted);
    QFETCH(double, finalValue);

    Battery battery;
    QSignalSpy spy(&battery, &Battery::valueChanged);
    for (double v : qAsConst(calls))
        battery.setValue(v);

    // Collecting the arguments in order checks the number, the sequence and the clamping of the
    // signals in one comparison.
    QVector<double> seen;
    for (const QList<QVariant>& args : qAsConst(spy))
        seen << args.at(0).toDouble();
    QCOMPARE(seen, emitted);
    QCOMPARE(battery.value(), finalValue);
    // The event loop never runs in this test, so the widget's timer cannot have moved the level.
    QCOMPARE(battery.currentValue(), 0.0);
}

// A request for the level drawn at that moment does not stop a running animation. After two ticks
// of 5 the level is 10 and the target 50; setValue(10) is ignored, and the remaining 40 take 8
// ticks.
void TestBattery::dropsValueEqualToDrawnLevel()
{
    Battery battery;
    battery.setStep(5);
    battery.setValue(50);
    battery.updateValue();
    battery.updateValue();
    QCOMPARE(battery.currentValue(), 10.0);

    QSignalSpy spy(&battery, &Battery::valueChanged);
    battery.setValue(10);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(battery.value(), 50.0);
    QVERIFY(battery.isAnimating());

    QCOMPARE(settle(battery), 8);
    QCOMPARE(battery.currentValue(), 50.0);
}

// `call` names the setter to use. The single-limit setters take `a` alone, so `b` is 0 in their
// rows. Rejected ranges expect the default 0..100 and an unchanged value.
void TestBattery::rangeRules_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("startValue");
    QTest::addColumn<double>("expMin");
    QTest::addColumn<double>("expMax");
    QTest::addColumn<double>("expValue");

    QTest::newRow("range inverted ignored") << "range" << 50.0 << 10.0 << 90.0 << 0.0 << 100.0 << 90.0;
    QTest::newRow("range empty ignored") << "range" << 40.0 << 40.0 << 50.0 << 0.0 << 100.0 << 50.0;
    QTest::newRow("range pulls value down") << "range" << 20.0 << 80.0 << 90.0 << 20.0 << 80.0 << 80.0;
    QTest::newRow("range pushes value up") << "range" << 20.0 << 80.0 << 10.0 << 20.0 << 80.0 << 20.0;
    QTest::newRow("range keeps value") << "range" << 20.0 << 80.0 << 50.0 << 20.0 << 80.0 << 50.0;
    QTest::newRow("int range") << "rangeInt" << 20.0 << 80.0 << 90.0 << 20.0 << 80.0 << 80.0;
    QTest::newRow("int range inverted ignored") << "rangeInt" << 5.0 << 1.0 << 90.0 << 0.0 << 100.0 << 90.0;
    QTest::newRow("min equal to max ignored") << "min" << 100.0 << 0.0 << 50.0 << 0.0 << 100.0 << 50.0;
    QTest::newRow("min above max ignored") << "min" << 150.0 << 0.0 << 50.0 << 0.0 << 100.0 << 50.0;
    QTest::newRow("min pushes value up") << "min" << 40.0 << 0.0 << 10.0 << 40.0 << 100.0 << 40.0;
    QTest::newRow("max equal to min ignored") << "max" << 0.0 << 0.0 << 50.0 << 0.0 << 100.0 << 50.0;
    QTest::newRow("max below min ignored") << "max" << -1.0 << 0.0 << 50.0 << 0.0 << 100.0 << 50.0;
    QTest::newRow("max pulls value down") << "max" << 60.0 << 0.0 << 90.0 << 0.0 << 60.0 << 60.0;
}

void TestBattery::rangeRules()
{
    QFETCH(QString, call);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, startValue);
    QFETCH(double, expMin);
    QFETCH(double, expMax);
    QFETCH(double, expValue);

    Battery battery;
    // Start values and expected values are multiples of 5, so with this step the drawn level lands
    // exactly on them, both here and after the range change.
    moveTo(battery, startValue, 5);
    QCOMPARE(battery.currentValue(), startValue);

    QSignalSpy spy(&battery, &Battery::valueChanged);
    // The int casts select the integer overload of setRange(). A name other than the first three
    // falls through to setMaxValue().
    if (call == "range")
        battery.setRange(a, b);
    else if (call == "rangeInt")
        battery.setRange(int(a), int(b));
    else if (call == "min")
        battery.setMinValue(a);
    else
        battery.setMaxValue(a);

    QCOMPARE(battery.minValue(), expMin);
    QCOMPARE(battery.maxValue(), expMax);
    QCOMPARE(battery.value(), expValue);
    // A range change that leaves the value alone must stay silent; one that moves it emits once.
    QCOMPARE(spy.count(), expValue == startValue ? 0 : 1);

    settle(battery);
    QCOMPARE(battery.currentValue(), expValue);
}

// The tick count is the distance divided by the step, rounded up. Step 3 towards 10 draws 3, 6, 9
// and 12, so it stops after 4 ticks at 12.
void TestBattery::animatesUpward_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("finalLevel");
    QTest::addColumn<int>("ticks");

    QTest::newRow("default step, full scale") << 0.5 << 100.0 << 100.0 << 200;
    QTest::newRow("step divides distance") << 5.0 << 50.0 << 50.0 << 10;
    QTest::newRow("overshoot by part of a step") << 3.0 << 10.0 << 12.0 << 4;
    QTest::newRow("overshoot, fractional step") << 0.3 << 1.0 << 1.2 << 4;
}

void TestBattery::animatesUpward()
{
    QFETCH(double, step);
    QFETCH(double, target);
    QFETCH(double, finalLevel);
    QFETCH(int, ticks);

    Battery battery;
    battery.setStep(step);
    battery.setValue(target);
    QVERIFY(battery.isAnimating());

    int count = 0;
    while (battery.isAnimating() && count < 10000) {
        const double before = battery.currentValue();
        battery.updateValue();
        // The last tick is a full step too; the level is not cut back to the target. QCOMPARE
        // compares doubles with a relative tolerance, which absorbs the rounding of repeated 0.3
        // steps.
        QCOMPARE(battery.currentValue(), before + step);
        ++count;
    }
    QCOMPARE(count, ticks);
    QCOMPARE(battery.currentValue(), finalLevel);
    QVERIFY(battery.currentValue() - target < step);
    // Passing the target affects the drawn level alone; the stored value remains what was asked
    // for.
    QCOMPARE(battery.value(), target);
}

void TestBattery::animatesDownward_data()
{
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("finalLevel");
    QTest::addColumn<int>("ticks");

    // All rows start from a drawn level of 50.
    QTest::newRow("default step to zero") << 0.5 << 0.0 << 0.0 << 100;
    QTest::newRow("step divides distance") << 5.0 << 20.0 << 20.0 << 6;
    // 50, 46, 42, 38: the third tick is the first to reach or pass 39.
    QTest::newRow("undershoot by part of a step") << 4.0 << 39.0 << 38.0 << 3;
}

void TestBattery::animatesDownward()
{
    QFETCH(double, step);
    QFETCH(double, target);
    QFETCH(double, finalLevel);
    QFETCH(int, ticks);

    Battery battery;
    moveTo(battery, 50, 5);
    // The start level is reached with step 5 to land exactly on 50; the step under test is set
    // after that.
    battery.setStep(step);
    battery.setValue(target);
    QVERIFY(battery.isAnimating());

    int count = 0;
    while (battery.isAnimating() && count < 10000) {
        const double before = battery.currentValue();
        battery.updateValue();
        QCOMPARE(battery.currentValue(), before - step);
        ++count;
    }
    QCOMPARE(count, ticks);
    QCOMPARE(battery.currentValue(), finalLevel);
}

// The direction follows from the drawn level and the new target at each change: four ticks up
// reach 20, two down reach 10, three up reach 25.
void TestBattery::changesDirectionMidAnimation()
{
    Battery battery;
    battery.setStep(5);
    battery.setValue(50);
    for (int i = 0; i < 4; ++i)
        battery.updateValue();
    QCOMPARE(battery.currentValue(), 20.0);

    battery.setValue(10);
    QCOMPARE(settle(battery), 2);
    QCOMPARE(battery.currentValue(), 10.0);

    battery.setValue(25);
    QCOMPARE(settle(battery), 3);
    QCOMPARE(battery.currentValue(), 25.0);
}

void TestBattery::followsSliderOnItsOwnTimer()
{
    Battery battery;
    QSlider slider;
    slider.setRange(0, 100);
    // setValue() has more than one overload, so the int version that matches the slider's signal
    // has to be picked explicitly.
    connect(&slider, &QSlider::valueChanged, &battery, qOverload<int>(&Battery::setValue));
    battery.setStep(5);

    QSignalSpy spy(&battery, &Battery::valueChanged);
    slider.setValue(70);
    // The connection is direct, so the value has arrived before slider.setValue() returns, without
    // any event processing.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), 70.0);
    QVERIFY(battery.isAnimating());

    // QTRY_VERIFY processes events while it waits, which lets the widget's own timer tick; nothing
    // here calls updateValue().
    QTRY_VERIFY(!battery.isAnimating());
    QCOMPARE(battery.currentValue(), 70.0);

    slider.setValue(35);
    QTRY_VERIFY(!battery.isAnimating());
    QCOMPARE(battery.currentValue(), 35.0);
}

void TestBattery::drawsOutlineCapAndEmptyBar()
{
    Battery battery;
    // Pure red and pure blue make the gradient's direction readable from single pixels.
    battery.setBorderColorStart(QColor(255, 0, 0));
    battery.setBorderColorEnd(QColor(0, 0, 255));
    const QImage image = render(battery);
    // This pixel lies outside the body and its outline, so it shows the plain background.
    const QColor background = image.pixelColor(1, 1);

    // Outline, 5 px wide, centred on x = 5.
    QVERIFY2(near(image.pixelColor(5, 100), Qt::red), describe(image.pixelColor(5, 100)));
    QVERIFY2(near(image.pixelColor(94, 100), Qt::red), describe(image.pixelColor(94, 100)));
    // Cap: start colour at its top, end colour at its bottom, nothing beside it.
    const QColor capTop = image.pixelColor(50, 6);
    const QColor capBottom = image.pixelColor(50, 23);
    QVERIFY2(capTop.red() > 200 && capTop.blue() < 55, describe(capTop));
    QVERIFY2(capBottom.blue() > 200 && capBottom.red() < 55, describe(capBottom));
    QVERIFY(image.pixelColor(34, 15) != background);
    QVERIFY(image.pixelColor(65, 15) != background);
    QCOMPARE(image.pixelColor(31, 15), background);
    QCOMPARE(image.pixelColor(68, 15), background);
    // Level 0: the body is empty.
    QCOMPARE(image.pixelColor(50, 100), background);
    // Row 189 is just above the bar's bottom at 192, so even a level of 2, whose top is at 188.72,
    // would colour it.
    QCOMPARE(image.pixelColor(50, 189), background);
}

// A `nextTarget` of -1 means that no further value is set. The last two rows set one without
// ticking, so that target and drawn level fall on opposite sides of the threshold.
void TestBattery::barColourFollowsAlarmThreshold_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("alarmValue");
    QTest::addColumn<double>("nextTarget");
    QTest::addColumn<bool>("alarm");

    QTest::newRow("low level") << 20.0 << 30.0 << -1.0 << true;
    QTest::newRow("level on threshold") << 30.0 << 30.0 << -1.0 << true;
    QTest::newRow("half a step above threshold") << 30.5 << 30.0 << -1.0 << false;
    QTest::newRow("high level") << 80.0 << 30.0 << -1.0 << false;
    QTest::newRow("high level, raised threshold") << 80.0 << 90.0 << -1.0 << true;
    QTest::newRow("drawn level decides, not target") << 20.0 << 30.0 << 80.0 << true;
    QTest::newRow("falling target, still high") << 80.0 << 30.0 << 10.0 << false;
}

void TestBattery::barColourFollowsAlarmThreshold()
{
    QFETCH(double, level);
    QFETCH(double, alarmValue);
    QFETCH(double, nextTarget);
    QFETCH(bool, alarm);

    Battery battery;
    battery.setAlarmValue(alarmValue);
    moveTo(battery, level);
    if (nextTarget >= 0)
        battery.setValue(nextTarget);
    QCOMPARE(battery.currentValue(), level);

    // Below y = 100 the gradient (0,0)-(0,width) has reached its end colour.
    const QImage image = render(battery);
    // Row 188 lies inside the bar for each level used: the lowest, 20, already starts at y =
    // 159.2.
    const QColor pixel = image.pixelColor(50, 188);
    QVERIFY2(near(pixel, alarm ? kAlarm : kNormalEnd), describe(pixel));
}

// The last two rows lower the maximum to show that the height still maps 0..100: level 50 in a
// range of 0..50 fills half the body, not all of it.
void TestBattery::barHeightMapsZeroToHundred_data()
{
    QTest::addColumn<double>("maxValue");
    QTest::addColumn<double>("level");

    QTest::newRow("quarter") << 100.0 << 25.0;
    QTest::newRow("half") << 100.0 << 50.0;
    QTest::newRow("three quarters") << 100.0 << 75.0;
    QTest::newRow("half, range 0..50") << 50.0 << 50.0;
    QTest::newRow("30, range 0..40") << 40.0 << 30.0;
}

void TestBattery::barHeightMapsZeroToHundred()
{
    QFETCH(double, maxValue);
    QFETCH(double, level);

    Battery battery;
    battery.setMaxValue(maxValue);
    moveTo(battery, level);
    QCOMPARE(battery.currentValue(), level);

    const QImage image = render(battery);
    const QColor background = image.pixelColor(1, 1);
    // Sampling two pixels to either side avoids the edge row, which may be partly covered: level
    // 30 gives 142.8, so row 145 must be bar and row 141 background.
    const int top = qRound(barTop(level));
    const QColor inside = image.pixelColor(50, top + 2);
    const QColor above = image.pixelColor(50, top - 2);
    // The second condition rejects greys, so a neutral shade that merely differs from the
    // background does not pass as the bar.
    QVERIFY2(inside != background && !(inside.red() == inside.green() && inside.green() == inside.blue()),
             describe(inside));
    QVERIFY2(above == background, describe(above));
}

void TestBattery::barGradientSpansWidgetWidth()
{
    Battery battery;
    moveTo(battery, 100);
    const QImage image = render(battery);

    // The gradient runs from y = 0 to y = width (100), so pixel row y sits at (y + 0.5) / 100.
    for (int y : {31, 50, 90}) {
        // For y = 50, t is 0.505 and the expected colour is (55,192,92). A gradient stretched over
        // the height of 200 would give a blue of about 72 there and fail.
        const double t = (y + 0.5) / kWidth;
        const QColor expected(qRound(kNormalStart.red() + t * (kNormalEnd.red() - kNormalStart.red())),
                              qRound(kNormalStart.green() + t * (kNormalEnd.green() - kNormalStart.green())),
                              qRound(kNormalStart.blue() + t * (kNormalEnd.blue() - kNormalStart.blue())));
        QVERIFY2(near(image.pixelColor(50, y), expected, 3),
                 describe(image.pixelColor(50, y)) + " at y " + QByteArray::number(y));
    }
}

// Generates main() with the application object that widgets need. The .moc include below supplies
// the meta-object code for the Q_OBJECT class declared in this source file.
QTEST_MAIN(TestBattery)
#include "tst_battery.moc"
