#ifndef VELLUMBRA_H
#define VELLUMBRA_H

#include <QPoint>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QMouseEvent;
class QPaintEvent;
class QPushButton;
QT_END_NAMESPACE

// A frameless, always-on-top test window whose background can be switched to
// per-pixel translucency while it is shown, to see how the group boxes are drawn.
class Vellumbra : public QWidget {
    Q_OBJECT

public:
    explicit Vellumbra(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Vellumbra() override;

public slots:
    void translucentEnable();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPushButton *button;
    bool translucentEnabled = false;
    QPoint dragPosition;
    // Where the left button went down, on the screen.
    QPoint pressedAt;
    // The window manager (Xwayland's compositor) moves the window until the left release.
    bool dragHandedOver = false;
};

#endif // VELLUMBRA_H
