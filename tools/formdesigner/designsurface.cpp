#include "designsurface.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <vector>

#include "designdocument.h"
#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/published.h"

namespace designer {

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 28;

bool IsControl(const TComponent* c) { return dynamic_cast<const TControl*>(c) != nullptr; }

// The text inside a non-visual component's box: its class name without the T.
QString IconText(const TComponent* c) {
    QString name = QString::fromStdString(c->ClassName());
    if (name.size() > 1 && name[0] == 'T') name.remove(0, 1);
    return name.left(3);
}

}  // namespace

DesignSurface::DesignSurface(DesignDocument& Document, QWidget* Parent)
    : QWidget(Parent), document_(Document) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x9a, 0xa4, 0xae));
    setPalette(pal);
    FormResized();
}

QRect DesignSurface::FrameRect() const {
    const TForm* form = document_.Form();
    return QRect(kMargin, kMargin, std::max(form->Width(), form->ClientWidth()),
                 std::max(form->Height(), form->ClientHeight()));
}

QPoint DesignSurface::ClientOrigin() const {
    const TForm* form = document_.Form();
    const int side = std::max(0, form->Width() - form->ClientWidth()) / 2;
    const int top = std::max(0, form->Height() - form->ClientHeight() - side);
    return FrameRect().topLeft() + QPoint(side, top);
}

QSize DesignSurface::sizeHint() const {
    const QRect f = FrameRect();
    return QSize(f.right() + 1 + kMargin, f.bottom() + 1 + kMargin);
}

void DesignSurface::FormResized() {
    setMinimumSize(sizeHint());
    update();
}

void DesignSurface::Select(TComponent* Component) {
    selected_ = Component == document_.Form() ? nullptr : Component;
    update();
}

QRect DesignSurface::BoundsOf(TComponent* Component) const {
    TForm* form = document_.Form();
    const QPoint origin = ClientOrigin();
    if (Component == nullptr || Component == form)
        return QRect(origin, QSize(form->ClientWidth(), form->ClientHeight()));
    if (auto* control = dynamic_cast<TControl*>(Component)) {
        QPoint at(control->Left(), control->Top());
        for (TWinControl* p = control->Parent(); p != nullptr && p != form; p = p->Parent())
            at += QPoint(p->Left(), p->Top());
        return QRect(origin + at, QSize(control->Width(), control->Height()));
    }
    return QRect(origin + QPoint(vcl::DesignLeft(Component), vcl::DesignTop(Component)),
                 QSize(kIconSize, kIconSize));
}

TComponent* DesignSurface::ComponentAt(QPoint Point) const {
    TForm* form = document_.Form();
    // Non-visual components lie on top, the last one highest.
    for (int i = form->ComponentCount() - 1; i >= 0; --i) {
        TComponent* c = form->Components(i);
        if (!IsControl(c) && BoundsOf(c).contains(Point)) return c;
    }
    // Then the innermost control: a child lies on its parent, a later sibling
    // on an earlier one.
    TComponent* hit = form;
    TWinControl* container = form;
    bool descended = true;
    while (descended) {
        descended = false;
        for (int i = container->ControlCount() - 1; i >= 0; --i) {
            TControl* c = container->Controls(i);
            if (!BoundsOf(c).contains(Point)) continue;
            hit = c;
            if (auto* w = dynamic_cast<TWinControl*>(c)) {
                container = w;
                descended = true;
            }
            break;
        }
    }
    return hit;
}

void DesignSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TForm* form = document_.Form();
    const QRect frame = FrameRect();
    const QPoint origin = ClientOrigin();

    // The window frame with the caption.
    painter.fillRect(frame, QColor(0xd4, 0xd0, 0xc8));
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    const QRect title(frame.left() + 1, frame.top() + 1, frame.width() - 2,
                      std::max(0, origin.y() - frame.top() - 2));
    painter.fillRect(title, QColor(0x0a, 0x24, 0x6a));
    painter.setPen(Qt::white);
    painter.drawText(title.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::fromStdString(form->GetText()));

    // The form as it draws itself.
    const QPixmap face =
        form->Widget()->grab(QRect(0, 0, form->ClientWidth(), form->ClientHeight()));
    painter.drawPixmap(origin, face);

    // Non-visual components: boxes, then names below them where there is
    // room (the selected one's first).
    std::vector<TComponent*> nonVisual;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (!IsControl(form->Components(i))) nonVisual.push_back(form->Components(i));
    QFont small = painter.font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    painter.setFont(small);
    for (TComponent* c : nonVisual) {
        const QRect box = BoundsOf(c);
        painter.fillRect(box, QColor(0xf0, 0xf0, 0xf0));
        painter.setPen(QColor(0x30, 0x30, 0x30));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.drawText(box, Qt::AlignCenter, IconText(c));
    }
    std::stable_partition(nonVisual.begin(), nonVisual.end(),
                          [this](TComponent* c) { return c == selected_; });
    std::vector<QRect> labels;
    for (TComponent* c : nonVisual) {
        const QRect box = BoundsOf(c);
        const QString name = QString::fromStdString(c->Name());
        const int width = painter.fontMetrics().horizontalAdvance(name) + 4;
        const QRect label(box.center().x() - width / 2, box.bottom() + 2, width,
                          painter.fontMetrics().height());
        if (std::any_of(labels.begin(), labels.end(),
                        [&](const QRect& r) { return r.intersects(label); }))
            continue;
        labels.push_back(label);
        painter.fillRect(label, QColor(255, 255, 225));
        painter.drawText(label, Qt::AlignCenter, name);
    }
    painter.setFont(font());

    // Handles around the selection.
    if (selected_) {
        const QRect r = BoundsOf(selected_);
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        const int h = 5;
        const QPoint points[] = {r.topLeft(),
                                 QPoint(r.center().x(), r.top()),
                                 r.topRight(),
                                 QPoint(r.left(), r.center().y()),
                                 QPoint(r.right(), r.center().y()),
                                 r.bottomLeft(),
                                 QPoint(r.center().x(), r.bottom()),
                                 r.bottomRight()};
        for (const QPoint& p : points)
            painter.fillRect(QRect(p.x() - h / 2, p.y() - h / 2, h, h), Qt::black);
    }
}

void DesignSurface::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    TComponent* hit = ComponentAt(Event->position().toPoint());
    Select(hit);
    if (OnSelect) OnSelect(hit == document_.Form() ? nullptr : hit);
}

}  // namespace designer
