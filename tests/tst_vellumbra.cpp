/*
 * Drives a live Vellumbra window with mouse input sent through its native window and checks how it
 * looks, moves and ends the application. The window has one switch, from opaque to translucent,
 * seen as a widget attribute together with the button's caption; a left click on the button or a
 * right release triggers it, and a second trigger ends the event loop. Tests of input build their
 * own Fixture, so no position or switch state carries over from one data row to the next.
 * Rendering is checked both on the screen and in off-screen images, because only the latter show
 * alpha.
 */
#include "vellumbra.h"
#include "windowinput.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// The caption the button has before the switch. Tests compare it beside the translucency
// attribute, so a switch that changed only one of the two would fail.
const QString opaqueCaption = QStringLiteral("setAttribute(Qt::WA_TranslucentBackground,true)");
const QString translucentCaption
    = QStringLiteral("Now is no QGroupBox Border. Press this button to Exit");

// Points in window coordinates over each kind of area the window has.
const QPoint overPicture(200, 165);
// Group box 1 covers x 10 to 199 and y 10 to 159, and the button starts at y 170, so overPicture
// at y 165 lies in the bare strip between them.
const QPoint overGroupBox1(100, 80);
const QPoint overGroupBox2(300, 80);
const QPoint overButton(200, 180);

// A shown test window with mouse input delivered through its native window.
class Fixture {
public:
    // Waits until the window is exposed, since both input and screen grabs need it on the screen.
    // A timeout here aborts the whole test run through qFatal instead of failing one test.
    Fixture()
    {
        window.move(300, 200);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the test window was never exposed");
    }

    void send(QEvent::Type type, QPoint pos, QPoint screenPos, Qt::MouseButton button,
              Qt::MouseButtons buttons) const
    {
        input.send(type, pos, screenPos, button, buttons);
    }
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) const
    {
        input.send(type, pos, button, buttons);
    }
    // Here held names the other buttons already down. Qt's state for a press includes the button
    // just pressed, so a right press with the left held is sent with left and right both set.
    void press(QPoint pos, Qt::MouseButton button, Qt::MouseButtons held = {}) const
    {
        send(QEvent::MouseButtonPress, pos, button, held | button);
    }
    // Qt's state for a release leaves out the button just let go, so only held is passed as the
    // remaining buttons.
    void release(QPoint pos, Qt::MouseButton button, Qt::MouseButtons held = {}) const
    {
        send(QEvent::MouseButtonRelease, pos, button, held);
    }
    void click(QPoint pos, Qt::MouseButton button) const
    {
        press(pos, button);
        release(pos, button);
    }
    // Takes a screen position because the window moves during a drag. The position inside the
    // window is worked out afresh at each call: with the window at (300, 200), screen point (537,
    // 344) is sent as (237, 144). Moves carry NoButton as their button and report the pressed ones
    // in held.
    void moveTo(QPoint screenPos, Qt::MouseButtons held) const
    {
        send(QEvent::MouseMove, window.mapFromGlobal(screenPos), screenPos, Qt::NoButton, held);
    }

    QPushButton *button() const { return window.findChild<QPushButton *>(); }
    bool translucent() const { return window.testAttribute(Qt::WA_TranslucentBackground); }

    Vellumbra window;
    // Must stay declared after window: members are built in declaration order and destroyed in
    // reverse, so the window outlives the object that points to it.
    WindowInput input {&window};
};

enum class Route { Button, RightRelease };

// Performs one full activation, press and release. The first on a window switches it and the
// second ends the event loop, whichever routes are mixed.
void activate(Fixture &f, Route route)
{
    if (route == Route::Button)
        f.click(overButton, Qt::LeftButton);
    else
        f.click(overPicture, Qt::RightButton);
}

