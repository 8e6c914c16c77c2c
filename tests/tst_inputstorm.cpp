#include "vellumbra.h"
#include "windowinput.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <array>
#include <random>
#include <utility>

// A seeded storm of random mouse input against fresh test windows, checked after every
// event against what the window must do with the input that reached it. Replay a failure
// with VELLUMBRA_STORM_SEED=<seed>; VELLUMBRA_STORM_EVENTS sets the length of the storm.

namespace {

struct Delivered {
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPoint screenPos;
    QPoint frameTopLeft;
};

// Records the mouse events that reach the window itself, after the toolkit has chosen the
// receiver and propagated what the children ignored.
class DeliverySpy : public QObject {
public:
    QList<Delivered> delivered;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            const QPoint screenPos = mouse->globalPosition().toPoint();
#else
            const QPoint screenPos = mouse->globalPos();
#endif
            delivered.append({event->type(), mouse->button(), mouse->buttons(), screenPos,
                              static_cast<QWidget *>(watched)->frameGeometry().topLeft()});
            break;
        }
        default:
            break;
        }
        return false;
    }
};

struct StormEvent {
    QEvent::Type type;
    QPoint pos;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
};

QString describe(const StormEvent &e)
{
    static const QHash<int, QString> names {{QEvent::MouseButtonPress, "press"},
                                            {QEvent::MouseButtonDblClick, "double click"},
                                            {QEvent::MouseButtonRelease, "release"},
                                            {QEvent::MouseMove, "move"}};
    return QStringLiteral("%1 button %2 held %3 at (%4, %5)")
        .arg(names.value(e.type))
        .arg(int(e.button))
        .arg(int(e.buttons))
        .arg(e.pos.x())
        .arg(e.pos.y());
}

class Storm {
public:
    explicit Storm(quint32 seed) : random(seed) { }

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    StormEvent next()
    {
        const QPoint pos = point();
        const int action = below(100);
        if (action < 50)
            return {QEvent::MouseMove, pos, Qt::NoButton, held};
        if (action < 75 && held != Qt::MouseButtons()) {
            Qt::MouseButton button = pickButton();
            while (!held.testFlag(button))
                button = pickButton();
            held &= ~button;
            return {QEvent::MouseButtonRelease, pos, button, held};
        }
        Qt::MouseButton button = pickButton();
        if (held.testFlag(button))
            return {QEvent::MouseMove, pos, Qt::NoButton, held};
        held |= button;
        const QEvent::Type type
            = below(10) == 0 ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress;
        return {type, pos, button, held};
    }

    void releaseAll() { held = {}; }

private:
    // Right-button releases activate the switch, so right is rarer; otherwise a window
    // would seldom live long enough to be dragged about.
    Qt::MouseButton pickButton()
    {
        const int pick = below(20);
        if (pick < 14)
            return Qt::LeftButton;
        return pick < 19 ? Qt::MiddleButton : Qt::RightButton;
    }

    // Over each child, over the bare picture, and outside the window.
    QPoint point()
    {
        static const std::array<QRect, 7> areas {{
            {10, 10, 190, 150}, // group box 1
            {210, 10, 180, 150}, // group box 2
            {10, 170, 380, 20}, // button
            {0, 0, 400, 10}, // bare picture above the group boxes
            {390, 0, 10, 200}, // bare picture right of them
            {0, 160, 400, 10}, // bare picture between them and the button
            {-200, -200, 800, 600}, // anywhere, mostly outside
        }};
        const QRect &area = areas.at(below(int(areas.size())));
        return {area.x() + below(area.width()), area.y() + below(area.height())};
    }

    std::mt19937 random;
    Qt::MouseButtons held;
};

quint32 stormSeed()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("VELLUMBRA_STORM_SEED").toUInt(&ok);
    return ok ? seed : 20261221U;
}

int stormEvents()
{
    bool ok = false;
    const int events = qEnvironmentVariableIntValue("VELLUMBRA_STORM_EVENTS", &ok);
    return ok && events > 0 ? events : 100000;
}

} // namespace

class tst_InputStorm : public QObject {
    Q_OBJECT

private slots:
    void storm();
};

