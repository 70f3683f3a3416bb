#include "ui_PromotedForm.h"

#include <gtest/gtest.h>

namespace {

// The controls are used in Designer forms as promoted widgets whose
// properties the form sets by name.
TEST(PromotedForm, FormsCreateTheControlsAndSetTheirProperties)
{
    QWidget form;
    Ui::PromotedForm ui;
    ui.setupUi(&form);
    EXPECT_EQ(ui.pnlMain->BorderWidth(), 3);
    EXPECT_EQ(ui.pnlMain->BorderColor(), QColor(1, 2, 3));
    EXPECT_EQ(ui.pnlMain->contentsMargins(), QMargins(3, 3, 3, 3));
    EXPECT_EQ(ui.Line1->LineAlign(), controls::TLine::alLeft);
    EXPECT_EQ(ui.pbWait->BarStep(), 30);
    EXPECT_EQ(ui.pbWait->BarSpeed(), 300);
    EXPECT_EQ(ui.pbWait->size(), QSize(288, 9));
}

} // namespace
