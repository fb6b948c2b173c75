/*
 * Draws the program's small icons and logos in code, so no image files are loaded. Each public
 * function makes a transparent pixmap with blank, opens a painter on it, switches on smooth edges
 * through Pen, paints from back to front and returns the result. Nothing is cached or shared
 * between calls, so a caller that needs a picture often should keep it. As with any QPixmap, the
 * application object must exist first. Coordinates are fixed pixels for the size given to blank,
 * so changing a size means changing the shapes too.
 */
#include "pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qb::pictures {

namespace {

QPixmap blank(int w, int h) {
    QPixmap p(w, h);
    // A new QPixmap has undefined contents; without the fill, stray pixels would show around the
    // shapes.
    p.fill(Qt::transparent);
    return p;
}

// Sets smooth edges once, when constructed, and undoes nothing at the end. It keeps only a
// reference, so the painter must outlive it.
struct Pen {
    QPainter& p;
    explicit Pen(QPainter& painter) : p(painter) { p.setRenderHint(QPainter::Antialiasing); }
};

// Fills an ellipse from top to bottom colour with a darker rim. It leaves its own pen and gradient
// brush set on the painter, so callers choose theirs again before drawing the symbol.
void roundBadge(QPainter& p, const QRectF& r, const QColor& top, const QColor& bottom) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(bottom.darker(140), 1));
    p.setBrush(g);
    p.drawEllipse(r);
}

} // namespace

// Index 0 is running and 1 is done; any other value, negative ones included, gives the red cross.
QPixmap StepIcon(int index) {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    Pen pen(p);
    // The pen is centred on the outline, so the half pixel inset keeps a rim of width 1 inside the
    // 16 pixels: it covers 0 to 1 on the left and 15 to 16 on the right.
    const QRectF r(0.5, 0.5, 15, 15);
    switch (index) {
    case 0: { // running: a blue arrow
        roundBadge(p, r, QColor(120, 170, 255), QColor(20, 80, 200));
        QPainterPath a;
        a.moveTo(5.5, 4);
        a.lineTo(12, 8);
        a.lineTo(5.5, 12);
        a.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(a);
        break;
    }
    case 1: { // done: a green tick
        roundBadge(p, r, QColor(110, 210, 110), QColor(20, 130, 30));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawPath also fills open paths, so the badge's gradient brush has to go or the tick
        // would become a filled triangle.
        p.setBrush(Qt::NoBrush);
        QPainterPath t;
        t.moveTo(4, 8.5);
        t.lineTo(7, 11.5);
        t.lineTo(12, 5);
        p.drawPath(t);
        break;
    }
    default: { // failed: a red cross
        roundBadge(p, r, QColor(255, 120, 110), QColor(190, 20, 20));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    }
    }
    return pm;
}