// Lists direct children only, in the order of QObject's child list. For widgets this is also the
// stacking order, bottom first, so index 0 is the picture lying beneath the rest.
QList<QWidget *> childWidgets(const QWidget &parent)
{
    QList<QWidget *> widgets;
    for (QObject *child : parent.children()) {
        if (auto *widget = qobject_cast<QWidget *>(child))
            widgets.append(widget);
    }
    return widgets;
}

// Gives a null string for a widget that is neither a group box nor a push button, which is what
// the picture label's row in children_data expects.
QString textOf(const QWidget *widget)
{
    if (const auto *box = qobject_cast<const QGroupBox *>(widget))
        return box->title();
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    return {};
}

// What the window last flushed to its screen, not a fresh rendering: a change that schedules
// no repaint does not show here.
QColor flushedPixelAt(QWidget &widget, QPoint pos)
{
    // The position is used directly as a pixel index into the grabbed image, so it matches window
    // coordinates only at a device pixel ratio of 1.
    return widget.screen()->grabWindow(widget.winId()).toImage().pixelColor(pos);
}

// Runs the event loop with the given steps queued one after the other, each in its own
// pass of the loop. Returns the loop's exit code, or -1 if it had to be stopped.
int runLoop(const QList<std::function<void()>> &steps, int *stepsRun)
{
    *stepsRun = 0;
    // Ends a loop that no step has ended within ten seconds, so a window that fails to quit gives
    // exit code -1 instead of hanging the run.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    watchdog.start(10000);

    QTimer stepper;
    // A zero-interval timer fires once the pending events are handled. The counter goes up before
    // the step is called, so a step that ends the loop is itself counted. Once the list is used
    // up, the timer fires without effect until something exits the loop.
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (*stepsRun < steps.size())
            steps.at((*stepsRun)++)();
    });
    stepper.start(0);
    return QCoreApplication::exec();
}

} // namespace

// Lets Route be a test data column. The macro specialises a Qt template, so it has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Route)
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Qt 6 registers the toolkit's enumerations for test data by itself.
Q_DECLARE_METATYPE(Qt::MouseButton)
#endif

class tst_Vellumbra : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, except that a slot whose name ends in _data fills
    // the table for the test of the same name. A new test must therefore be declared here to run
    // at all.
    void windowFlagsAndSize();
    void windowFlagsGiven();
    void children_data();
    void children();
    void picture();
    void metaObject();

    void switchOnce_data();
    void switchOnce();
    void secondActivationEndsLoop_data();
    void secondActivationEndsLoop();
    void closingWindowEndsLoop();
    void translucentRendering();
    void switchedFrameOverPreviousFrame_data();
    void switchedFrameOverPreviousFrame();

    void drag_data();
    void drag();
    void leftAndRightHeldDoesNotMove();
    void leftPressedWithAnotherHeld_data();
    void leftPressedWithAnotherHeld();
    void otherInputChangesNothing_data();
    void otherInputChangesNothing();
};

void tst_Vellumbra::windowFlagsAndSize()
{
    Vellumbra window;
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowType(), Qt::Window);
    // The window type occupies the bits of WindowType_Mask. Clearing them leaves just the hints,
    // so type and hints are compared separately.
    QCOMPARE(window.windowFlags() & ~Qt::WindowType_Mask,
             Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QCOMPARE(window.size(), QSize(400, 200));
    QCOMPARE(window.minimumSize(), QSize(400, 200));
    QCOMPARE(window.maximumSize(), QSize(400, 200));
    QVERIFY(!window.hasMouseTracking());
    // The native window exists before it is shown, so that its surface has an alpha
    // channel, yet the window paints its ordinary opaque background until the switch.
    QVERIFY(window.testAttribute(Qt::WA_WState_Created));
    QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!window.testAttribute(Qt::WA_NoSystemBackground));
    QVERIFY(window.windowTitle().isEmpty());
}

