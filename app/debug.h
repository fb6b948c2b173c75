#pragma once

#include <QPlainTextEdit>
#include <QWidget>

// The debug log window; its memo holds the log's last kDebugLogLines lines, in memory only.
// Nothing in the program shows it.
inline constexpr int kDebugLogLines = 20000;
// The most lines the log hands the window in one append: a flood of output then costs little per
// line, and the window never holds many more lines than it keeps while it drops the oldest.
inline constexpr int kDebugLogBatchLines = 500;

class TDebugWindow : public QWidget {
    Q_OBJECT
  public:
    explicit TDebugWindow(QWidget* parent = nullptr);
    ~TDebugWindow() override;
    QPlainTextEdit* Memo1 = nullptr;
};

extern TDebugWindow* DebugWindow;
