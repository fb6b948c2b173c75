#include "keeplook.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>

namespace qb {

namespace {

// The application's style, except that nothing is drawn differently for a disabled control.
class EnabledLookStyle : public QProxyStyle {
  public:
    EnabledLookStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap,
                                const QStyleOption* option) const override {
        if (mode == QIcon::Disabled) return pixmap;
        return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_EtchDisabledText || hint == SH_DitherDisabledText) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

} // namespace

void KeepLookWhenDisabled(const std::vector<QWidget*>& controls, QObject* owner) {
    auto* style = new EnabledLookStyle;
    style->setParent(owner);
    for (QWidget* w : controls) {
        if (!w) continue;
        QPalette pal = w->palette();
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = QPalette::ColorRole(r);
            pal.setColor(QPalette::Disabled, role, pal.color(QPalette::Active, role));
        }
        w->setPalette(pal);
        w->setStyle(style);
    }
}

} // namespace qb