// Flags the caller asks for are kept beside the window's own.
void tst_Vellumbra::windowFlagsGiven()
{
    Vellumbra window(nullptr, Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    QCOMPARE(window.windowType(), Qt::Tool);
    QCOMPARE(window.windowFlags() & ~Qt::WindowType_Mask,
             Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
}

void tst_Vellumbra::children_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("transparentForMouse");

    // The index column follows the child order, so inserting or restacking a child shifts these
    // rows. The group boxes are transparent for the mouse, which lets presses over them reach what
    // lies below; the drag and right-release rows over the boxes depend on it.
    QTest::newRow("picture label") << 0 << "QLabel" << QRect(0, 0, 400, 200) << QString() << false;
    QTest::newRow("group box 1") << 1 << "QGroupBox" << QRect(10, 10, 190, 150) << "QGroupBox 1"
                                 << true;
    QTest::newRow("group box 2") << 2 << "QGroupBox" << QRect(210, 10, 180, 150) << "QGroupBox 2"
                                 << true;
    QTest::newRow("switch button")
        << 3 << "QPushButton" << QRect(10, 170, 380, 20) << opaqueCaption << false;
}

void tst_Vellumbra::children()
{
    QFETCH(int, index);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, transparentForMouse);

    Vellumbra window;
    const QList<QWidget *> widgets = childWidgets(window);
    QCOMPARE(widgets.size(), 4);
    QWidget *child = widgets.at(index);
    QCOMPARE(QString::fromLatin1(child->metaObject()->className()), className);
    QCOMPARE(child->geometry(), geometry);
    QCOMPARE(textOf(child), text);
    QCOMPARE(child->testAttribute(Qt::WA_TransparentForMouseEvents), transparentForMouse);
    QVERIFY(!child->isWindow());
}

void tst_Vellumbra::picture()
{
    Vellumbra window;
    auto *label = qobject_cast<QLabel *>(childWidgets(window).constFirst());
    QVERIFY(label);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QPixmap picture = label->pixmap();
#else
    // In Qt 5 the plain pixmap() returns a pointer. This overload returns a copy by value, as Qt 6
    // does, so the checks below serve both versions.
    const QPixmap picture = label->pixmap(Qt::ReturnByValue);
#endif
    QCOMPARE(picture.size(), QSize(400, 200));
    QVERIFY(picture.hasAlphaChannel());
    const QImage image = picture.toImage();
    // HexArgb puts alpha first: 96 is alpha 150, then 64, ff, 64 are red 100, green 255, blue 100.
    // The same values return in translucentRendering. The far corner of a 400 by 200 image is
    // (399, 199).
    for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 199), QPoint(399, 199)})
        QCOMPARE(image.pixelColor(corner).name(QColor::HexArgb), QStringLiteral("#9664ff64"));
}

void tst_Vellumbra::metaObject()
{
    Vellumbra window;
    const QMetaObject *meta = window.metaObject();
    QCOMPARE(meta, &Vellumbra::staticMetaObject);
    QCOMPARE(meta->className(), "Vellumbra");
    QCOMPARE(meta->superClass(), &QWidget::staticMetaObject);
    // An unknown signature gives index -1, for which method() returns an invalid QMetaMethod, so
    // the isValid check also covers a slot that was renamed.
    const QMetaMethod slot = meta->method(meta->indexOfSlot("translucentEnable()"));
    QVERIFY(slot.isValid());
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Public);

    QWidget *asWidget = &window;
    QCOMPARE(qobject_cast<Vellumbra *>(asWidget), &window);
    // The cast by name walks up the base classes, so the class itself and QWidget both give the
    // object's address, while an unrelated name gives null.
    QCOMPARE(window.qt_metacast("Vellumbra"), static_cast<void *>(&window));
    QCOMPARE(window.qt_metacast("QWidget"), static_cast<void *>(asWidget));
    QCOMPARE(window.qt_metacast("QLabel"), nullptr);
    QLabel label;
    QCOMPARE(qobject_cast<Vellumbra *>(&label), nullptr);

    // Within one thread the call by name runs directly, so its effect can be checked at once. This
    // window has not been shown, so the switch must also work on a hidden window.
    QVERIFY(QMetaObject::invokeMethod(&window, "translucentEnable"));
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.findChild<QPushButton *>()->text(), translucentCaption);
}

