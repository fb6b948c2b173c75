// While an operation runs the main window is disabled: it refuses input, yet the step lists,
// progress bars and status lines the user watches keep the colours they have when enabled.
#include "main.h"

#include "platform/pump.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <memory>

namespace {

struct DisabledLook : ::testing::Test {
    qb::ScriptedResponder answers;
    std::unique_ptr<TForm1> form;
    TForm1* f = nullptr;
    void SetUp() override {
        qb::UiHost::setResponder(&answers);
        form = std::make_unique<TForm1>();
        f = form.get();
        f->Shown = true;
        Form1 = f;
        for (int n = 0; n < qb::kLocaleTextCount; ++n)
            f->Texts.setText(uint16_t(n), QString("Text %1").arg(n));
        f->INIT_TEXT_LABELS();
        f->show();
    }
    void TearDown() override {
        Form1 = nullptr;
        form.reset();
        qb::UiHost::setResponder(nullptr);
    }

    // The flash page as it is while ew writes the image.
    void flashPageDuringTheWrite() {
        f->SB_FlashClick();
        for (int i = 0; i < 5; ++i)
            f->setImageBitmap(f->flashStepImages()[size_t(i)], 1);
        f->setImageBitmap(f->IM_step5, 0);
        SetLabelStyle(f->LBL_step_5, true);
        SetCaption(f->LBL_step_0B, "Text 39 127.0.0.1");
        SetLabelStyle(f->LBL_step_0B, true, false, QColor(0, 128, 0));
        f->LBL_step_2B->setText("(1,048,576 Text 117)");
        f->SetPercento(42);
        SetCaption(f->LB_flash, "Text 38 \"my image.img\"");
        f->placeStepLabels();
        qb::ProcessMessages();
    }
};

QImage Look(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Some pixel is a real colour, not a grey.
bool HasColour(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).hsvSaturation() > 100) return true;
    return false;
}

TEST_F(DisabledLook, WatchedControlsKeepTheirColoursWhileTheWindowIsDisabled) {
    flashPageDuringTheWrite();
    std::vector<QWidget*> watched = f->progressDisplays();
    std::vector<QImage> enabled;
    for (QWidget* w : watched)
        enabled.push_back(Look(w));
    // Ordinary controls: they do look disabled, so the comparison below can tell.
    const std::vector<QWidget*> ordinary = {f->SB_SETTINGS1, f->TimerLbox, f->SB_FlashOpenImage};
    std::vector<QImage> ordinaryEnabled;
    for (QWidget* w : ordinary)
        ordinaryEnabled.push_back(Look(w));

    f->setEnabled(false);
    qb::ProcessMessages();
    for (size_t i = 0; i < watched.size(); ++i) {
        SCOPED_TRACE(watched[i]->objectName().toStdString());
        ASSERT_FALSE(watched[i]->isEnabled());
        EXPECT_TRUE(Look(watched[i]) == enabled[i]);
    }
    for (size_t i = 0; i < ordinary.size(); ++i)
        EXPECT_FALSE(Look(ordinary[i]) == ordinaryEnabled[i]) << ordinary[i]->objectName().toStdString();

    // In colour, not grey: the bar's filled part and the running step's icon.
    EXPECT_TRUE(HasColour(Look(f->PBar_percento)));
    EXPECT_TRUE(HasColour(Look(f->IM_step5)));
    EXPECT_TRUE(HasColour(Look(f->LBL_step_0B))); // green text
    f->setEnabled(true);
}

TEST_F(DisabledLook, TheDisabledWindowStillRefusesInput) {
    flashPageDuringTheWrite();
    f->setEnabled(false);
    int clicks = 0;
    QObject::connect(f->SB_SETTINGS2, &QToolButton::clicked, [&] { ++clicks; });
    const QPointF at(f->SB_SETTINGS2->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, at, f->SB_SETTINGS2->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, f->SB_SETTINGS2->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f->SB_SETTINGS2, &press);
    QApplication::sendEvent(f->SB_SETTINGS2, &release);
    EXPECT_EQ(clicks, 0);
    const QString before = f->IP->text();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(f->IP, &key);
    EXPECT_EQ(f->IP->text(), before);
    f->setEnabled(true);
    QApplication::sendEvent(f->SB_SETTINGS2, &press);
    QApplication::sendEvent(f->SB_SETTINGS2, &release);
    EXPECT_EQ(clicks, 1);
}

} // namespace