// Page 0 gives the chip and 1 the images; any other number falls through to the gear.
QPixmap PageSelector(int page) {
    QPixmap pm = blank(40, 40);
    QPainter p(&pm);
    Pen pen(p);
    if (page == 0) { // a flash chip with its pins
        p.setPen(QPen(QColor(90, 90, 90), 2));
        // Four pins on each side, at y 11, 17, 23 and 29. The body is painted afterwards and
        // covers their inner ends.
        for (int i = 0; i < 4; ++i) {
            const double y = 11 + i * 6;
            p.drawLine(QPointF(4, y), QPointF(10, y));
            p.drawLine(QPointF(30, y), QPointF(36, y));
        }
        QLinearGradient g(0, 6, 0, 34);
        g.setColorAt(0, QColor(70, 70, 80));
        g.setColorAt(1, QColor(25, 25, 30));
        p.setPen(QPen(QColor(15, 15, 15), 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(9.5, 6.5, 21, 27), 2, 2);
        p.setPen(QPen(QColor(250, 200, 40), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath bolt;
        bolt.moveTo(22, 11);
        bolt.lineTo(16, 20);
        bolt.lineTo(22, 20);
        bolt.lineTo(17, 29);
        p.setBrush(Qt::NoBrush);
        p.drawPath(bolt);
    } else if (page == 1) { // a stack of images
        // Counts down so that the rear card is painted first: i = 2 starts at (14, 14), i = 1 at
        // (10, 9) and i = 0 at (6, 4), in front. The rear cards are also lighter.
        for (int i = 2; i >= 0; --i) {
            const QRectF r(6 + i * 4, 4 + i * 5, 22, 24);
            QLinearGradient g(r.topLeft(), r.bottomRight());
            g.setColorAt(0, QColor(140 + i * 30, 190, 255));
            g.setColorAt(1, QColor(30 + i * 20, 90, 200));
            p.setPen(QPen(QColor(20, 50, 120), 1));
            p.setBrush(g);
            p.drawRoundedRect(r, 3, 3);
        }
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(QPointF(18, 21), QPointF(30, 21));
        p.drawLine(QPointF(18, 25), QPointF(30, 25));
        p.drawLine(QPointF(18, 29), QPointF(26, 29));
    } else { // a gear
        const QPointF c(20, 20);
        QPainterPath gear;
        const int teeth = 8;
        // Sixteen steps of 22.5 degrees alternate between radius 17 for a tooth and 13 for a gap.
        // Each step adds an arc end at 0.18 radians either side of its angle, about 20.6 degrees
        // wide, which leaves some 1.9 degrees for the flank. The 0.18 must stay below pi/16, about
        // 0.196, or neighbouring steps would overlap.
        for (int i = 0; i < teeth * 2; ++i) {
            const double a = i * 3.14159265 / teeth;
            const double rr = (i % 2 == 0) ? 17 : 13;
            const double a1 = a - 0.18, a2 = a + 0.18;
            const QPointF p1(c.x() + rr * std::cos(a1), c.y() + rr * std::sin(a1));
            const QPointF p2(c.x() + rr * std::cos(a2), c.y() + rr * std::sin(a2));
            if (i == 0)
                gear.moveTo(p1);
            else
                gear.lineTo(p1);
            gear.lineTo(p2);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(c, 5.5, 5.5);
        QLinearGradient g(0, 3, 0, 37);
        g.setColorAt(0, QColor(200, 200, 210));
        g.setColorAt(1, QColor(100, 100, 115));
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(g);
        // The hole is cut out of the path and not painted over, so the background shows through
        // it.
        p.drawPath(gear.subtracted(hole));
    }
    return pm;
}

QPixmap UsbPen() {
    QPixmap pm = blank(48, 48);
    QPainter p(&pm);
    Pen pen(p);
    // Moves the origin to the centre before turning, so the stick rotates about its own middle and
    // the shapes below use coordinates around zero. A negative angle turns anticlockwise: the
    // plug's end at (0, -22) lands near (11, 6), at the upper left.
    p.translate(24, 24);
    p.rotate(-35);
    // the plug
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(QColor(215, 215, 220));
    p.drawRect(QRectF(-6, -22, 12, 10));
    p.setBrush(QColor(80, 80, 80));
    p.drawRect(QRectF(-3.5, -19, 2.5, 2.5));
    p.drawRect(QRectF(1, -19, 2.5, 2.5));
    // the body
    QLinearGradient g(-9, 0, 9, 0);
    g.setColorAt(0, QColor(40, 110, 220));
    g.setColorAt(1, QColor(10, 50, 140));
    p.setPen(QPen(QColor(10, 30, 90), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(-9, -12, 18, 32), 4, 4);
    p.setPen(Qt::NoPen);
    // Partly transparent white, laid over the gradient as a strip of light.
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(QRectF(-6, -9, 4, 25), 2, 2);
    return pm;
}

QPixmap HardDisk() {
    QPixmap pm = blank(48, 48);
    QPainter p(&pm);
    Pen pen(p);
    QLinearGradient g(0, 8, 0, 40);
    g.setColorAt(0, QColor(190, 190, 200));
    g.setColorAt(1, QColor(110, 110, 125));
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3.5, 10.5, 41, 27), 4, 4);
    p.setBrush(QColor(235, 235, 240));
    p.drawEllipse(QRectF(8, 13, 21, 21));
    p.setBrush(QColor(120, 120, 130));
    // The hub shares the platter's centre: 8 + 10.5 and 16 + 2.5 both give 18.5, and 13 + 10.5 and
    // 21 + 2.5 both give 23.5. Move the two together.
    p.drawEllipse(QRectF(16, 21, 5, 5));
    p.setPen(QPen(QColor(70, 70, 80), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(37, 15), QPointF(22, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 200, 60));
    p.drawEllipse(QRectF(35, 31, 4, 4));
    return pm;
}

QPixmap Refresh() {
    QPixmap pm = blank(32, 32);
    QPainter p(&pm);
    Pen pen(p);
    p.setPen(QPen(QColor(30, 140, 40), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // runs from 60 to 340 degrees and leaves a gap of 80; the arrow head sits on its start, near
    // (21, 7), so the picture reads as turning clockwise.
    p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
    QPainterPath head;
    head.moveTo(16, 0.5);
    head.lineTo(23, 6);
    head.lineTo(15.5, 11);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 140, 40));
    p.drawPath(head);
    return pm;
}

QPixmap RunningMarker() {
    QPixmap pm = blank(13, 13);
    QPainter p(&pm);
    Pen pen(p);
    QPainterPath a;
    a.moveTo(2, 1.5);
    a.lineTo(11.5, 6.5);
    a.lineTo(2, 11.5);
    a.closeSubpath();
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(40, 180, 40));
    p.drawPath(a);
    return pm;
}

QPixmap BootMarker() {
    QPixmap pm = blank(13, 13);
    QPainter p(&pm);
    Pen pen(p);
    QPainterPath star;
    // The centre lies a little below the middle, because a star standing on two points reaches
    // less far down than up: about 5.0 against 6.2.
    const QPointF c(6.5, 6.8);
    for (int i = 0; i < 10; ++i) {
        // Starts at minus 90 degrees, which is straight up, and moves 36 degrees a step,
        // alternating tip and notch. Step 0 gives the top tip at (6.5, 0.6), step 1 a notch near
        // (8.0, 4.7).
        const double a = -3.14159265 / 2 + i * 3.14159265 / 5;
        const double r = (i % 2 == 0) ? 6.2 : 2.6;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(QColor(150, 90, 0), 1));
    p.setBrush(QColor(255, 190, 20));
    p.drawPath(star);
    return pm;
}

QPixmap MakerLogo() {
    QPixmap pm = blank(72, 72);
    QPainter p(&pm);
    Pen pen(p);
    QLinearGradient g(0, 0, 72, 72);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(200, 225, 245));
    p.setPen(QPen(QColor(20, 70, 140), 2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 3, 66, 66), 12, 12);
    QFont f("DejaVu Serif");
    // A size in pixels keeps the letter in proportion to the fixed pixmap whatever the screen's
    // resolution; a point size would vary with it.
    f.setPixelSize(46);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 70, 140));
    // The text box starts 2 pixels higher than the frame, which lifts the letter away from the
    // line beneath it.
    p.drawText(QRectF(3, 1, 66, 66), Qt::AlignCenter, "T");
    p.setPen(QPen(QColor(230, 120, 20), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 58), QPointF(56, 58));
    return pm;
}

