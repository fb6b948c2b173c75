#include <gtest/gtest.h>

#include <QApplication>

#include "platform/uihost.h"

#include <cstdlib>
#include <map>
#include <string>

extern char** environ;

namespace {

// Each test starts from the environment the executable was started with: a fixture that points
// TMPDIR, QB_HOME or XDG_CONFIG_HOME into its own temporary folder must not leave the next test
// looking for a folder that is gone (QTemporaryDir then falls back to "/", which only root can use).
class EnvironmentReset : public ::testing::EmptyTestEventListener {
  public:
    EnvironmentReset() : original_(current()) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        for (const auto& [name, value] : current())
            if (!original_.count(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : original_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    static std::map<std::string, std::string> current() {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        return vars;
    }
    const std::map<std::string, std::string> original_;
};

} // namespace

// End-to-end tests drive the program's windows, so they need a QApplication; CTest sets the
// offscreen platform.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A box no test scripted is answered with its default: no test can block on a modal box.
    qb::ScriptedResponder fallback;
    qb::UiHost::setResponder(&fallback);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentReset);
    return RUN_ALL_TESTS();
}
