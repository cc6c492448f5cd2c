// Common controls: the progress bar and the page control with its pages.
#pragma once

#include <vector>

#include "vcl/controls.h"
#include "vcl/types.h"

class TPageControl;

// A bar filled in proportion to Position between Min and Max. Position is kept
// within the range; a Max below Min leaves Min as the only position. A range
// of one position shows an empty bar.
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* AOwner);

    int Min() const { return min_; }
    void SetMin(int Value);
    int Max() const { return max_; }
    void SetMax(int Value);
    int Position() const { return position_; }
    void SetPosition(int Value);
    // Step for StepIt and StepBy.
    int Step() const { return step_; }
    void SetStep(int Value) { step_ = Value; }
    void StepIt() { SetPosition(position_ + step_); }
    void StepBy(int Delta) { SetPosition(position_ + Delta); }

private:
    void Apply();

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int step_ = 10;
};

// One page of a page control; it fills the page control's display area.
class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* AOwner);
    ~TTabSheet() override;

    TPageControl* PageControl() const { return pageControl_; }
    // Adds the sheet as the last page (nullptr removes it).
    void SetPageControl(TPageControl* Value);
    // Position among the pages, or -1.
    int PageIndex() const;

protected:
    void ParentChanged(TWinControl* OldParent) override;

private:
    friend class TPageControl;
    TPageControl* pageControl_ = nullptr;
};

// Pages on top of each other; one at a time is shown. There is no visible tab
// row: pages change only through ActivePage and ActivePageIndex. The pages
// fill the display area, which leaves room where a tab row (28 pixels) and a
// frame (4 pixels) would be.
class TPageControl : public TWinControl {
public:
    explicit TPageControl(TComponent* AOwner);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet* Pages(int Index) const { return pages_.at(static_cast<std::size_t>(Index)); }
    TTabSheet* ActivePage() const { return activePage_; }
    // Shows Page (one of this control's pages, or nullptr for none) and hides
    // the others. When the focus was on the page hidden, it moves to the first
    // control of Page in tab order.
    void SetActivePage(TTabSheet* Page);
    // -1 when no page is shown.
    int ActivePageIndex() const;
    // Throws EListError for an index outside the pages (-1 shows none).
    void SetActivePageIndex(int Index);

protected:
    void AdjustClientRect(TRect& Rect) const override;
    void PaintWindow(QPainter& Painter, const TRect& Clip) override;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet* Page);
    void RemovePage(TTabSheet* Page);

    std::vector<TTabSheet*> pages_;
    TTabSheet* activePage_ = nullptr;
};

namespace vcl::comctrls {
// Registers TProgressBar, TTabSheet and TPageControl (and the control
// classes) for form files.
void RegisterClasses();
}  // namespace vcl::comctrls