void tst_Vellumbra::switchOnce_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<Qt::MouseButton>("button");

    QTest::newRow("button click") << overButton << Qt::LeftButton;
    QTest::newRow("right release over picture") << overPicture << Qt::RightButton;
    QTest::newRow("right release over group box 1") << overGroupBox1 << Qt::RightButton;
    QTest::newRow("right release over group box 2") << overGroupBox2 << Qt::RightButton;
    // A right release counts even over the push button, and must switch just once there: a second
    // activation would be a request to quit.
    QTest::newRow("right release over button") << overButton << Qt::RightButton;
}

void tst_Vellumbra::switchOnce()
{
    QFETCH(QPoint, pos);
    QFETCH(Qt::MouseButton, button);

    Fixture f;
    const QRect before = f.window.frameGeometry();
    // Kept to detect a recreated native window. Changing window flags, for example, could replace
    // it even though the widget looked the same.
    const QWindow *nativeWindow = f.window.windowHandle();

    // The press alone must change nothing; the switch belongs to the release. Both states are read
    // without running the event loop, so the change has to happen while the release is handled.
    f.press(pos, button);
    QVERIFY(!f.translucent());
    QCOMPARE(f.button()->text(), opaqueCaption);

    f.release(pos, button);
    QVERIFY(f.translucent());
    QCOMPARE(f.button()->text(), translucentCaption);
    // The switch happens in place: same native window, still shown, same place and size.
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.window.windowHandle(), nativeWindow);
    QCOMPARE(f.window.frameGeometry(), before);
    QCOMPARE(f.window.windowFlags() & ~Qt::WindowType_Mask,
             Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

void tst_Vellumbra::secondActivationEndsLoop_data()
{
    QTest::addColumn<Route>("first");
    QTest::addColumn<Route>("second");

    QTest::newRow("click, click") << Route::Button << Route::Button;
    QTest::newRow("click, release") << Route::Button << Route::RightRelease;
    QTest::newRow("release, click") << Route::RightRelease << Route::Button;
    QTest::newRow("release, release") << Route::RightRelease << Route::RightRelease;
}

void tst_Vellumbra::secondActivationEndsLoop()
{
    // With both routes in either position, the four rows show that the two share one state: a
    // switch made by one counts as the first activation for the other.
    QFETCH(Route, first);
    QFETCH(Route, second);

    Fixture f;
    bool translucentAfterFirst = false;
    int stepsRun = 0;
    // The third step only runs if the loop is still going after the second activation.
    const int exitCode = runLoop({[&] { activate(f, first); },
                                  [&] {
                                      translucentAfterFirst = f.translucent();
                                      activate(f, second);
                                  },
                                  [] { QCoreApplication::exit(-2); }},
                                 &stepsRun);
    // A count of 2 with exit code 0 means that the second activation quit normally. A window that
    // kept going would give 3 and -2, and one that quit on the first activation would give 1.
    QVERIFY(translucentAfterFirst);
    QCOMPARE(stepsRun, 2);
    QCOMPARE(exitCode, 0);
}

void tst_Vellumbra::closingWindowEndsLoop()
{
    Fixture f;
    int stepsRun = 0;
    // Closing the only visible window must end the loop with 0, even though the window was not
    // switched. If the loop went on, the watchdog would make the code -1.
    const int exitCode = runLoop({[&] { f.window.close(); }}, &stepsRun);
    QCOMPARE(exitCode, 0);
    QVERIFY(!f.translucent());
}

void tst_Vellumbra::translucentRendering()
{
    // The in-memory screen has no alpha channel, so what the window flushes there shows only
    // that the switch repainted each area (the real screens' colours are the on-screen
    // suites' to check); the rendering itself shows the alpha.
    const QColor overBackground(157, 248, 157);
    // The expected colour is the picture, (100, 255, 100) at alpha 150, over a light grey of about
    // 239. For red, 100 × 150 / 255 + 239 × 105 / 255 is about 157; for green, 150 + 98 is 248.
    // The check thus relies on a window background close to that grey.
    const QList<QPoint> areas {overPicture, overGroupBox1, overGroupBox2};
    // Allows each channel to differ by up to 4, which leaves room for rounding in the blending.
    const auto near = [](const QColor &seen, const QColor &want) {
        return qAbs(seen.red() - want.red()) <= 4 && qAbs(seen.green() - want.green()) <= 4
            && qAbs(seen.blue() - want.blue()) <= 4;
    };
    Fixture f;
    for (const QPoint area : areas) {
        const QColor seen = flushedPixelAt(f.window, area);
        QVERIFY2(near(seen, overBackground), qPrintable(seen.name()));
    }

    activate(f, Route::RightRelease);

    // The repaint reaches the screen only when the event loop runs, so the check is repeated until
    // the colour has changed or the time runs out.
    for (const QPoint area : areas)
        QTRY_VERIFY2(!near(flushedPixelAt(f.window, area), overBackground),
                     qPrintable(flushedPixelAt(f.window, area).name()));
    // Behind the picture there is now nothing; the button keeps its own opaque face.
    const QImage rendering = f.window.grab().toImage();
    const QColor picture = rendering.pixelColor(overPicture);
    QCOMPARE(picture.alpha(), 150);
    QVERIFY2(near(picture, QColor(100, 255, 100)), qPrintable(picture.name(QColor::HexArgb)));
    QVERIFY(rendering.pixelColor(overGroupBox1).alpha() < 255);
    QVERIFY(rendering.pixelColor(overGroupBox2).alpha() < 255);
    // This point is (350, 180), still inside the button, which spans x 10 to 389.
    QCOMPARE(rendering.pixelColor(overButton + QPoint(150, 0)).alpha(), 255);
}

void tst_Vellumbra::switchedFrameOverPreviousFrame_data()
{
    QTest::addColumn<Route>("route");
    QTest::newRow("button") << Route::Button;
    QTest::newRow("right release") << Route::RightRelease;
}

// A backing store may hand the window a buffer that still holds an earlier frame (Qt 6.8's
// Wayland shared-memory store does, in a buffer it has just made): the switched window,
// painted there, must come out as it does on a blank buffer, not laid over the old frame.
void tst_Vellumbra::switchedFrameOverPreviousFrame()
{
    QFETCH(Route, route);
    Fixture f;
    // The old frame must be taken before the switch, while it is still opaque. The format has an
    // alpha channel, so the later painting can make its pixels translucent again.
    QImage buffer = f.window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Confirms the starting point: if the old frame were not opaque here, the alpha check at the
    // end would prove nothing.
    QCOMPARE(buffer.pixelColor(overPicture).alpha(), 255);

    activate(f, route);
    // Paints into the used buffer, whereas the grab below starts from a fresh one. The two must
    // agree at each sampled point.
    f.window.render(&buffer);

    const QImage blank = f.window.grab().toImage();
    for (const QPoint area : {overPicture, overGroupBox1, overGroupBox2, overButton}) {
        const QColor seen = buffer.pixelColor(area);
        const QColor want = blank.pixelColor(area);
        QVERIFY2(seen == want,
                 qPrintable(QStringLiteral("(%1, %2): %3, on a blank buffer %4")
                                .arg(area.x())
                                .arg(area.y())
                                .arg(seen.name(QColor::HexArgb), want.name(QColor::HexArgb))));
    }
    // Ordinary blending over an opaque pixel leaves alpha at 255, so 150 shows that the old pixel
    // was replaced and not painted over.
    QCOMPARE(buffer.pixelColor(overPicture).alpha(), 150);
}

void tst_Vellumbra::drag_data()
{
    QTest::addColumn<QPoint>("pressPos");
    QTest::addColumn<bool>("switchedFirst");

    QTest::newRow("over picture") << overPicture << false;
    QTest::newRow("over group box 1") << overGroupBox1 << false;
    QTest::newRow("over group box 2") << overGroupBox2 << false;
    QTest::newRow("over picture, translucent") << overPicture << true;
    // A press at the window's origin makes the distance from window corner to cursor zero, and the
    // drag must work with that as with any other value.
    QTest::newRow("corner pixel") << QPoint(0, 0) << false;
}

void tst_Vellumbra::drag()
{
    QFETCH(QPoint, pressPos);
    QFETCH(bool, switchedFirst);

    Fixture f;
    if (switchedFirst)
        activate(f, Route::RightRelease);
    const QPoint start = f.window.frameGeometry().topLeft();
    // Taken before the first move, because mapToGlobal follows the window once it is dragged.
    const QPoint pressed = f.window.mapToGlobal(pressPos);

    f.press(pressPos, Qt::LeftButton);
    QCOMPARE(f.window.frameGeometry().topLeft(), start);

    // Each delta counts from the press, not from the previous move. With a start at (300, 200) the
    // window goes to (337, 179), then (180, 264), then (305, 205), so errors that add up from move
    // to move would show.
    for (const QPoint delta : {QPoint(37, -21), QPoint(-120, 64), QPoint(5, 5)}) {
        f.moveTo(pressed + delta, Qt::LeftButton);
        QCOMPARE(f.window.frameGeometry().topLeft(), start + delta);
        // The point that was pressed is still under the cursor.
        QCOMPARE(f.window.mapToGlobal(pressPos), pressed + delta);
    }
    QCOMPARE(f.window.size(), QSize(400, 200));
    QCOMPARE(f.translucent(), switchedFirst);
}

void tst_Vellumbra::leftAndRightHeldDoesNotMove()
{
    Fixture f;
    const QPoint start = f.window.frameGeometry().topLeft();
    const QPoint pressed = f.window.mapToGlobal(overPicture);

    f.press(overPicture, Qt::LeftButton);
    f.press(overPicture, Qt::RightButton, Qt::LeftButton);
    // While both buttons are down a move must neither drag nor switch.
    f.moveTo(pressed + QPoint(50, 40), Qt::LeftButton | Qt::RightButton);
    QCOMPARE(f.window.frameGeometry().topLeft(), start);
    QVERIFY(!f.translucent());

    // The window has not moved, so this release falls at (250, 205), below the bottom edge of the
    // 200 pixel high window. It must still switch, as the window that got the press keeps
    // receiving the mouse until the buttons are up.
    f.send(QEvent::MouseButtonRelease, f.window.mapFromGlobal(pressed + QPoint(50, 40)),
           pressed + QPoint(50, 40), Qt::RightButton, Qt::LeftButton);
    QVERIFY(f.translucent());
    QCOMPARE(f.button()->text(), translucentCaption);

    // With the left button alone again, the drag from the original press goes on.
    f.moveTo(pressed + QPoint(10, 20), Qt::LeftButton);
    QCOMPARE(f.window.frameGeometry().topLeft(), start + QPoint(10, 20));
}

void tst_Vellumbra::leftPressedWithAnotherHeld_data()
{
    QTest::addColumn<Qt::MouseButton>("held");

    QTest::newRow("middle held") << Qt::MiddleButton;
    QTest::newRow("right held") << Qt::RightButton;
}

// A left press made while another button is down still says which point of the window is
// held: once the other button is let go, the drag keeps that point under the cursor, not the
// one of an earlier left press.
void tst_Vellumbra::leftPressedWithAnotherHeld()
{
    QFETCH(Qt::MouseButton, held);

    Fixture f;
    const QPoint start = f.window.frameGeometry().topLeft();
    // Leaves an earlier left press point, (100, 80), that the later drag must not use.
    f.click(overGroupBox1, Qt::LeftButton);

    const QPoint pressed = f.window.mapToGlobal(overGroupBox2);
    f.press(overGroupBox2, held);
    f.press(overGroupBox2, Qt::LeftButton, held);
    // In the row with the right button this release is also one that switches the window; only the
    // position matters here.
    f.release(overGroupBox2, held, Qt::LeftButton);
    QCOMPARE(f.window.frameGeometry().topLeft(), start);

    f.moveTo(pressed + QPoint(25, -15), Qt::LeftButton);
    // Had the earlier point (100, 80) been kept instead of (300, 80), the window would jump to
    // start + (225, -15).
    QCOMPARE(f.window.frameGeometry().topLeft(), start + QPoint(25, -15));
    QCOMPARE(f.window.mapToGlobal(overGroupBox2), pressed + QPoint(25, -15));
}

void tst_Vellumbra::otherInputChangesNothing_data()
{
    // A left click on the button and right clicks have no row here, because those switch the
    // window.
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<Qt::MouseButton>("button");

    QTest::newRow("middle over picture") << overPicture << Qt::MiddleButton;
    QTest::newRow("middle over group box 1") << overGroupBox1 << Qt::MiddleButton;
    QTest::newRow("middle over group box 2") << overGroupBox2 << Qt::MiddleButton;
    QTest::newRow("middle over button") << overButton << Qt::MiddleButton;
    QTest::newRow("left over picture") << overPicture << Qt::LeftButton;
    QTest::newRow("left over group box 1") << overGroupBox1 << Qt::LeftButton;
    QTest::newRow("left over group box 2") << overGroupBox2 << Qt::LeftButton;
}

void tst_Vellumbra::otherInputChangesNothing()
{
    QFETCH(QPoint, pos);
    QFETCH(Qt::MouseButton, button);

    Fixture f;
    const QPoint start = f.window.frameGeometry().topLeft();
    const QPoint anchor(395, 100); // bare picture, right of group box 2
    // A known left press comes first, so that the click under test has a recorded point it could
    // wrongly disturb.
    f.press(anchor, Qt::LeftButton);
    f.release(anchor, Qt::LeftButton);

    f.click(pos, button);
    QVERIFY(!f.translucent());
    QCOMPARE(f.button()->text(), opaqueCaption);
    QCOMPARE(f.window.frameGeometry().topLeft(), start);

    // A middle press must not have replaced the offset recorded by the last left
    // press; a move with the middle button held must not drag.
    if (button == Qt::MiddleButton) {
        f.send(QEvent::MouseButtonPress, anchor, Qt::LeftButton, Qt::LeftButton);
        f.press(pos, Qt::MiddleButton, Qt::LeftButton);
        f.release(pos, Qt::MiddleButton, Qt::LeftButton);
        // The target is computed while the window is still at start. If the middle press at (200,
        // 165) had replaced the anchor (395, 100), the window would land at start + (202, -56).
        f.moveTo(f.window.mapToGlobal(anchor) + QPoint(7, 9), Qt::LeftButton);
        QCOMPARE(f.window.frameGeometry().topLeft(), start + QPoint(7, 9));
        // After the drag the anchor is under the cursor again, so the same window position is
        // right for the release.
        f.release(anchor, Qt::LeftButton);

        // The window has been dragged by now, so the middle-button check needs a new reference
        // position instead of start.
        const QPoint moved = f.window.frameGeometry().topLeft();
        f.press(pos, Qt::MiddleButton);
        f.moveTo(f.window.mapToGlobal(pos) + QPoint(30, 30), Qt::MiddleButton);
        QCOMPARE(f.window.frameGeometry().topLeft(), moved);
    }
}

// Supplies a main function that creates the QApplication the widgets need. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Vellumbra)
#include "tst_vellumbra.moc"
