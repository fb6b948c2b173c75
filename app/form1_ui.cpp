#include "form1_ui.h"

#include <QFormLayout>
#include <QWidget>

void Form1Controls::setupControls(QMainWindow* form) {
    auto* central = new QWidget(form);
    auto* layout = new QFormLayout(central);
    IP = new QLineEdit(central);
    IP->setObjectName("IP");
    Login = new QLineEdit(central);
    Login->setObjectName("Login");
    Password = new QLineEdit(central);
    Password->setObjectName("Password");
    Password->setEchoMode(QLineEdit::Password);
    layout->addRow("IP", IP);
    layout->addRow("Login", Login);
    layout->addRow("Password", Password);
    form->setCentralWidget(central);
}
