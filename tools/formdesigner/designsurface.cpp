/*
 * Draws a form being designed inside a mock window frame and turns mouse and keyboard input into
 * selection, moves and resizes. Painting and hit testing share BoundsOf, which converts a
 * component's position to surface coordinates, so a click finds what is drawn there. A press picks
 * a handle or a component and records the starting placement, mouse moves derive a new placement
 * from that start through Snap and write it with Place, and the release reports one finished step
 * through OnChanged. The form is held as a null selection and can be neither dragged nor nudged.
 */
#include "designsurface.h"

#include <QKeyEvent>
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

// The document must already hold a form, since FormResized reads its size at once. Strong focus
// lets a click give the surface the keyboard, which the arrow keys in keyPressEvent depend on.
DesignSurface::DesignSurface(DesignDocument& Document, QWidget* Parent)
    : QWidget(Parent), document_(Document) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x9a, 0xa4, 0xae));
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
    FormResized();
}

void DesignSurface::SetGrid(int Pixels) {
    // Zero and negative sizes become 1, which Snap treats as no grid; this also keeps its division
    // away from zero.
    grid_ = std::max(1, Pixels);
    update();
}

// Rounds to the nearest multiple of the grid, with an exact half going up. With a grid of 8, 11
// gives 8, 12 gives 16 and -3 gives 0.
int DesignSurface::Snap(int Value, bool Free) const {
    if (Free || grid_ <= 1) return Value;
    // The grid line below (also for negative values), then the nearer one.
    int below = Value / grid_ * grid_;
    // Division truncates toward zero, so -3 with a grid of 8 gives 0 at first and has to be
    // lowered to -8.
    if (Value % grid_ < 0) below -= grid_;
    return Value - below >= (grid_ + 1) / 2 ? below + grid_ : below;
}

QRect DesignSurface::Placement(TComponent* Component) const {
    if (auto* control = dynamic_cast<TControl*>(Component))
        return QRect(control->Left(), control->Top(), control->Width(), control->Height());
    return QRect(vcl::DesignLeft(Component), vcl::DesignTop(Component), kIconSize, kIconSize);
}

// Controls are set through their published properties, and only for values that differ; a property
// that is not published or is read-only is skipped, so the result can differ from Rect. For a
// non-visual component only the position counts.
void DesignSurface::Place(TComponent* Component, const QRect& Rect) {
    if (auto* control = dynamic_cast<TControl*>(Component)) {
        const vcl::ClassInfo* cls = vcl::ClassOf(Component);
        const char* names[] = {"Left", "Top", "Width", "Height"};
        const int values[] = {Rect.left(), Rect.top(), Rect.width(), Rect.height()};
        const int now[] = {control->Left(), control->Top(), control->Width(), control->Height()};
        for (int i = 0; i < 4; ++i) {
            if (values[i] == now[i]) continue;
            const vcl::PropertyInfo* p = cls ? cls->FindProperty(names[i]) : nullptr;
            if (p && !p->ReadOnly()) p->SetOrd(Component, values[i]);
        }
    } else {
        vcl::SetDesignLeft(Component, Rect.left());
        vcl::SetDesignTop(Component, Rect.top());
    }
    update();
}

// The order matters: a handle's index is kept in handle_ and looks up the edge tables in
// mouseMoveEvent. Each square is 5 pixels wide and centred on its point, with 5 / 2 = 2 pixels on
// either side.
std::vector<QRect> DesignSurface::Handles() const {
    if (!selected_) return {};
    const QRect r = BoundsOf(selected_);
    const int h = 5;
    const QPoint points[] = {r.topLeft(),     QPoint(r.center().x(), r.top()),
                             r.topRight(),    QPoint(r.right(), r.center().y()),
                             r.bottomRight(), QPoint(r.center().x(), r.bottom()),
                             r.bottomLeft(),  QPoint(r.left(), r.center().y())};
    std::vector<QRect> handles;
    for (const QPoint& p : points) handles.emplace_back(p.x() - h / 2, p.y() - h / 2, h, h);
    return handles;
}

QRect DesignSurface::FrameRect() const {
    const TForm* form = document_.Form();
    return QRect(kMargin, kMargin, std::max(form->Width(), form->ClientWidth()),
                 std::max(form->Height(), form->ClientHeight()));
}