QPixmap PublisherLogo() {
    QPixmap pm = blank(64, 48);
    QPainter p(&pm);
    Pen pen(p);
    // a satellite dish on its foot, and its signal
    p.setPen(QPen(QColor(60, 60, 75), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 30), QPointF(18, 45));
    p.drawLine(QPointF(10, 45), QPointF(30, 45));
    QLinearGradient g(6, 6, 40, 40);
    g.setColorAt(0, QColor(250, 250, 252));
    g.setColorAt(1, QColor(170, 175, 190));
    p.setPen(QPen(QColor(50, 55, 75), 1.2));
    p.setBrush(g);
    // The shift and turn are meant for the dish alone. restore brings back plain pixmap
    // coordinates for the arm and the signal arcs, along with the pen and brush set before save.
    p.save();
    p.translate(22, 22);
    p.rotate(-40);
    p.drawEllipse(QRectF(-8, -17, 16, 34));
    p.restore();
    p.setPen(QPen(QColor(50, 55, 75), 2));
    p.drawLine(QPointF(22, 22), QPointF(34, 12));
    p.setBrush(QColor(50, 55, 75));
    p.drawEllipse(QPointF(34, 12), 2.2, 2.2);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(QColor(220, 60, 40), 2, Qt::SolidLine, Qt::RoundCap));
        // Radii 7, 13 and 19 around the arm's tip at (34, 12), each arc running from three o'clock
        // to 80 degrees, just short of straight up.
        const double r = 7 + i * 6;
        p.drawArc(QRectF(34 - r, 12 - r, 2 * r, 2 * r), 0 * 16, 80 * 16);
    }
    return pm;
}

QPixmap Mail() {
    QPixmap pm = blank(16, 16);
    QPainter p(&pm);
    Pen pen(p);
    p.setPen(QPen(QColor(90, 90, 110), 1));
    p.setBrush(QColor(255, 250, 225));
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    // The two flap lines start at the upper corners and meet at (8, 9), the middle of the width.
    p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
    p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
    return pm;
}

QPixmap AboutBadge() {
    QPixmap pm = blank(20, 20);
    QPainter p(&pm);
    Pen pen(p);
    roundBadge(p, QRectF(0.5, 0.5, 19, 19), QColor(120, 170, 255), QColor(20, 80, 200));
    QFont f("DejaVu Serif");
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    // Needed because text is drawn with the pen, and roundBadge has left its dark rim colour
    // there.
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, "i");
    return pm;
}

QPixmap Languages() {
    QPixmap pm = blank(22, 22);
    QPainter p(&pm);
    Pen pen(p);
    roundBadge(p, QRectF(1.5, 1.5, 19, 19), QColor(140, 200, 255), QColor(30, 110, 200));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.1));
    // Without this the ellipse of the meridian would be filled with the badge's gradient.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(7, 1.5, 8, 19));
    p.drawLine(QPointF(11, 1.5), QPointF(11, 20.5));
    p.drawLine(QPointF(1.5, 11), QPointF(20.5, 11));
    // The parallels lie 4.5 above and below the equator at y 11. The disc is about 16.7 wide
    // there, so lines of 15 stay inside its rim.
    p.drawLine(QPointF(3.5, 6.5), QPointF(18.5, 6.5));
    p.drawLine(QPointF(3.5, 15.5), QPointF(18.5, 15.5));
    return pm;
}

} // namespace qb::pictures
