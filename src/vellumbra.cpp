#include "vellumbra.h"

#include "desktop.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QWindow>

namespace {

// Qt 6 reports the screen position as a QPointF and deprecates the QPoint accessor.
QPoint screenPosition(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition().toPoint();
#else
    return event->globalPos();
#endif
}

} // namespace

Vellumbra::Vellumbra(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    // The caller's flags are kept: the window is a frameless one above the others whatever
    // else it is asked to be.
    setWindowFlags(flags | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    QPixmap picture(400, 200);
    picture.fill(QColor(100, 255, 100, 150));

    auto *pictureLabel = new QLabel(this);
    pictureLabel->resize(picture.size());
    pictureLabel->setPixmap(picture);

    setFixedSize(picture.size());

    auto *groupBox1 = new QGroupBox(this);
    groupBox1->setGeometry(10, 10, 190, 150);
    groupBox1->setTitle(QStringLiteral("QGroupBox 1"));
    groupBox1->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *groupBox2 = new QGroupBox(this);
    groupBox2->setGeometry(210, 10, 180, 150);
    groupBox2->setTitle(QStringLiteral("QGroupBox 2"));
    groupBox2->setAttribute(Qt::WA_TransparentForMouseEvents);

    button = new QPushButton(this);
    button->setGeometry(10, 170, 380, 20);
    button->setText(QStringLiteral("setAttribute(Qt::WA_TranslucentBackground,true)"));

    connect(button, &QPushButton::clicked, this, &Vellumbra::translucentEnable);

    // The toolkit picks the native surface's pixel format only when the native window
    // is created; turning on a translucent background later leaves an opaque surface
    // that shows no desktop and is never cleared between frames. So create the native
    // window now with an alpha channel, then go back to painting the ordinary opaque
    // background (the attribute turned off the system background too) until the switch.
    // Qt 5 also drops the alpha channel from the window's requested format when the
    // attribute goes off, and its Wayland plugin then declares the whole surface opaque
    // for good: ask for the alpha channel again.
    if (isWindow()) {
        setAttribute(Qt::WA_TranslucentBackground);
        create();
        setAttribute(Qt::WA_TranslucentBackground, false);
        setAttribute(Qt::WA_NoSystemBackground, false);
        QSurfaceFormat format = windowHandle()->requestedFormat();
        format.setAlphaBufferSize(8);
        windowHandle()->setFormat(format);
    }
}

Vellumbra::~Vellumbra() = default;

void Vellumbra::translucentEnable()
{
    // Quitting only asks the event loop to end once control returns to it; what follows
    // then repeats what is already in place.
    if (translucentEnabled)
        QCoreApplication::quit();

    translucentEnabled = true;
    button->setText(QStringLiteral("Now is no QGroupBox Border. Press this button to Exit"));
    setAttribute(Qt::WA_TranslucentBackground);
    update();
}

void Vellumbra::paintEvent(QPaintEvent *event)
{
    // With a translucent background whatever the buffer held before shows through what is
    // drawn over it. The toolkit is meant to hand over a cleared region, but not every
    // backing store does: Qt 6.8's Wayland shared-memory store fills a buffer it has just
    // created with the previous frame and leaves it uncleared, so the switch, painted into
    // a new buffer while the older ones are still on screen, lays the picture over the
    // opaque frame from before it. Clear the region here, on every platform.
    if (!testAttribute(Qt::WA_TranslucentBackground))
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &rect : event->region())
        painter.fillRect(rect, Qt::transparent);
}

void Vellumbra::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        pressedAt = screenPosition(event);
        dragPosition = pressedAt - frameGeometry().topLeft();
        dragHandedOver = false;
        // Where the window cannot move itself, the compositor takes the drag over from here,
        // until the left button is released.
        if (onWayland() && event->buttons() == Qt::LeftButton && windowHandle() != nullptr)
            windowHandle()->startSystemMove();
    }
    event->accept();
}

void Vellumbra::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        translucentEnable();
    event->accept();
}

void Vellumbra::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (event->buttons() != Qt::LeftButton || onWayland())
        return;
    // Under Xwayland the window manager takes the drag over on its first move, not on the
    // press: handed over on a bare press, a move can swallow the clicks that follow
    // (mutter's Xwayland). It is told where the press was, so that the step that brought
    // this event is not lost.
    if (!dragHandedOver && windowManagerMovesWindows() && windowHandle() != nullptr)
        dragHandedOver = handDragToWindowManager(windowHandle(), pressedAt);
    if (!dragHandedOver)
        move(screenPosition(event) - dragPosition);
}
