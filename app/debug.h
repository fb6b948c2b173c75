#pragma once

#include <QPlainTextEdit>
#include <QWidget>

// The debug log window; its memo holds the log's last kDebugLogLines lines, in memory only.
// Nothing in the program shows it.
inline constexpr int kDebugLogLines = 20000;

class TDebugWindow : public QWidget {
    Q_OBJECT
  public:
    explicit TDebugWindow(QWidget* parent = nullptr);
    ~TDebugWindow() override;
    QPlainTextEdit* Memo1 = nullptr;
};

extern TDebugWindow* DebugWindow;
