// Test helper: the captions and labels of a window that their controls cut
// off, measured with the metrics of the font each one is drawn in (no
// timing, no pixel guessing). Buttons and check boxes are measured against
// the room their style leaves for the text; windowless labels of the control
// layer against their own width.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <vector>

#include "vcl/controls.h"
#include "vcl/stdctrls.h"

namespace captions {

// The text as shown: "&&" is one '&', a single '&' marks the next letter.
inline QString Shown(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

inline std::string Describe(const QString& kind, const QString& text, int needed, int room) {
    return (kind + " '" + text + "' needs " + QString::number(needed) + " pixels, has " +
            QString::number(room))
        .toStdString();
}

// Every visible button, check box and label of window whose text is wider
// than the room it has, one line each.
inline std::vector<std::string> CutWidgets(QWidget* window) {
    std::vector<std::string> cut;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const QFontMetrics fm(w->font());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = Shown(b->text());
            if (text.isEmpty()) continue;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            int room = 0;
            if (qobject_cast<QPushButton*>(b) != nullptr)
                room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
            else if (qobject_cast<QCheckBox*>(b) != nullptr)
                room = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b).width();
            else if (qobject_cast<QRadioButton*>(b) != nullptr)
                room = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b).width();
            else if (qobject_cast<QToolButton*>(b) != nullptr)
                room = b->contentsRect().width() -
                       2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin);
            else
                continue;
            const int needed = fm.horizontalAdvance(text);
            if (needed > room)
                cut.push_back(Describe(b->metaObject()->className(), text, needed, room));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->wordWrap() || l->textFormat() == Qt::RichText || l->text().isEmpty()) continue;
            const int room = l->contentsRect().width() - 2 * l->margin() - 2 * l->indent();
            const int needed = fm.horizontalAdvance(Shown(l->text()));
            if (needed > room) cut.push_back(Describe("QLabel", l->text(), needed, room));
        }
    }
    return cut;
}

// The windowless labels of the control layer inside root, that are shown
// while root is (with every parent up to root visible).
inline void CutLabels(const TWinControl* root, std::vector<std::string>& cut) {
    for (int i = 0; i < root->ControlCount(); ++i) {
        TControl* c = root->Controls(i);
        if (!c->Visible()) continue;
        if (auto* w = dynamic_cast<TWinControl*>(c)) CutLabels(w, cut);
        auto* label = dynamic_cast<TLabel*>(c);
        if (label == nullptr || label->WordWrap()) continue;
        const QString text = Shown(QString::fromStdString(label->Caption()));
        TCanvas* canvas = label->Canvas();
        canvas->Font()->Assign(label->Font());
        const int needed = canvas->TextWidth(text.toStdString());
        if (needed > label->ClientWidth())
            cut.push_back(Describe(QString::fromStdString("TLabel " + label->Name()), text, needed,
                                   label->ClientWidth()));
    }
}

// Both of the above for a window of the control layer (its widget is the window).
inline std::vector<std::string> CutOff(const TWinControl* form) {
    std::vector<std::string> cut = CutWidgets(form->Widget());
    CutLabels(form, cut);
    return cut;
}

}  // namespace captions
