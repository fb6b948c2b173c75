// The boxes whose text travels to the receiver (the configuration page's, the image name) take only
// Latin-1.
#include "main.h"
#include "wait.h"

#include "platform/pump.h"
#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <memory>

namespace {

struct Latin1Boxes : ::testing::Test {
    qb::ScriptedResponder answers;
    std::unique_ptr<TForm1> form;
    void SetUp() override {
        qb::UiHost::setResponder(&answers);
        form = std::make_unique<TForm1>();
        form->Shown = true;
        Form1 = form.get();
    }
    void TearDown() override {
        Form1 = nullptr;
        form.reset();
        qb::UiHost::setResponder(nullptr);
    }
    // Types text into the box as the keyboard does, one character a key press.
    static void type(QLineEdit* box, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(box, &press);
        }
        for (int i = 0; i < 5; ++i)
            qb::ProcessMessages();
    }
};

TEST_F(Latin1Boxes, CharacterOutsideLatin1IsRefusedWithAMessage) {
    TWAITform wait;
    struct Case {
        QLineEdit* box;
        QString what;
    } cases[] = {{form->IP, "receiver address"},
                 {form->Login, "login name"},
                 {form->Password, "password"},
                 {wait.ImageNameEdit, "image name"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        answers.boxes.clear();
        c.box->clear();
        type(c.box, QString::fromUtf8("p\u00e4ss\u00df"));
        EXPECT_EQ(c.box->text(), QString::fromUtf8("p\u00e4ss\u00df"));
        EXPECT_TRUE(answers.boxes.empty());
        type(c.box, QString::fromUtf8("\u20ac"));
        EXPECT_EQ(c.box->text(), QString::fromUtf8("p\u00e4ss\u00df"));
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(answers.boxes[0].kind, qb::BoxKind::Warning);
        EXPECT_NE(answers.boxes[0].text.indexOf(c.what), -1) << answers.boxes[0].text.toStdString();
        EXPECT_NE(answers.boxes[0].text.indexOf("Latin-1"), -1);
        // A paste is checked the same way.
        QApplication::clipboard()->setText(QString::fromUtf8("x\u0141y"));
        c.box->paste();
        for (int i = 0; i < 5; ++i)
            qb::ProcessMessages();
        EXPECT_EQ(c.box->text(), QString::fromUtf8("p\u00e4ss\u00df"));
        EXPECT_EQ(answers.boxes.size(), 2u);
    }
}

} // namespace