void tst_InputStorm::storm()
{
    const quint32 seed = stormSeed();
    qInfo("storm seed %u (replay with VELLUMBRA_STORM_SEED=%u)", seed, seed);
    Storm storm(seed);
    int eventsLeft = stormEvents();
    const int total = eventsLeft;
    int windows = 0;
    int moves = 0;
    int quits = 0;

    while (eventsLeft > 0) {
        Vellumbra window;
        window.move(storm.below(800), storm.below(600));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ++windows;
        storm.releaseAll();

        DeliverySpy spy;
        window.installEventFilter(&spy);
        auto *button = window.findChild<QPushButton *>();
        int activations = 0;
        connect(button, &QPushButton::clicked, &window, [&] { ++activations; });

        const WindowInput input(&window);
        QPoint expectedPos = window.frameGeometry().topLeft();
        QPoint offset; // the window's own offset before any left press reaches it
        QString failure;
        auto fail = [&](const StormEvent &e, const QString &what) {
            failure = QStringLiteral("event %1 (%2): %3")
                          .arg(total - eventsLeft)
                          .arg(describe(e), what);
            QCoreApplication::exit(-1);
        };

        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            if (activations >= 2) {
                failure = QStringLiteral("the event loop went on after the second activation");
                QCoreApplication::exit(-1);
                return;
            }
            if (eventsLeft == 0) {
                QCoreApplication::exit(1);
                return;
            }
            const StormEvent e = storm.next();
            --eventsLeft;
            const QPoint before = window.frameGeometry().topLeft();
            spy.delivered.clear();
            input.send(e.type, e.pos, e.button, e.buttons);

            for (const Delivered &d : std::as_const(spy.delivered)) {
                const bool press
                    = d.type == QEvent::MouseButtonPress || d.type == QEvent::MouseButtonDblClick;
                if (press && d.button == Qt::LeftButton)
                    offset = d.screenPos - d.frameTopLeft;
                if (d.type == QEvent::MouseMove && d.buttons == Qt::LeftButton)
                    expectedPos = d.screenPos - offset;
                if (d.type == QEvent::MouseButtonRelease && d.button == Qt::RightButton)
                    ++activations;
            }

            const QPoint now = window.frameGeometry().topLeft();
            if (window.size() != QSize(400, 200) || window.minimumSize() != QSize(400, 200)
                || window.maximumSize() != QSize(400, 200))
                return fail(e, QStringLiteral("the size changed"));
            const bool leftDrag = e.type == QEvent::MouseMove && e.buttons == Qt::LeftButton;
            if (now != before && !leftDrag)
                return fail(e, QStringLiteral("the window moved"));
            if (now != expectedPos)
                return fail(e,
                            QStringLiteral("window at (%1, %2), expected (%3, %4)")
                                .arg(now.x())
                                .arg(now.y())
                                .arg(expectedPos.x())
                                .arg(expectedPos.y()));
            if (now != before)
                ++moves;
            if (window.testAttribute(Qt::WA_TranslucentBackground) != (activations > 0))
                return fail(e, QStringLiteral("translucent after %1 activations").arg(activations));
            const bool relabelled = button->text().startsWith(QLatin1String("Now is no"));
            if (relabelled != (activations > 0))
                return fail(e,
                            QStringLiteral("caption \"%1\" after %2 activations")
                                .arg(button->text())
                                .arg(activations));
        });
        tick.start(0);

        const int exitCode = QCoreApplication::exec();
        QVERIFY2(failure.isEmpty(),
                 qPrintable(
                     QStringLiteral("seed %1, window %2, %3").arg(seed).arg(windows).arg(failure)));
        if (exitCode == 0) {
            QVERIFY2(activations >= 2,
                     qPrintable(QStringLiteral("seed %1, window %2: the loop "
                                               "ended after %3 activations")
                                    .arg(seed)
                                    .arg(windows)
                                    .arg(activations)));
            ++quits;
        } else {
            QCOMPARE(exitCode, 1);
            QVERIFY(activations < 2);
        }
    }
    qInfo("%d events into %d windows: %d moves, %d ended by the second activation", total, windows,
          moves, quits);
    QVERIFY(moves > 0);
    QVERIFY(quits > 0);
}

QTEST_MAIN(tst_InputStorm)
#include "tst_inputstorm.moc"
