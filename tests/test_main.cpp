// Every test executable runs inside a QApplication (offscreen), so widget and painter tests
// work without a display, and message boxes never block: messages are captured instead.
#include <QApplication>
#include <gtest/gtest.h>

// The Firebird client library keeps conversion tables for the life of the process, which the
// leak checker would report at exit; leaks of our own show up under valgrind/heaptrack instead.
// Baked in here so a plain `ctest` run behaves as scripts/test does.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
