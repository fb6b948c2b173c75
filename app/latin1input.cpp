#include "latin1input.h"

#include "core/messages.h"
#include "core/textutil.h"
#include "platform/uihost.h"

#include <QLineEdit>
#include <QTimer>
#include <QValidator>

namespace qb {

namespace {

class Latin1Validator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override { return IsLatin1(input) ? Acceptable : Invalid; }
};

} // namespace

void AcceptLatin1Only(QLineEdit* box, const QString& what) {
    box->setValidator(new Latin1Validator(box));
    QObject::connect(box, &QLineEdit::inputRejected, box, [box, what] {
        // After the key press has been handled, not in the middle of it.
        QTimer::singleShot(
            0, box, [what] { UiHost::MessageBox(BoxKind::Warning, QString(msg::NotLatin1).arg(what)); });
    });
}

} // namespace qb