// Splits the difference between outer and client size into equal borders at the sides and bottom,
// with the rest as title area. With 400 x 300 outside and 392 x 270 inside, side is 4 and top is
// 300 - 270 - 4 = 26, so the origin lies at (16, 38).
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
    // The form is stored as nullptr, so a non-null selected_ is a component that can be moved.
    // OnSelect is called only for a click, not here, so other code can set the selection without
    // being called back.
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
        // Positions are relative to the parent, so the offsets of all containers below the form
        // are added: a control at (5, 5) on a panel at (20, 30) lies at (25, 35) from the client
        // origin.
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
    // Each pass looks among the container's children and steps into the topmost one under the
    // point. The search ends when no child is hit or the hit one cannot hold controls; hit then
    // keeps the last match, or the form.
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
    // Labels are placed first come, first served, so the selected component goes to the front to
    // be sure of its name. The others keep their order.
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
        // White under black dots, so the frame shows on dark views too.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        // Non-visual components have a fixed size: no handles to drag.
        if (IsControl(selected_))
            for (const QRect& handle : Handles()) {
                painter.fillRect(handle, Qt::black);
                painter.setPen(QPen(Qt::white, 1));
                painter.drawRect(handle.adjusted(-1, -1, 0, 0));
            }
    }
}

// Starts a drag. Handles are tried before components because they reach past the control's edge,
// where ComponentAt could find a neighbour and change the selection.
void DesignSurface::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;
    const QPoint at = Event->position().toPoint();
    dragging_ = false;
    handle_ = -1;
    if (selected_ && IsControl(selected_)) {
        // A handle (slightly enlarged, to be easy to hit) resizes.
        const std::vector<QRect> handles = Handles();
        for (int i = 0; i < static_cast<int>(handles.size()); ++i)
            if (handles[static_cast<std::size_t>(i)].adjusted(-2, -2, 2, 2).contains(at)) {
                handle_ = i;
                break;
            }
    }
    if (handle_ < 0) {
        TComponent* hit = ComponentAt(at);
        Select(hit);
        if (OnSelect) OnSelect(hit == document_.Form() ? nullptr : hit);
    }
    // False when the form was clicked, so a drag needs a component. The placement saved here is
    // the base for the mouse moves and for the comparison on release.
    if (selected_) {
        dragging_ = true;
        pressedAt_ = at;
        startPlacement_ = Placement(selected_);
    }
}

void DesignSurface::mouseMoveEvent(QMouseEvent* Event) {
    if (!dragging_ || !selected_ || !(Event->buttons() & Qt::LeftButton)) return;
    // The offset is measured from the press and not from the last event, so rounding to the grid
    // does not add up over many small moves.
    const QPoint delta = Event->position().toPoint() - pressedAt_;
    const bool free = Event->modifiers() & Qt::AltModifier;
    QRect r = startPlacement_;
    if (handle_ < 0) {
        r.moveTo(Snap(r.left() + delta.x(), free), Snap(r.top() + delta.y(), free));
    } else {
        // Handles clockwise from the top left: which edges each one moves.
        static const bool kLeft[] = {true, false, false, false, false, false, true, true};
        static const bool kTop[] = {true, true, true, false, false, false, false, false};
        static const bool kRight[] = {false, false, true, true, true, false, false, false};
        static const bool kBottom[] = {false, false, false, false, true, true, true, false};
        // Right and bottom are one past the last pixel, unlike QRect::right() and bottom(), so the
        // subtraction below gives the size back.
        int left = r.left(), top = r.top(), right = r.left() + r.width(),
            bottom = r.top() + r.height();
        // The opposite edge stays put and at least one pixel remains. With left 16, width 40 and a
        // grid of 8, a pull of 60 snaps to 80 but is held at 55, which leaves a width of 1.
        if (kLeft[handle_]) left = std::min(Snap(left + delta.x(), free), right - 1);
        if (kTop[handle_]) top = std::min(Snap(top + delta.y(), free), bottom - 1);
        if (kRight[handle_]) right = std::max(Snap(right + delta.x(), free), left + 1);
        if (kBottom[handle_]) bottom = std::max(Snap(bottom + delta.y(), free), top + 1);
        r = QRect(left, top, right - left, bottom - top);
    }
    if (r != Placement(selected_)) Place(selected_, r);
}

void DesignSurface::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    // A plain click, or a drag that ends where it began, reports nothing. The step's name still
    // needs handle_, so it is reset afterwards.
    if (selected_ && Placement(selected_) != startPlacement_ && OnChanged)
        OnChanged((handle_ < 0 ? "Move " : "Resize ") + selected_->Name());
    handle_ = -1;
}

void DesignSurface::keyPressEvent(QKeyEvent* Event) {
    int dx = 0, dy = 0;
    switch (Event->key()) {
        case Qt::Key_Left:
            dx = -1;
            break;
        case Qt::Key_Right:
            dx = 1;
            break;
        case Qt::Key_Up:
            dy = -1;
            break;
        case Qt::Key_Down:
            dy = 1;
            break;
        default:
            QWidget::keyPressEvent(Event);
            return;
    }
    if (!selected_ || dragging_) return;
    // Shift moves by the grid's size without snapping to it: from 10 with a grid of 8 the next
    // position is 18.
    const int step = (Event->modifiers() & Qt::ShiftModifier) ? grid_ : 1;
    Place(selected_, Placement(selected_).translated(dx * step, dy * step));
    if (OnChanged) OnChanged("Move " + selected_->Name());
}

}  // namespace designer
